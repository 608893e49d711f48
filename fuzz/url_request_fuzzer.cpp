// Arbitrary URLs through TakeUrlApart and BuildRequestLines, with and without a proxy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/url_request.h"
#include "platform/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    TRequestInput input;
    input.Cmd = static_cast<CmdType>(flags % 13);
    input.Url.URL.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    input.Url.Host = "127.0.0.1";
    input.Url.Port = (flags & 0x10) ? 8080 : 0;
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
        return 0;
    }
    // What a parsed URL must always give: a path that starts with '/' and ends the URL.
    const std::string& url = input.Url.URL;
    const std::string& path = input.Url.Path;
    if (path.empty() || path[0] != '/' || path.size() > url.size() ||
        url.compare(url.size() - path.size(), path.size(), path) != 0)
        std::abort();
    TExStringList lines;
    BuildRequestLines(input, lines);
    if (lines.Count() < 4) std::abort();
    if ((input.Url.Host.empty()) != (lines.IndexOfHeader("Host") == -1)) std::abort();
    return 0;
}
