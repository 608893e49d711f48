// Interpretation of an answer's status line and header lines, fed one line at a time as
// the socket layer's ReadLn returns them (line end included). It does no I/O, so tests and
// the fuzzer can feed it any bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TResponseHeaderParser {
public:
    // A header block that never ends would keep a call reading (and the header file growing)
    // for as long as the server cares to send; past these bounds the call ends instead. They
    // count every answer of one exchange, interim ones included.
    static constexpr int64_t MaxHeaderBytes = 1024 * 1024;
    static constexpr int MaxHeaderLines = 10000;

    // Takes the next line: the first one is the status line, the rest are header lines.
    // Returns true when nothing more of the header is to be read: the empty line that ends it,
    // "" for a closed connection, or a first line that is no HTTP status line. Raises
    // "Too many header lines" or "Response header too large" past the bounds above.
    bool TakeLine(const std::string& line);

    // Forgets an interim (1xx) answer so that the next line is read as a new status line.
    void StartNextAnswer();

    // The first line was an HTTP status line with a three-digit code from 100 on.
    bool IsHttp() const { return ReplyNumber != 0; }
    // The first line read was empty: the server closed without sending a byte.
    bool Empty() const { return FLines == 1 && FEmptyFirstLine; }
    // A line of the answer has arrived (not just the end of the connection).
    bool Heard() const { return FLines > 0 && !Empty(); }
    // The server leaves the connection open after this answer: HTTP/1.1 or later unless it says
    // "Connection: close", HTTP/1.0 only when it says "Connection: keep-alive".
    bool KeepsConnection() const { return !ConnectionClose && (Http11 || ConnectionKeepAlive); }
    // The header block ended with its empty line, not with the connection.
    bool Complete = false;

    // 0 when there was no status line or it was no HTTP one.
    int16_t ReplyNumber = 0;
    // The status line says HTTP/1.1 or later.
    bool Http11 = false;
    // The tokens of the Connection lines.
    bool ConnectionClose = false;
    bool ConnectionKeepAlive = false;
    std::string ReasonPhrase;
    // The answer's last Set-Cookie value, "" when it had none.
    std::string SetCookieValue;
    // Every Set-Cookie value of the answer, in order and whole: each sets a cookie of its own.
    std::vector<std::string> SetCookieValues;
    // The answer's last Location value; HasLocation tells whether it had one.
    bool HasLocation = false;
    std::string Location;
    // The answer's Content-Length: digits only, fitting 63 bits, and the same in every line
    // that gives one (and in every element of a line that lists it more than once, "6, 6").
    // HasContentLength only for such a length; a length line that breaks these rules makes
    // InvalidLength instead, and the answer cannot be framed by it.
    int64_t BytesExpected = 0;
    bool HasContentLength = false;
    bool InvalidLength = false;
    // The body comes in chunks (the last transfer coding is "chunked"); its length, if any was
    // given, then means nothing, valid or not.
    bool Chunked = false;
    std::string ETag;
    std::string LastModified;
    std::string ContentRange;
    std::string ContentDisposition;
    // The last Retry-After in seconds, its date taken as the seconds from the answer's Date (or
    // from now, without one) to it; -1 without a readable one. Large values stop at
    // MaxRetryAfterSeconds, a date in the past is 0.
    int64_t RetryAfterSeconds = -1;
    static constexpr int64_t MaxRetryAfterSeconds = 86400;

    // The answer cannot be framed: its length is unreadable, and no chunks frame it instead.
    bool LengthFault() const { return InvalidLength && !Chunked; }

private:
    void TakeStatusLine(const std::string& line);
    void TakeHeaderLine(const std::string& line);
    void TakeContentLength(const std::string& value);
    void TakeConnectionTokens(const std::string& value);
    void UpdateRetryAfter();
    int FLines = 0;
    int FTotalLines = 0;
    int64_t FBytes = 0;
    bool FEmptyFirstLine = false;
    int64_t FRetryAfterDate = -1; // seconds since the epoch
    int64_t FDate = -1;
};

// A taken cookie is kept to this many characters.
constexpr std::string::size_type MaxCookieLength = 256;

// The value of a header line from `offset` (0-based) on, without its line end, cut at the
// first CR, LF or zero byte and at `maxLength` characters. Server-supplied values go into
// later requests, so none may carry a line break (or the end of a text) with it.
std::string HeaderValue(const std::string& line, std::string::size_type offset,
                        std::string::size_type maxLength = std::string::npos);

// The text without the spaces and tabs around it.
std::string TrimmedText(const std::string& text);

// A length: decimal digits only, fitting 63 bits. False, leaving `value` as it was, for
// anything else (a sign, a space inside, a second value, a unit).
bool ParseLength(const std::string& text, int64_t& value);

// An HTTP date in any of its three forms ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday,
// 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994") as seconds since the epoch; -1 when the
// text is none of them.
int64_t HttpDateSeconds(const std::string& text);
// Seconds since the epoch in the form an HTTP date is sent: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDateText(int64_t seconds);

// The parts of a Content-Range value ("bytes 100-199/200", "bytes */200"); -1 where unknown.
struct TContentRange {
    int64_t First = -1;
    int64_t Last = -1;
    int64_t Total = -1;
};
// False when the value is no byte range at all, or one that cannot be: the last byte before
// the first, or at or past the total.
bool ParseContentRange(const std::string& value, TContentRange& range);

// The status code of a status line: "HTTP/" and a version, a space, then three digits up to a
// space or the line's end. 0 when the line is no such line or the code is below 100.
int16_t StatusCodeOf(const std::string& line);
