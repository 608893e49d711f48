#include "http/proxy_environment.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "http/address.h"
#include "http/proxy_address.h"
#include "http/response_header.h"
#include "platform/sysutils.h"

namespace {

struct TVariable {
    std::string Name;
    std::string Value;
};

// The lower-case spelling wins even when it is set to nothing, so an empty http_proxy hides
// HTTP_PROXY. Name is the spelling that was found, for error messages.
TVariable Variable(const TEnvironmentLookup& lookup, const std::string& lowerName) {
    const std::string upperName = platform::UpperCase(lowerName);
    if (const char* value = lookup(lowerName.c_str())) return {lowerName, value};
    if (const char* value = lookup(upperName.c_str())) return {upperName, value};
    return {lowerName, ""};
}

// An IP address as 16 bytes (an IPv4 address in the first 4) and its family; false for a host
// name.
struct TIpAddress {
    int Family = 0;
    std::array<unsigned char, 16> Bytes{};
};

bool ParseIp(const std::string& text, TIpAddress& address) {
    if (text.find('\0') != std::string::npos) return false;
    for (const int family : {AF_INET, AF_INET6}) {
        if (::inet_pton(family, text.c_str(), address.Bytes.data()) == 1) {
            address.Family = family;
            return true;
        }
    }
    return false;
}

bool InNetwork(const TIpAddress& host, const TIpAddress& network, int prefix) {
    if (host.Family != network.Family) return false;
    const int bits = host.Family == AF_INET ? 32 : 128;
    if (prefix < 0 || prefix > bits) return false;
    const int whole = prefix / 8;
    if (std::memcmp(host.Bytes.data(), network.Bytes.data(), static_cast<size_t>(whole)) != 0)
        return false;
    const int rest = prefix % 8;
    // Must come before Bytes[whole] is read: an IPv6 prefix of 128 gives whole = 16, one past the
    // array.
    if (rest == 0) return true;
    // A prefix of 20 has compared 2 whole bytes by now; mask 0xf0 leaves the top 4 bits of the
    // third.
    const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (host.Bytes[whole] & mask) == (network.Bytes[whole] & mask);
}

bool SameIp(const TIpAddress& a, const TIpAddress& b) {
    return a.Family == b.Family && a.Bytes == b.Bytes;
}

std::string WithoutBrackets(const std::string& text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        return text.substr(1, text.size() - 2);
    return text;
}

// `host` must already be lower case. "*.example.org", ".example.org" and "example.org" all match
// the domain itself and its subdomains; the dot required before the suffix keeps "notexample.org"
// out.
bool NameMatches(std::string entry, const std::string& host) {
    if (entry.rfind("*.", 0) == 0) entry.erase(0, 1);
    if (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
    entry = platform::LowerCase(entry);
    if (entry.empty()) return false;
    if (host == entry) return true;
    return host.size() > entry.size() &&
           host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
           host[host.size() - entry.size() - 1] == '.';
}

bool EntryMatches(const std::string& entry, const TUrlParts& target) {
    if (entry == "*") return true;
    TIpAddress host;
    const bool hostIsIp = ParseIp(target.Host, host);
    const auto slash = entry.find('/');
    if (slash != std::string::npos) {
        TIpAddress network;
        const std::string prefix = entry.substr(slash + 1);
        // The length and digit checks come before std::stoi, which would throw on an empty text;
        // 999 gets through and is rejected by InNetwork.
        return hostIsIp && ParseIp(WithoutBrackets(entry.substr(0, slash)), network) &&
               !prefix.empty() && prefix.size() <= 3 &&
               prefix.find_first_not_of("0123456789") == std::string::npos &&
               InNetwork(host, network, std::stoi(prefix));
    }
    TIpAddress exact;
    // The whole entry is tried as an address before it is split, since the colons of a bare IPv6
    // address mark no port.
    if (ParseIp(entry, exact)) return hostIsIp && SameIp(host, exact);
    THostPort hostPort;
    if (!SplitHostPort(entry, hostPort).empty()) return false;
    if (hostPort.HasPort && PortNumber(hostPort.PortText) != target.Port) return false;
    if (ParseIp(hostPort.Host, exact)) return hostIsIp && SameIp(host, exact);
    // "1" or "0.1" is no domain of 127.0.0.1: a name only ever matches a name.
    return !hostIsIp && NameMatches(hostPort.Host, platform::LowerCase(target.Host));
}

} // namespace

std::string ParseProxy(const std::string& text, TProxyChoice& proxy) {
    proxy = TProxyChoice();
    const TProxyAddress address = TakeProxyApart(text);
    // The text is told back to the user, its password hidden.
    std::string quoted(1, '"');
    quoted.append(ShownProxy(text)).append(1, '"');
    // Only a plain HTTP proxy can be spoken to; anything else would be misused as one.
    if (!address.Scheme.empty() && platform::LowerCase(address.Scheme) != "http://")
        return quoted + " is not an http:// proxy";
    THostPort hostPort;
    const std::string error = SplitHostPort(address.HostPort, hostPort);
    if (!error.empty()) return error;
    if (hostPort.Host.empty()) return quoted + " names no host";
    const int32_t port = hostPort.HasPort ? PortNumber(hostPort.PortText) : DefaultProxyPort;
    if (port < 0) return quoted + " has no port from 1 to 65535";
    proxy.Host = hostPort.Host;
    proxy.Port = port;
    proxy.User = address.User;
    proxy.Password = address.Password;
    return {};
}

bool NoProxyMatches(const std::string& noProxy, const TUrlParts& target) {
    std::string entry;
    // The step past the end acts as a comma, so the last entry is tested too.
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

// A chosen proxy settles the matter: neither the environment nor its exemptions are read then.
TProxyChoice ProxyFor(const TUrlParts& target, const std::string& chosen,
                      const TEnvironmentLookup& lookup) {
    TProxyChoice choice;
    if (!chosen.empty()) {
        const std::string why = ParseProxy(chosen, choice);
        if (!why.empty()) choice.Error = "Proxy: " + why;
        return choice;
    }
    if (!lookup) return choice;
    const TVariable proxy = Variable(lookup, target.Secure ? "https_proxy" : "http_proxy");
    if (TrimmedText(proxy.Value).empty()) return choice;
    // Tested before the proxy text is parsed, so an unusable value gives no error for an exempt
    // target.
    if (NoProxyMatches(Variable(lookup, "no_proxy").Value, target)) return choice;
    const std::string why = ParseProxy(proxy.Value, choice);
    if (!why.empty()) choice.Error = proxy.Name + ": " + why;
    return choice;
}
