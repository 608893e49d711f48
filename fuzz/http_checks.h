// What the address parser and the request composer must do with any input, written once for the
// fuzzers and for the test that replays their kept inputs. Each check returns "" when the input
// was handled well, or a sentence saying what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "http/address.h"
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

} // namespace qbfuzz
