/*
 * Turns the user's proxy, certificate and checksum list settings into what a transfer uses, and
 * tells beforehand, as text, why a proxy or a list will not do.
 */
#include "core/connection_settings.h"

#include <cstdlib>

#include "http/address.h"
#include "http/http_client.h"
#include "http/proxy_environment.h"
#include "http/url_request.h"
#include "platform/classes.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace core {

std::string ProxyAddressError(const std::string& text) {
    TProxyChoice proxy;
    // Only the reason is wanted here; the parsed proxy is dropped.
    return ParseProxy(text, proxy);
}

std::shared_ptr<const TChecksumList> ReadChecksumList(const std::string& path) {
    std::string bytes;
    try {
        bytes = platform::ReadFileBytes(path);
    } catch (const platform::Exception&) {
        // The path takes the place of the read error's own words, while a parse error below keeps
        // its message after the path.
        throw platform::Exception("Cannot read the checksum list " + path);
    }
    try {
        return std::make_shared<const TChecksumList>(TChecksumList::Parse(bytes));
    } catch (const platform::Exception& error) {
        throw platform::Exception("The checksum list " + path + ", " + error.message());
    }
}

std::string ChecksumListProblem(const std::string& path) {
    try {
        // The parsed list is dropped, so a later ReadChecksumList reads the file afresh and may
        // still raise.
        ReadChecksumList(path);
    } catch (const platform::Exception& error) {
        return error.message();
    }
    return "";
}

std::string ServerOf(const std::string& url) {
    TUrlParts parts;
    parts.URL = url;
    try {
        TakeUrlApart(parts);
    } catch (const std::exception&) {
        return "";
    }
    return platform::LowerCase(AuthorityText(parts.Host, parts.Port, 0));
}

void ApplyConnectionSettings(THttpClient& client, const TConnectionSettings& settings) {
    client.CaFile = settings.CaFile;
    // The rule holds its own copy of the proxy text, since it may run after `settings` is gone.
    client.ChooseProxy = [chosen = settings.Proxy](const TUrlParts& target) {
        return ProxyFor(target, chosen, [](const char* name) { return std::getenv(name); });
    };
}

} // namespace core
