// Which proxy an address goes through, by the conventions of the usual environment variables:
// https_proxy for https addresses, http_proxy for the others (the upper-case forms when the
// lower-case ones are not set), and no_proxy for the hosts that are reached directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct TProxyChoice {
    std::string Host; // empty: connect directly
    int32_t Port = 0;
};

// Looks a variable up; returns nullptr when it is not set.
using TEnvironmentLookup = std::function<const char*(const char* name)>;

// The proxy for `url` ("http://host:port/...", "https://...", or an address without a scheme,
// which counts as http). A proxy value is "host", "host:port" or "http://host:port/", with
// any "user:password@" left out; without a port it is 1080. A value of another scheme, or
// one whose port is not a number, is not used. no_proxy is a list separated by commas or
// spaces: "*" for every host, or host names (a leading "." or "*." allowed), each matching
// the host itself and every name under it, letter case ignored, optionally with ":port" to
// match that port only.
TProxyChoice ProxyForUrl(const std::string& url, const TEnvironmentLookup& lookup);
