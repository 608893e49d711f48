#include "http/netscape_cookies.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/classes.h"
#include "platform/sysutils.h"

namespace {

const std::string HttpOnlyPrefix = "#HttpOnly_";

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', from)) {
        fields.push_back(line.substr(from, tab - from));
        from = tab + 1;
    }
    fields.push_back(line.substr(from));
    return fields;
}

std::optional<bool> Flag(const std::string& field) {
    if (platform::SameText(field, "TRUE")) return true;
    if (platform::SameText(field, "FALSE")) return false;
    return std::nullopt;
}

// Seconds since 1970; a number too long for the clock means as long as the clock goes.
std::optional<int64_t> Expiry(const std::string& field) {
    if (field.empty()) return std::nullopt;
    int64_t seconds = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        constexpr int64_t latest = std::numeric_limits<int64_t>::max();
        seconds = seconds <= (latest - 9) / 10 ? seconds * 10 + (c - '0') : latest;
    }
    return seconds;
}

bool IsBlank(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

// The cookie a line names, or why the line names none.
std::string CookieOfLine(std::string line, TCookie& cookie) {
    cookie.HttpOnly = line.starts_with(HttpOnlyPrefix);
    if (cookie.HttpOnly) line.erase(0, HttpOnlyPrefix.size());
    std::vector<std::string> fields = Fields(line);
    // A cookie without a value often loses its last tab to an editor.
    if (fields.size() == 6) fields.emplace_back();
    if (fields.size() != 7) return "not seven fields separated by tabs";
    const std::optional<bool> subdomains = Flag(fields[1]);
    if (!subdomains) return "the second field is neither TRUE nor FALSE";
    const std::optional<bool> secure = Flag(fields[3]);
    if (!secure) return "the fourth field is neither TRUE nor FALSE";
    const std::optional<int64_t> expiry = Expiry(fields[4]);
    if (!expiry) return "the expiry is not a number";
    cookie.Domain = fields[0];
    cookie.HostOnly = !*subdomains;
    cookie.Path = fields[2];
    cookie.Secure = *secure;
    cookie.Persistent = *expiry != 0;
    cookie.Expires = *expiry;
    cookie.Name = fields[5];
    cookie.Value = fields[6];
    return "";
}

std::string CookieLine(const TCookie& cookie) {
    std::string line = cookie.HttpOnly ? HttpOnlyPrefix : "";
    line += (cookie.HostOnly ? "" : ".") + cookie.Domain;
    line += cookie.HostOnly ? "\tFALSE\t" : "\tTRUE\t";
    line += cookie.Path;
    line += cookie.Secure ? "\tTRUE\t" : "\tFALSE\t";
    line += cookie.Persistent ? std::to_string(cookie.Expires) : "0";
    return line + "\t" + cookie.Name + "\t" + cookie.Value + "\n";
}

} // namespace

std::string TCookieFileProblem::Text() const {
    return "line " + std::to_string(Line) + ": " + Reason;
}

TCookieFileReading ReadNetscapeCookies(const std::string& text, TCookieJar& jar) {
    TCookieFileReading reading;
    int number = 0;
    for (size_t from = 0; from < text.size();) {
        const size_t end = std::min(text.find('\n', from), text.size());
        std::string line = text.substr(from, end - from);
        from = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (IsBlank(line) || (line[0] == '#' && !line.starts_with(HttpOnlyPrefix))) continue;
        TCookie cookie;
        std::string problem = CookieOfLine(line, cookie);
        if (problem.empty() && cookie.Persistent && cookie.Expires <= jar.Now()) {
            ++reading.Expired;
            continue;
        }
        if (problem.empty()) problem = jar.Add(cookie);
        if (problem.empty()) {
            ++reading.Taken;
        } else {
            reading.Problems.push_back({number, problem});
        }
    }
    return reading;
}

TCookieFileReading LoadNetscapeCookieFile(const std::string& fileName, TCookieJar& jar) {
    return ReadNetscapeCookies(platform::ReadFileBytes(fileName), jar);
}

std::string NetscapeCookiesText(const std::vector<TCookie>& cookies, bool withSessionCookies) {
    // The first line is how readers of the format know it.
    std::string text = "# Netscape HTTP Cookie File\n";
    for (const TCookie& cookie : cookies)
        if (cookie.Persistent || withSessionCookies) text += CookieLine(cookie);
    return text;
}

void SaveNetscapeCookieFile(const std::string& fileName, const TCookieJar& jar,
                            bool withSessionCookies) {
    platform::ReplaceOwnerOnlyFile(fileName,
                                   NetscapeCookiesText(jar.Cookies(), withSessionCookies));
}
