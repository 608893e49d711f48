// Interpretation of an answer's status line and header lines, fed one line at a time as
// the socket layer's ReadLn returns them (line end included). It does no I/O, so tests and
// the fuzzer can feed it any bytes.
#pragma once

#include <cstdint>
#include <string>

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
    // "Response header too large" past the bounds above.
    bool TakeLine(const std::string& line);

    // Forgets an interim (1xx) answer so that the next line is read as a new status line.
    void StartNextAnswer();

    // The first line was an HTTP status line with a three-digit code from 100 on.
    bool IsHttp() const { return ReplyNumber != 0; }
    // The first line read was empty: the server closed without sending a byte.
    bool Empty() const { return FLines == 1 && FEmptyFirstLine; }
    // The header block ended with its empty line, not with the connection.
    bool Complete = false;

    // 0 when there was no status line or it was no HTTP one.
    int16_t ReplyNumber = 0;
    std::string ReasonPhrase;
    // The answer's last Set-Cookie value, "" when it had none.
    std::string SetCookieValue;
    // The answer's last Location value; HasLocation tells whether it had one.
    bool HasLocation = false;
    std::string Location;
    // The answer's last Content-Length value; 0 when absent or beyond 63 bits.
    int64_t BytesExpected = 0;
    // The body comes in chunks (the last transfer coding is "chunked"); its length, if any was
    // given, then means nothing.
    bool Chunked = false;
    std::string ETag;
    std::string LastModified;
    std::string ContentRange;
    bool HasContentLength = false;
    // The seconds of the last Retry-After given in seconds; -1 without one (or with a date).
    // Large values stop at MaxRetryAfterSeconds.
    int64_t RetryAfterSeconds = -1;
    static constexpr int64_t MaxRetryAfterSeconds = 86400;

private:
    void TakeStatusLine(const std::string& line);
    void TakeHeaderLine(const std::string& line);
    int FLines = 0;
    int FTotalLines = 0;
    int64_t FBytes = 0;
    bool FEmptyFirstLine = false;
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

// The first run of decimal digits after the first 16 characters; 0 when there is none or
// it does not fit 63 bits.
int64_t ContentLengthValue(const std::string& line);

// The status code of a status line: "HTTP/" and a version, a space, then three digits up to a
// space or the line's end. 0 when the line is no such line or the code is below 100.
int16_t StatusCodeOf(const std::string& line);
