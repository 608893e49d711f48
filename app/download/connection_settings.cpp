#include "app/download/connection_settings.h"

#include <cstdlib>

#include "http/http_client.h"
#include "http/proxy_environment.h"

namespace app {

std::string ProxyAddressError(const std::string& text) {
    TProxyChoice proxy;
    return ParseProxy(text, proxy);
}

void ApplyConnectionSettings(THttpClient& client, const TConnectionSettings& settings) {
    client.CaFile = settings.CaFile;
    client.ChooseProxy = [chosen = settings.Proxy](const TUrlParts& target) {
        return ProxyFor(target, chosen, [](const char* name) { return std::getenv(name); });
    };
}

} // namespace app
