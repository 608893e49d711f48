#include "http/response_header.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include "platform/exceptions.h"
#include "platform/outcome.h"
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

bool ParseLength(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    constexpr int64_t limit = std::numeric_limits<int64_t>::max();
    int64_t read = 0;
    for (const char c : text) {
        if (!IsDigit(c)) return false;
        const int digit = c - '0';
        if (read > (limit - digit) / 10) return false;
        read = read * 10 + digit;
    }
    value = read;
    return true;
}

namespace {

const char* const MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int MonthOf(const std::string& name) {
    for (int i = 0; i < 12; ++i)
        if (name == MonthNames[i]) return i;
    return -1;
}

// A number of one to four digits within the bounds; -1 otherwise.
int Field(const std::string& text, int least, int most) {
    if (text.empty() || text.size() > 4) return -1;
    int value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) return -1;
        value = value * 10 + (c - '0');
    }
    return value >= least && value <= most ? value : -1;
}

} // namespace

int64_t HttpDateSeconds(const std::string& text) {
    // The three forms differ in their separators and in the order of their fields: split at
    // every separator, then read the fields by their place.
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (c == ' ' || c == ',' || c == '-' || c == ':') {
            if (!field.empty()) fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    std::tm time{};
    int year = -1;
    if (fields.size() == 8 && fields[7] == "GMT") {
        // "Sun, 06 Nov 1994 08:49:37 GMT" and "Sunday, 06-Nov-94 08:49:37 GMT".
        time.tm_mday = Field(fields[1], 1, 31);
        time.tm_mon = MonthOf(fields[2]);
        year = Field(fields[3], 0, 9999);
        if (fields[3].size() == 2 && year >= 0) year += year < 70 ? 2000 : 1900;
        time.tm_hour = Field(fields[4], 0, 23);
        time.tm_min = Field(fields[5], 0, 59);
        time.tm_sec = Field(fields[6], 0, 60);
    } else if (fields.size() == 7) {
        // "Sun Nov  6 08:49:37 1994".
        time.tm_mon = MonthOf(fields[1]);
        time.tm_mday = Field(fields[2], 1, 31);
        time.tm_hour = Field(fields[3], 0, 23);
        time.tm_min = Field(fields[4], 0, 59);
        time.tm_sec = Field(fields[5], 0, 60);
        year = fields[6].size() == 4 ? Field(fields[6], 0, 9999) : -1;
    } else {
        return -1;
    }
    if (year < 1970 || time.tm_mon < 0 || time.tm_mday < 0 || time.tm_hour < 0 || time.tm_min < 0 ||
        time.tm_sec < 0)
        return -1;
    time.tm_year = year - 1900;
    return static_cast<int64_t>(::timegm(&time));
}

std::string HttpDateText(int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday],
                  parts.tm_mday, MonthNames[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    return text;
}

bool ParseContentRange(const std::string& value, TContentRange& range) {
    range = TContentRange();
    if (platform::LowerCase(value.substr(0, 6)) != "bytes ") return false;
    const std::string ranges = TrimmedText(value.substr(6));
    const auto slash = ranges.find('/');
    if (slash == std::string::npos) return false;
    const std::string span = ranges.substr(0, slash);
    const std::string total = ranges.substr(slash + 1);
    TContentRange read;
    if (total != "*" && !ParseLength(total, read.Total)) return false;
    if (span == "*") {
        if (read.Total < 0) return false;
    } else {
        const auto dash = span.find('-');
        if (dash == std::string::npos || !ParseLength(span.substr(0, dash), read.First) ||
            !ParseLength(span.substr(dash + 1), read.Last) || read.Last < read.First ||
            (read.Total >= 0 && read.Last >= read.Total))
            return false;
    }
    range = read;
    return true;
}

namespace {

// Whether a status line's version ("1.0", "1.1", "2") is 1.1 or later.
bool AtLeastHttp11(const std::string& version) {
    const auto dot = version.find('.');
    int64_t major = 0;
    int64_t minor = 0;
    if (!ParseLength(version.substr(0, dot), major)) return false;
    if (dot != std::string::npos && !ParseLength(version.substr(dot + 1), minor)) return false;
    return major > 1 || (major == 1 && minor >= 1);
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
    if (FTotalLines >= MaxHeaderLines)
        throw platform::EFailure(platform::TFailureKind::BadFraming, "Too many header lines");
    if (FBytes >= MaxHeaderBytes)
        throw platform::EFailure(platform::TFailureKind::BadFraming, "Response header too large");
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
    Http11 = AtLeastHttp11(text.substr(5, text.find(' ') - 5));
    const auto codeEnd = text.find(' ', text.find(' ') + 1);
    if (codeEnd != std::string::npos) ReasonPhrase = TrimmedText(text.substr(codeEnd + 1));
}

void TResponseHeaderParser::TakeHeaderLine(const std::string& line) {
    // The name is what stands before the colon, and white space may follow the colon or not.
    // Space before the colon is no part of the name either (a line that begins with space is
    // no header line of its own).
    const auto colon = line.find(':');
    if (colon == std::string::npos) return;
    std::string name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    name = platform::UpperCase(name);
    const std::string value = TrimmedText(HeaderValue(line, colon + 1));
    if (name == "SET-COOKIE") {
        SetCookieValue = value.substr(0, MaxCookieLength);
        SetCookieValues.push_back(value);
    } else if (name == "LOCATION") {
        HasLocation = true;
        // Whole: a cut address would fetch another document (signed download addresses are
        // often far longer than a short string). The line itself is bounded by the reader.
        Location = value;
    } else if (name == "CONTENT-LENGTH") {
        TakeContentLength(value);
    } else if (name == "CONNECTION") {
        TakeConnectionTokens(value);
    } else if (name == "TRANSFER-ENCODING") {
        Chunked = EndsChunked(value);
    } else if (name == "ETAG") {
        ETag = value;
    } else if (name == "LAST-MODIFIED") {
        LastModified = value;
    } else if (name == "CONTENT-RANGE") {
        ContentRange = value;
    } else if (name == "CONTENT-DISPOSITION") {
        ContentDisposition = value;
    } else if (name == "RETRY-AFTER") {
        int64_t seconds = 0;
        RetryAfterSeconds = -1;
        FRetryAfterDate = -1;
        // A huge figure neither overflows nor means "never".
        if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos)
            RetryAfterSeconds = ParseLength(value, seconds)
                                    ? std::min(seconds, MaxRetryAfterSeconds)
                                    : MaxRetryAfterSeconds;
        else
            FRetryAfterDate = HttpDateSeconds(value);
        UpdateRetryAfter();
    } else if (name == "DATE") {
        FDate = HttpDateSeconds(value);
        UpdateRetryAfter();
    }
}

void TResponseHeaderParser::TakeConnectionTokens(const std::string& value) {
    std::string::size_type start = 0;
    while (start <= value.size()) {
        const auto comma = std::min(value.find(',', start), value.size());
        const std::string token =
            platform::LowerCase(TrimmedText(value.substr(start, comma - start)));
        if (token == "close") ConnectionClose = true;
        if (token == "keep-alive") ConnectionKeepAlive = true;
        start = comma + 1;
    }
}

namespace {

// A length line may hold a list of one value repeated ("6, 6"), as a proxy that joins two
// lines writes it; the value is read when every element is the same digits. An empty element
// is no length.
bool ParseLengthList(const std::string& value, int64_t& length) {
    bool first = true;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = value.find(',', start);
        int64_t element = 0;
        const std::string text = TrimmedText(value.substr(start, comma - start));
        if (!ParseLength(text, element) || (!first && element != length)) return false;
        length = element;
        first = false;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

} // namespace

// A length that cannot be read, or two that differ, leaves no way to tell where the body ends:
// the answer is refused rather than guessed at (a guess would cut the file or save framing).
void TResponseHeaderParser::TakeContentLength(const std::string& value) {
    int64_t length = 0;
    if (!ParseLengthList(value, length) || (HasContentLength && length != BytesExpected)) {
        InvalidLength = true;
        HasContentLength = false;
        BytesExpected = 0;
        return;
    }
    if (InvalidLength) return;
    HasContentLength = true;
    BytesExpected = length;
}

// The date form counts from the server's own clock when the answer says what it is, so that a
// clock that is off on either side changes nothing.
void TResponseHeaderParser::UpdateRetryAfter() {
    if (FRetryAfterDate < 0) return;
    const int64_t now = FDate >= 0 ? FDate : static_cast<int64_t>(std::time(nullptr));
    RetryAfterSeconds = std::clamp<int64_t>(FRetryAfterDate - now, 0, MaxRetryAfterSeconds);
}
