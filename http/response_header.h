// Interpretation of an answer's status line and header lines, fed one line at a time as
// the socket layer's ReadLn returns them (line end included). It does no I/O, so tests and
// the fuzzer can feed it any bytes.
#pragma once

#include <cstdint>
#include <string>

class TResponseHeaderParser {
public:
    // A header block that never ends would keep a call reading (and the header file growing)
    // for as long as the server cares to send; past these bounds the call ends instead.
    static constexpr int64_t MaxHeaderBytes = 1024 * 1024;
    static constexpr int MaxHeaderLines = 10000;

    // Takes the next line: the first one is the status line, the rest are header lines.
    // Returns true when the line ends the header block (an empty line, or "" for a closed
    // connection). Raises "Response header too large" past the bounds above.
    bool TakeLine(const std::string& line);

    // 0 when there was no status line or its code is not a number.
    int16_t ReplyNumber = 0;
    // The answer's last Set-Cookie value, "" when it had none.
    std::string SetCookieValue;
    // The answer's last Location value; HasLocation tells whether it had one.
    bool HasLocation = false;
    std::string Location;
    // The answer's last Content-Length value; 0 when absent or out of range.
    int32_t BytesExpected = 0;
    bool HasContentLength = false;

private:
    void TakeStatusLine(const std::string& line);
    void TakeHeaderLine(const std::string& line);
    int Lines = 0;
    int64_t Bytes = 0;
};

// A taken cookie is kept to this many characters.
constexpr std::string::size_type MaxCookieLength = 256;

// The value of a header line from `offset` (0-based) on, without its line end, cut at the
// first CR, LF or zero byte and at `maxLength` characters. Server-supplied values go into
// later requests, so none may carry a line break (or the end of a text) with it.
std::string HeaderValue(const std::string& line, std::string::size_type offset,
                        std::string::size_type maxLength = std::string::npos);

// The first run of decimal digits after the first 16 characters; 0 when there is none or
// it does not fit a 32-bit signed integer.
int32_t ContentLengthValue(const std::string& line);

// The status code of a status line: its second space-separated field, exactly as cut out,
// as a number; 0 when it is not one (or does not fit the 16-bit status).
int16_t StatusCodeOf(const std::string& line);
