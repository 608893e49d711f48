#include "http/user_header.h"

#include <algorithm>
#include <cstring>

#include "platform/sysutils.h"

namespace {

struct TOwnHeader {
    const char* Name;
    const char* Reason;
};

const char* const Framing = "it would change where the request or its answer ends";
const char* const Connection = "the program keeps its connections itself";
const char* const Resume = "the program sets it to resume a .part file";
const char* const Newer = "the program sets it to ask for a newer copy of a file";
const char* const Login =
    "it would go to every server a redirect leads to; give the login in the address or in .netrc";

const TOwnHeader OwnHeaders[] = {
    {"Host", "the program names the address's own host"},
    {"Content-Length", Framing},
    {"Transfer-Encoding", Framing},
    {"TE", Framing},
    {"Trailer", Framing},
    {"Expect", Framing},
    {"Upgrade", Framing},
    {"Connection", Connection},
    {"Keep-Alive", Connection},
    {"Proxy-Connection", Connection},
    {"Range", Resume},
    {"If-Range", Resume},
    {"If-None-Match", Newer},
    {"If-Modified-Since", Newer},
    {"Authorization", Login},
    {"Proxy-Authorization", "it would go to the server too; give the login in the proxy's address"},
    {"Cookie", "it would go to every server; give cookies in a cookies file, which keeps each to "
               "its site"},
};

bool IsTokenCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

std::string TrimmedSpaces(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::string OwnHeaderReason(const std::string& name) {
    for (const TOwnHeader& own : OwnHeaders)
        if (platform::SameText(name, own.Name)) return own.Reason;
    return "";
}

std::string ReadUserHeader(const std::string& line, TUserHeader& header) {
    // A line break would start a header, or a body, of the user's making.
    if (line.find_first_of("\r\n") != std::string::npos)
        return "A header line may not hold a line break";
    if (std::any_of(line.begin(), line.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return (u < 0x20 && u != '\t') || u == 0x7F;
        }))
        return "A header line may not hold a control character";
    const auto colon = line.find(':');
    if (colon == std::string::npos) return "A header line is \"Name: value\"";
    const std::string name = line.substr(0, colon);
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenCharacter))
        return "\"" + name + "\" is no header name (letters, digits and !#$%&'*+-.^_`|~ only)";
    if (std::string reason = OwnHeaderReason(name); !reason.empty())
        return "The header " + name + " is the program's own: " + reason;
    header.Name = name;
    header.Value = TrimmedSpaces(line.substr(colon + 1));
    return "";
}
