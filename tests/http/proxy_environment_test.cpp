// Choosing the proxy of an address from the environment.
#include <gtest/gtest.h>

#include <map>

#include "http/proxy_environment.h"

namespace {

struct TCase {
    std::string Url;
    std::map<std::string, std::string> Environment;
    std::string Host;
    int32_t Port;
};

TEST(ProxyForUrl, PicksByVariablesAndExceptions) {
    const std::map<std::string, std::string> both = {{"http_proxy", "http://127.0.0.7:3128/"},
                                                     {"https_proxy", "127.0.0.8:8080"}};
    auto with = [&](std::map<std::string, std::string> extra) {
        extra.insert(both.begin(), both.end());
        return extra;
    };
    const std::vector<TCase> cases = {
        {"http://127.0.0.5/a", {}, "", 0},
        {"http://127.0.0.5/a", both, "127.0.0.7", 3128},
        {"https://127.0.0.5/a", both, "127.0.0.8", 8080},
        {"127.0.0.5/a", both, "127.0.0.7", 3128},
        // Upper-case forms count when the lower-case ones are missing, and lose otherwise.
        {"https://h.test/", {{"HTTPS_PROXY", "up.test:1"}}, "up.test", 1},
        {"https://h.test/",
         {{"HTTPS_PROXY", "up.test:1"}, {"https_proxy", "low.test:2"}},
         "low.test",
         2},
        {"http://h.test/", {{"http_proxy", "User:Secret@Proxy.Test"}}, "proxy.test", 1080},
        {"http://h.test/", {{"http_proxy", "socks5://proxy.test:1"}}, "", 0},
        {"http://h.test/", {{"http_proxy", "proxy.test:port"}}, "", 0},
        // no_proxy: every host, suffixes on label bounds, ports, and lists with spaces.
        {"http://h.test/", with({{"no_proxy", "*"}}), "", 0},
        {"http://a.example.org/", with({{"no_proxy", "example.org"}}), "", 0},
        {"http://A.Example.ORG/", with({{"NO_PROXY", ".example.org"}}), "", 0},
        {"http://example.org/", with({{"no_proxy", "*.example.org"}}), "", 0},
        {"http://badexample.org/", with({{"no_proxy", "example.org"}}), "127.0.0.7", 3128},
        {"http://h.test:8080/", with({{"no_proxy", "other.test, h.test:8080"}}), "", 0},
        {"http://h.test/", with({{"no_proxy", "h.test:8080"}}), "127.0.0.7", 3128},
        {"https://h.test/", with({{"no_proxy", "h.test:443"}}), "", 0},
        {"http://127.0.0.5:81/", with({{"no_proxy", "127.0.0.5"}}), "", 0},
    };
    for (const auto& c : cases) {
        const auto lookup = [&](const char* name) -> const char* {
            const auto found = c.Environment.find(name);
            return found == c.Environment.end() ? nullptr : found->second.c_str();
        };
        const TProxyChoice choice = ProxyForUrl(c.Url, lookup);
        EXPECT_EQ(choice.Host, c.Host) << c.Url;
        EXPECT_EQ(choice.Port, c.Port) << c.Url;
    }
}

} // namespace
