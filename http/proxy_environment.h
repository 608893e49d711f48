// Which proxy an address goes through: the one the user chose, or else the one the usual
// environment variables name: https_proxy for https addresses, http_proxy for the others (the
// upper-case forms when the lower-case ones are not set), except for the hosts of no_proxy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "http/url_request.h"

struct TProxyChoice {
    std::string Host; // empty: connect directly; an IPv6 address without its brackets
    int32_t Port = 0;
    // The login the proxy is given, decoded: sent to this proxy only, and only when both are
    // there, as a server's is.
    std::string User;
    std::string Password;
    // Why the proxy meant for the address cannot be used; the address must then not be fetched
    // at all (going direct would go around the proxy the user chose). "" when it can.
    std::string Error;
};

// Decides the proxy of one exchange from its address.
using TProxyRule = std::function<TProxyChoice(const TUrlParts& target)>;

// Looks a variable up; returns nullptr when it is not set.
using TEnvironmentLookup = std::function<const char*(const char* name)>;

// The port of a proxy that names none.
constexpr int32_t DefaultProxyPort = 1080;

// Reads a proxy as the user writes it, in an option or a variable (see TakeProxyApart): "host",
// "host:port" or "[IPv6]:port", with "http://" before it and "user:password@" (the login) or a
// path (ignored) allowed; without a port it is DefaultProxyPort. Returns "" when it can be used,
// otherwise why not, as a sentence about the value, its password hidden
// ("\"socks5://p:1\" is not an http:// proxy").
std::string ParseProxy(const std::string& text, TProxyChoice& proxy);

// Whether no_proxy sends the target direct. The list is separated by commas or white space:
// "*" for every host; an IP address, matched exactly, or an IP address and a prefix length
// ("127.0.0.0/8", "fd00::/8"), matched by the network (an IPv6 address in brackets or without);
// or a host name, with or without a leading "." or "*.", matching the host itself and every
// name under it, letter case ignored. A host name never matches an IP address, and an entry
// may end in ":port" to match that port only.
bool NoProxyMatches(const std::string& noProxy, const TUrlParts& target);

// The proxy for one exchange: `chosen` (the user's proxy, "" for none) for every address;
// otherwise the environment's, unless no_proxy names the host.
TProxyChoice ProxyFor(const TUrlParts& target, const std::string& chosen,
                      const TEnvironmentLookup& lookup);
