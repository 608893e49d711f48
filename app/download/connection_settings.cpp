#include "app/download/connection_settings.h"

#include <cstdlib>

#include "http/http_client.h"
#include "http/proxy_environment.h"
#include "http/url_request.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace app {

namespace {

// Letters, digits, dots and hyphens: a host name or an IPv4 address, and never a scheme, a
// path or a user name, which would be mistaken for part of the host.
bool IsHostName(const std::string& text) {
    if (text.empty() || text.size() > 253) return false;
    for (const char c : text) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '.' && c != '-') return false;
    }
    return true;
}

std::optional<int32_t> PortNumber(const std::string& text) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int32_t port = std::stoi(text);
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

} // namespace

std::optional<TProxyAddress> ParseProxyAddress(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string host = text.substr(0, colon);
    const auto port = PortNumber(text.substr(colon + 1));
    if (!IsHostName(host) || !port) return std::nullopt;
    return TProxyAddress{host, *port};
}

std::string ProxyAddressError(const std::string& text) {
    return "\"" + text + "\" is not HOST:PORT (a port from 1 to 65535)";
}

std::string ServerOf(const std::string& url) {
    TUrlParts parts;
    parts.URL = url;
    parts.Port = 80;
    try {
        TakeUrlApart(parts);
    } catch (const std::exception&) {
        return "";
    }
    if (parts.Host.empty()) return "";
    return platform::LowerCase(parts.Host) + ":" + std::to_string(parts.Port & 0xFFFF);
}

void ApplyConnectionSettings(THttpClient& client, const TConnectionSettings& settings,
                             const std::string& url) {
    client.CaFile = settings.CaFile;
    TProxyAddress proxy;
    if (!settings.Proxy.empty()) {
        const auto chosen = ParseProxyAddress(settings.Proxy);
        if (!chosen) {
            throw platform::Exception("Proxy " + ProxyAddressError(settings.Proxy));
        }
        proxy = *chosen;
    } else {
        const TProxyChoice choice =
            ProxyForUrl(url, [](const char* name) { return std::getenv(name); });
        proxy = {choice.Host, choice.Port};
    }
    client.Proxy = proxy.Host;
    client.ProxyPort = proxy.Port;
}

} // namespace app
