#include "http/response_header.h"

#include <algorithm>
#include <limits>

#include "http/nth_field.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace {

bool EndsHeader(const std::string& line) {
    return line.empty() || line == "\r\n" || line == "\n";
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The line without its line end.
std::string Unterminated(const std::string& line) {
    auto end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    return line.substr(0, end);
}

// Whether the last transfer coding of a Transfer-Encoding value is "chunked".
bool EndsChunked(const std::string& value) {
    const auto comma = value.rfind(',');
    const std::string last = comma == std::string::npos ? value : value.substr(comma + 1);
    return platform::LowerCase(TrimmedText(last)) == "chunked";
}

} // namespace

std::string HeaderValue(const std::string& line, std::string::size_type offset,
                        std::string::size_type maxLength) {
    if (offset >= line.size()) return {};
    const auto end = line.find_first_of(std::string("\r\n\0", 3), offset);
    const auto length = (end == std::string::npos ? line.size() : end) - offset;
    return line.substr(offset, length < maxLength ? length : maxLength);
}

std::string TrimmedText(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int64_t ContentLengthValue(const std::string& line) {
    std::string::size_type i = 16;
    while (i < line.size() && !IsDigit(line[i])) ++i;
    if (i >= line.size()) return 0;
    constexpr int64_t limit = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (; i < line.size() && IsDigit(line[i]); ++i) {
        const int digit = line[i] - '0';
        // A length beyond 63 bits is no length: the body is then read to the close.
        if (value > (limit - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

// Retry-After in its seconds form: digits only. The date form is not taken (a server's clock
// cannot be trusted to match ours), nor anything else.
int64_t SecondsValue(const std::string& text) {
    if (text.empty()) return -1;
    int64_t value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) return -1;
        value = std::min(value * 10 + (c - '0'), TResponseHeaderParser::MaxRetryAfterSeconds);
    }
    return value;
}

} // namespace

int16_t StatusCodeOf(const std::string& line) {
    if (line.rfind("HTTP/", 0) != 0) return 0;
    const std::string text = Unterminated(line);
    const auto space = text.find(' ');
    if (space == std::string::npos || space == 5) return 0;
    const auto start = space + 1;
    const auto end = text.find(' ', start);
    const std::string code = text.substr(start, end == std::string::npos ? end : end - start);
    if (code.size() != 3 || !IsDigit(code[0]) || !IsDigit(code[1]) || !IsDigit(code[2])) return 0;
    const int value = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    return value < 100 ? 0 : static_cast<int16_t>(value);
}

bool TResponseHeaderParser::TakeLine(const std::string& line) {
    ++FLines;
    ++FTotalLines;
    FBytes += static_cast<int64_t>(line.size());
    if (FLines == 1) {
        TakeStatusLine(line);
        // Nothing after an empty or foreign first line is an HTTP header worth reading.
        return !IsHttp();
    }
    TakeHeaderLine(line);
    if (EndsHeader(line)) {
        Complete = !line.empty();
        return true;
    }
    if (FTotalLines >= MaxHeaderLines || FBytes >= MaxHeaderBytes)
        throw platform::Exception("Response header too large");
    return false;
}

void TResponseHeaderParser::StartNextAnswer() {
    const int totalLines = FTotalLines;
    const int64_t bytes = FBytes;
    *this = TResponseHeaderParser();
    FTotalLines = totalLines;
    FBytes = bytes;
}

void TResponseHeaderParser::TakeStatusLine(const std::string& line) {
    FEmptyFirstLine = line.empty();
    ReplyNumber = StatusCodeOf(line);
    if (!IsHttp()) return;
    const std::string text = Unterminated(line);
    const auto codeEnd = text.find(' ', text.find(' ') + 1);
    if (codeEnd != std::string::npos) ReasonPhrase = TrimmedText(text.substr(codeEnd + 1));
}

void TResponseHeaderParser::TakeHeaderLine(const std::string& line) {
    const std::string name = platform::UpperCase(NthField(line, ' ', 1));
    auto value = [&line, &name] { return TrimmedText(HeaderValue(line, name.size() + 1)); };
    if (name == "SET-COOKIE:") {
        SetCookieValue = HeaderValue(line, 12, MaxCookieLength);
    } else if (name == "LOCATION:") {
        HasLocation = true;
        // Whole: a cut address would fetch another document (signed download addresses are
        // often far longer than a short string). The line itself is bounded by the reader.
        Location = value();
    } else if (name == "CONTENT-LENGTH:") {
        HasContentLength = true;
        BytesExpected = ContentLengthValue(line);
    } else if (name == "TRANSFER-ENCODING:") {
        Chunked = EndsChunked(value());
    } else if (name == "ETAG:") {
        ETag = value();
    } else if (name == "LAST-MODIFIED:") {
        LastModified = value();
    } else if (name == "CONTENT-RANGE:") {
        ContentRange = value();
    } else if (name == "RETRY-AFTER:") {
        RetryAfterSeconds = SecondsValue(value());
    }
}
