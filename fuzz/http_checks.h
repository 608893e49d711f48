// What the address parser and the request composer must do with any input, written once for the
// fuzzers and for the test that replays their kept inputs. Each check returns "" when the input
// was handled well, or a sentence saying what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "http/address.h"
#include "http/response_header.h"
#include "http/url_request.h"
#include "platform/exceptions.h"

namespace qbfuzz {

inline bool HoldsLineBreak(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Input layout: a flags byte (the request kind, a proxy, credentials), then the address.
inline std::string UrlRequestProblem(const uint8_t* data, size_t size) {
    if (size == 0) return {};
    const uint8_t flags = data[0];
    TRequestInput input;
    input.Cmd = static_cast<CmdType>(flags % 13);
    input.Url.URL.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    if (flags & 0x20) input.Proxy = "127.0.0.2";
    if (flags & 0x40) {
        input.Info.UserId = "user";
        input.Info.Password = input.Url.URL;
    }
    input.Info.Cookie = "c=1";
    input.TakenCookie = "c=1";
    input.TakenCookieHost = "127.0.0.1";
    input.SendData = input.Url.URL;
    try {
        TakeUrlApart(input.Url);
    } catch (const platform::Exception&) {
        return {};
    }
    const TUrlParts& url = input.Url;
    if (url.Path.empty() || url.Path[0] != '/') return "the path does not start with /";
    for (const char c : url.Path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte >= 0x7f || c == '#') return "the path holds a byte of its own";
    }
    if (url.Host.empty() || HoldsLineBreak(url.Host)) return "the host is empty or breaks a line";
    if (url.Port < 1 || url.Port > 65535) return "the port is out of range";
    TExStringList lines;
    BuildRequestLines(input, lines);
    if (lines.Count() < 4) return "the request has too few lines";
    for (int i = 0; i < lines.Count(); ++i)
        if (HoldsLineBreak(lines[i])) return "a request line breaks in two";
    if (lines.IndexOfHeader("Host") == -1) return "the request has no Host line";
    return {};
}

// The Content-Length of header lines written the plain way, straight from the rules: every line
// whose name (the text before the colon, without the space before it, in any letter case) is
// Content-Length gives a value (the text after the colon), a list of elements split at commas,
// each without the space around it, that must be digits alone, fit 63 bits and be the same in
// every element of every such line.
struct TPlainLength {
    bool Given = false;
    bool Valid = true;
    int64_t Value = 0;
};

inline TPlainLength PlainContentLength(const std::vector<std::string>& headerLines) {
    TPlainLength length;
    for (std::string line : headerLines) {
        line = line.substr(0, line.find_first_of(std::string("\r\n\0", 3)));
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        if (name != "content-length") continue;
        std::stringstream elements(line.substr(colon + 1) + ",");
        for (std::string value; std::getline(elements, value, ',');) {
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.erase(0, 1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.pop_back();
            const bool digits = !value.empty() && value.size() <= 19 &&
                                value.find_first_not_of("0123456789") == std::string::npos &&
                                (value.size() < 19 || value <= "9223372036854775807");
            const int64_t number = digits ? std::stoll(value) : -1;
            if (!digits || (length.Given && number != length.Value)) length.Valid = false;
            length.Given = true;
            length.Value = number;
        }
    }
    if (!length.Valid || !length.Given) length.Value = 0;
    return length;
}

inline std::string ContentRangeProblem(const std::string& value) {
    TContentRange range;
    if (!ParseContentRange(value, range)) {
        if (range.First != -1 || range.Last != -1 || range.Total != -1)
            return "a refused Content-Range left values behind";
        return {};
    }
    if (range.First == -1 && range.Last == -1) return range.Total >= 0 ? "" : "no total for */";
    if (range.First < 0 || range.Last < range.First) return "a Content-Range runs backwards";
    if (range.Total >= 0 && range.Last >= range.Total) return "a Content-Range runs past its total";
    return {};
}

// Arbitrary bytes cut into lines the way ReadLn cuts them, into the header parser; the
// Content-Range value of the answer, and the whole input as one, into the range parser.
inline std::string ResponseHeaderProblem(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TResponseHeaderParser parser;
    std::vector<std::string> taken;
    std::string::size_type start = 0;
    try {
        for (;;) {
            const auto feed = bytes.find('\n', start);
            // A partial last line is dropped by ReadLn, which then reports the close as "".
            const std::string line =
                feed == std::string::npos ? std::string() : bytes.substr(start, feed + 1 - start);
            taken.push_back(line);
            if (parser.TakeLine(line)) break;
            start = feed + 1;
        }
    } catch (const platform::Exception&) {
        return ContentRangeProblem(bytes);
    }
    if (HoldsLineBreak(parser.Location)) return "the Location holds a line break";
    if (HoldsLineBreak(parser.SetCookieValue)) return "the cookie holds a line break";
    if (parser.SetCookieValue.size() > MaxCookieLength) return "the cookie is too long";
    if (parser.RetryAfterSeconds < -1 ||
        parser.RetryAfterSeconds > TResponseHeaderParser::MaxRetryAfterSeconds)
        return "Retry-After is out of its bounds";
    if (parser.IsHttp() && !taken.empty()) {
        const TPlainLength plain =
            PlainContentLength(std::vector<std::string>(taken.begin() + 1, taken.end()));
        if (parser.HasContentLength != (plain.Given && plain.Valid))
            return "the parser and the rules disagree on whether there is a length";
        if (parser.InvalidLength != !plain.Valid)
            return "the parser and the rules disagree on whether the length is valid";
        if (parser.BytesExpected != plain.Value)
            return "the parser and the rules disagree on the length";
    }
    if (const std::string problem = ContentRangeProblem(parser.ContentRange); !problem.empty())
        return problem;
    return ContentRangeProblem(bytes);
}

} // namespace qbfuzz
