/*
 * Checks a proxy text, names the server of an address, and puts the connection settings on an HTTP
 * client.
 */
#include "app/download/connection_settings.h"

#include <cstdlib>

#include "http/address.h"
#include "http/http_client.h"
#include "http/proxy_environment.h"
#include "http/url_request.h"
#include "platform/sysutils.h"

namespace app {

std::string ProxyAddressError(const std::string& text) {
    TProxyChoice proxy;
    return ParseProxy(text, proxy);
}

std::string ServerOf(const std::string& url) {
    TUrlParts parts;
    parts.URL = url;
    try {
        TakeUrlApart(parts);
    } catch (const std::exception&) {
        // An address that cannot be taken apart counts as naming no server.
        return "";
    }
    return platform::LowerCase(AuthorityText(parts.Host, parts.Port, 0));
}

void ApplyConnectionSettings(THttpClient& client, const TConnectionSettings& settings) {
    client.CaFile = settings.CaFile;
    // The rule holds its own copy of the proxy text, because it can be called after `settings` has
    // gone.
    client.ChooseProxy = [chosen = settings.Proxy](const TUrlParts& target) {
        return ProxyFor(target, chosen, [](const char* name) { return std::getenv(name); });
    };
}

} // namespace app
