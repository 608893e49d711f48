#include "http/response_header.h"

#include <limits>

#include "http/nth_field.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace {

bool EndsHeader(const std::string& line) {
    return line.empty() || line == "\r\n" || line == "\n";
}

} // namespace

std::string HeaderValue(const std::string& line, std::string::size_type offset,
                        std::string::size_type maxLength) {
    if (offset >= line.size()) return {};
    const auto end = line.find_first_of(std::string("\r\n\0", 3), offset);
    const auto length = (end == std::string::npos ? line.size() : end) - offset;
    return line.substr(offset, length < maxLength ? length : maxLength);
}

int32_t ContentLengthValue(const std::string& line) {
    std::string::size_type i = 16;
    while (i < line.size() && (line[i] < '0' || line[i] > '9')) ++i;
    if (i >= line.size()) return 0;
    int64_t value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = value * 10 + (line[i] - '0');
        if (value > std::numeric_limits<int32_t>::max()) return 0;
    }
    return static_cast<int32_t>(value);
}

int16_t StatusCodeOf(const std::string& line) {
    const int32_t code = platform::StrToIntDef(NthField(line, ' ', 2), 0);
    // A code that does not fit the 16-bit status would wrap around into an unrelated one
    // (65,836 would read as a redirect); it counts as no number at all.
    if (code < std::numeric_limits<int16_t>::min() || code > std::numeric_limits<int16_t>::max())
        return 0;
    return static_cast<int16_t>(code);
}

bool TResponseHeaderParser::TakeLine(const std::string& line) {
    ++Lines;
    Bytes += static_cast<int64_t>(line.size());
    if (Lines == 1) {
        TakeStatusLine(line);
        // An empty status line means the server closed without answering: there is nothing
        // more to read.
        return line.empty();
    }
    TakeHeaderLine(line);
    if (EndsHeader(line)) return true;
    if (Lines >= MaxHeaderLines || Bytes >= MaxHeaderBytes)
        throw platform::Exception("Response header too large");
    return false;
}

void TResponseHeaderParser::TakeStatusLine(const std::string& line) {
    if (!line.empty()) ReplyNumber = StatusCodeOf(line);
}

void TResponseHeaderParser::TakeHeaderLine(const std::string& line) {
    const std::string name = platform::UpperCase(NthField(line, ' ', 1));
    if (name == "SET-COOKIE:") {
        SetCookieValue = HeaderValue(line, 12, MaxCookieLength);
    } else if (name == "LOCATION:") {
        HasLocation = true;
        // Whole: a cut address would fetch another document (signed download addresses are
        // often far longer than a short string). The line itself is bounded by the reader.
        Location = HeaderValue(line, 10);
    } else if (name == "CONTENT-LENGTH:") {
        HasContentLength = true;
        BytesExpected = ContentLengthValue(line);
    }
}
