#include "http/proxy_address.h"

#include <algorithm>

#include "http/address.h"

TProxyAddress TakeProxyApart(const std::string& text) {
    TProxyAddress address;
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return address;
    const size_t end = text.find_last_not_of(" \t") + 1;
    size_t at = first + SchemeAndSlashesLength(text.substr(first, end - first));
    address.Scheme = text.substr(first, at - first);
    const size_t loginEnd = text.rfind('@', end - 1);
    if (loginEnd != std::string::npos && loginEnd >= at) {
        const std::string login = text.substr(at, loginEnd - at);
        const size_t colon = login.find(':');
        address.User = PercentDecoded(login.substr(0, colon));
        if (colon != std::string::npos) {
            address.Password = PercentDecoded(login.substr(colon + 1));
            address.PasswordAt = at + colon;
            address.PasswordLength = loginEnd - address.PasswordAt;
        }
        at = loginEnd + 1;
    }
    const size_t hostEnd = std::min(text.find_first_of("/?#", at), end);
    address.HostPort = text.substr(at, hostEnd - at);
    return address;
}

std::string ShownProxy(const std::string& text) {
    const TProxyAddress address = TakeProxyApart(text);
    if (address.PasswordAt == std::string::npos) return text;
    std::string shown = text;
    shown.replace(address.PasswordAt + 1, address.PasswordLength - 1, "***");
    return shown;
}

std::string ProxyWithoutPassword(const std::string& text) {
    const TProxyAddress address = TakeProxyApart(text);
    if (address.PasswordAt == std::string::npos) return text;
    std::string kept = text;
    kept.erase(address.PasswordAt, address.PasswordLength);
    return kept;
}
