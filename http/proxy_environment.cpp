#include "http/proxy_environment.h"

#include "platform/sysutils.h"

namespace {

constexpr int32_t DefaultProxyPort = 1080;

// The address's scheme (lower case, "http" when none), host (lower case) and port.
struct TTarget {
    std::string Scheme = "http";
    std::string Host;
    int32_t Port = 80;
};

// A port text that is all digits and fits a port; -1 otherwise.
int32_t PortValue(const std::string& text) {
    if (text.empty() || text.size() > 5) return -1;
    int32_t value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return -1;
        value = value * 10 + (ch - '0');
    }
    return value <= 65535 ? value : -1;
}

// Splits "scheme://user@host:port/rest" into its host and port text; the scheme goes to
// `scheme` when there is one.
void SplitAuthority(const std::string& text, std::string& scheme, std::string& host,
                    std::string& port) {
    std::string rest = text;
    const auto separator = rest.find("://");
    if (separator != std::string::npos) {
        scheme = platform::LowerCase(rest.substr(0, separator));
        rest.erase(0, separator + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const auto at = rest.rfind('@');
    if (at != std::string::npos) rest.erase(0, at + 1);
    const auto colon = rest.find(':');
    host = platform::LowerCase(rest.substr(0, colon));
    port = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
}

TTarget TargetOf(const std::string& url) {
    TTarget target;
    std::string port;
    SplitAuthority(url, target.Scheme, target.Host, port);
    target.Port = target.Scheme == "https" ? 443 : 80;
    if (PortValue(port) >= 0) target.Port = PortValue(port);
    return target;
}

std::string Variable(const TEnvironmentLookup& lookup, const std::string& lowerName) {
    const char* value = lookup(lowerName.c_str());
    if (value == nullptr) value = lookup(platform::UpperCase(lowerName).c_str());
    return value != nullptr ? value : "";
}

bool EntryMatches(std::string entry, const TTarget& target) {
    if (entry == "*") return true;
    const auto colon = entry.find(':');
    if (colon != std::string::npos) {
        if (PortValue(entry.substr(colon + 1)) != target.Port) return false;
        entry.erase(colon);
    }
    if (entry.rfind("*.", 0) == 0) entry.erase(0, 1);
    if (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
    entry = platform::LowerCase(entry);
    if (entry.empty()) return false;
    if (target.Host == entry) return true;
    return target.Host.size() > entry.size() &&
           target.Host.compare(target.Host.size() - entry.size(), entry.size(), entry) == 0 &&
           target.Host[target.Host.size() - entry.size() - 1] == '.';
}

bool Bypassed(const std::string& noProxy, const TTarget& target) {
    std::string entry;
    for (size_t i = 0; i <= noProxy.size(); ++i) {
        const char ch = i < noProxy.size() ? noProxy[i] : ',';
        if (ch == ',' || ch == ' ' || ch == '\t') {
            if (!entry.empty() && EntryMatches(entry, target)) return true;
            entry.clear();
        } else {
            entry += ch;
        }
    }
    return false;
}

} // namespace

TProxyChoice ProxyForUrl(const std::string& url, const TEnvironmentLookup& lookup) {
    const TTarget target = TargetOf(url);
    if (target.Host.empty()) return {};
    const std::string value =
        Variable(lookup, target.Scheme == "https" ? "https_proxy" : "http_proxy");
    if (value.empty() || Bypassed(Variable(lookup, "no_proxy"), target)) return {};
    std::string scheme = "http";
    std::string host;
    std::string port;
    SplitAuthority(value, scheme, host, port);
    // Only a plain HTTP proxy can be spoken to; anything else would be misused as one.
    if (scheme != "http" || host.empty()) return {};
    const int32_t portNumber = port.empty() ? DefaultProxyPort : PortValue(port);
    if (portNumber <= 0) return {};
    return {host, portNumber};
}
