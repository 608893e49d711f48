// Choosing the proxy of an address: the user's own, or the environment's.
#include <gtest/gtest.h>

#include <map>

#include "http/proxy_address.h"
#include "http/proxy_environment.h"
#include "http/url_request.h"

namespace {

// Tests which proxy an address gets by giving ProxyFor an invented environment, so the variables
// of the machine that runs the tests play no part. A row holds an address, its variables and the
// expected host, port and error. Check sends the rows through Choose, which has the address parsed
// and answers variable lookups from a map. A direct connection shows as an empty host with port 0.
// The last test calls Choose itself, because a proxy chosen by the user is an argument that the
// rows do not carry.
struct TCase {
    std::string Url;
    std::map<std::string, std::string> Environment;
    std::string Host;
    int32_t Port;
    // Rows that leave this out still assert that no error came, since Check compares it every
    // time.
    std::string Error = "";
};

TUrlParts Target(const std::string& url) {
    TUrlParts parts;
    parts.URL = url;
    TakeUrlApart(parts);
    return parts;
}

TProxyChoice Choose(const std::string& url, const std::map<std::string, std::string>& environment,
                    const std::string& chosen = "") {
    // A variable that is not in the map gives nullptr, as getenv does, so unset stays distinct
    // from empty. Names match by exact case, which keeps http_proxy and HTTP_PROXY apart. The
    // returned pointer belongs to the map and stays valid throughout the call.
    return ProxyFor(Target(url), chosen, [&](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    });
}

void Check(const std::vector<TCase>& cases) {
    for (const auto& c : cases) {
        const TProxyChoice choice = Choose(c.Url, c.Environment);
        EXPECT_EQ(choice.Host, c.Host) << c.Url;
        EXPECT_EQ(choice.Port, c.Port) << c.Url;
        EXPECT_EQ(choice.Error, c.Error) << c.Url;
    }
}

// The two proxies differ in host and port, so a result tells which variable was read. They also
// cover both spellings of a value: a full address with a trailing slash, and a bare host:port.
const std::map<std::string, std::string> Both = {{"http_proxy", "http://127.0.0.7:3128/"},
                                                 {"https_proxy", "127.0.0.8:8080"}};

std::map<std::string, std::string> WithBoth(std::map<std::string, std::string> extra) {
    // A map's insert leaves existing keys alone, so the caller's entries win over Both. With
    // http_proxy already in extra, only https_proxy is added.
    extra.insert(Both.begin(), Both.end());
    return extra;
}

// An address without a scheme goes by http_proxy. A proxy value without a port gets 1080, its user
// part does not reach Host, and the host keeps its letter case. A value of one space counts as
// unset: direct, with no error.
TEST(ProxyFor, PicksByVariables) {
    Check({
        {"http://127.0.0.5/a", {}, "", 0},
        {"http://127.0.0.5/a", Both, "127.0.0.7", 3128},
        {"https://127.0.0.5/a", Both, "127.0.0.8", 8080},
        {"127.0.0.5/a", Both, "127.0.0.7", 3128},
        // Upper-case forms count when the lower-case ones are missing, and lose otherwise.
        {"https://h.test/", {{"HTTPS_PROXY", "up.test:1"}}, "up.test", 1},
        {"https://h.test/",
         {{"HTTPS_PROXY", "up.test:1"}, {"https_proxy", "low.test:2"}},
         "low.test",
         2},
        {"http://h.test/", {{"http_proxy", "User:Secret@Proxy.Test"}}, "Proxy.Test", 1080},
        {"http://h.test/", {{"http_proxy", "HTTP://[::1]:3128"}}, "::1", 3128},
        {"http://h.test/", {{"http_proxy", "[fd00::7]"}}, "fd00::7", 1080},
        {"http://h.test/", {{"http_proxy", " "}}, "", 0},
    });
}

// A value that cannot be used never means a direct connection: the address fails with the
// reason, named after the variable that held it.
TEST(ProxyFor, UnusableValuesFailTheAddress) {
    // A refused value gives the same empty host and port 0 as a direct connection, so only Error
    // tells the two apart. Ports 0 and 65536 lie just outside the range on either side. Without
    // brackets, ::1:3128 is itself a valid IPv6 address, so its end cannot be taken for a port.
    Check({
        {"http://h.test/",
         {{"http_proxy", "socks5h://proxy.test:1"}},
         "",
         0,
         "http_proxy: \"socks5h://proxy.test:1\" is not an http:// proxy"},
        {"https://h.test/",
         {{"HTTPS_PROXY", "https://proxy.test:1"}},
         "",
         0,
         "HTTPS_PROXY: \"https://proxy.test:1\" is not an http:// proxy"},
        {"http://h.test/",
         {{"http_proxy", "proxy.test:port"}},
         "",
         0,
         "http_proxy: \"proxy.test:port\" has no port from 1 to 65535"},
        {"http://h.test/",
         {{"http_proxy", "host:0"}},
         "",
         0,
         "http_proxy: \"host:0\" has no port from 1 to 65535"},
        {"http://h.test/",
         {{"http_proxy", "host:65536"}},
         "",
         0,
         "http_proxy: \"host:65536\" has no port from 1 to 65535"},
        {"http://h.test/",
         {{"http_proxy", "http://:3128"}},
         "",
         0,
         "http_proxy: \"http://:3128\" names no host"},
        {"http://h.test/",
         {{"http_proxy", "::1:3128"}},
         "",
         0,
         "http_proxy: An IPv6 address must be written in brackets: ::1:3128"},
        {"http://h.test/",
         {{"http_proxy", "[::1:3128"}},
         "",
         0,
         "http_proxy: Malformed IPv6 address: [::1:3128"},
        {"http://h.test/",
         {{"http_proxy", "[fe80::1%25eth0]:3128"}},
         "",
         0,
         "http_proxy: IPv6 zone ids are not supported: [fe80::1%25eth0]"},
        // The variable of the other scheme is no matter.
        {"https://h.test/", {{"http_proxy", "socks5://p:1"}}, "", 0},
        // A host that goes direct never meets the value.
        {"http://h.test/", {{"http_proxy", "socks5://p:1"}, {"no_proxy", "h.test"}}, "", 0},
    });
}

TEST(ProxyFor, NoProxyNamesHostsAndNetworks) {
    const std::string viaProxy = "127.0.0.7";
    auto row = [&](const std::string& url, const std::string& noProxy, bool bypassed) {
        return TCase{url, WithBoth({{"no_proxy", noProxy}}), bypassed ? "" : viaProxy,
                     bypassed ? 0 : 3128};
    };
    Check({
        row("http://h.test/", "*", true),
        // Names by their domain, on label bounds, with and without a leading dot or "*.".
        row("http://a.example.org/", "example.org", true),
        row("http://A.Example.ORG/", ".example.org", true),
        row("http://example.org/", "*.example.org", true),
        row("http://badexample.org/", "example.org", false),
        // Ports, and lists with spaces.
        row("http://h.test:8080/", "other.test, h.test:8080", true),
        row("http://h.test/", "h.test:8080", false),
        // IP addresses exactly or by their network; a name is never a part of an address.
        row("http://127.0.0.5:81/", "127.0.0.5", true),
        row("http://127.0.0.1/", "1", false),
        row("http://127.0.0.1/", "0.1", false),
        row("http://127.0.0.1/", "127.0.0", false),
        row("http://127.0.0.1/", "127.0.0.0/8", true),
        row("http://127.1.2.3/", "127.0.0.0/8", true),
        row("http://128.0.0.1/", "127.0.0.0/8", false),
        row("http://10.1.2.3/", "10.0.0.0/33", false),
        row("http://10.1.2.3/", "10.1.2.0/x", false),
        row("http://h.test/", "127.0.0.0/8", false),
        // IPv6, bracketed or bare, exactly or by prefix; the families never meet.
        row("http://[::1]/", "::1", true),
        row("http://[::1]:8080/", "[::1]:8080", true),
        row("http://[::1]/", "[::1]:8080", false),
        row("http://[::1]/", "::1/128", true),
        row("http://[::2]/", "::1/128", false),
        row("http://[fd00::5]/", "fd00::/8", true),
        row("http://[fd00::5]/", "[fd00::]/8", true),
        row("http://[fe00::5]/", "fd00::/8", false),
        row("http://127.0.0.1/", "::/0", false),
        row("http://[::1]/", "0.0.0.0/0", false),
    });
}

TEST(ProxyFor, ChosenProxyGoesForEveryAddressAndFollowsTheSameRules) {
    // Either entry would spoil the result if it were read: the no_proxy of "*" would make every
    // address direct, and the http_proxy value would be refused. WithBoth keeps that value and
    // adds only https_proxy.
    const std::map<std::string, std::string> environment =
        WithBoth({{"no_proxy", "*"}, {"http_proxy", "socks5://p:1"}});
    const TProxyChoice chosen = Choose("https://h.test/", environment, "127.0.0.9:3128");
    EXPECT_EQ(chosen.Host, "127.0.0.9");
    EXPECT_EQ(chosen.Port, 3128);
    EXPECT_EQ(Choose("http://h.test/", environment, "http://[::1]").Host, "::1");
    // No variable held this value, so the message starts with "Proxy" instead of a variable's
    // name.
    EXPECT_EQ(Choose("http://h.test/", environment, "localhost:0").Error,
              "Proxy: \"localhost:0\" has no port from 1 to 65535");
}

// A password may hold what ends an address's authority elsewhere: the transfer, the lines that
// show the proxy and the settings file must all find the same end of it.
TEST(ProxyAddress, TheTransferTheShownAndTheKeptTextAgreeOnThePassword) {
    struct TRow {
        std::string Text;
        std::string Host;
        int32_t Port;
        std::string User, Password;
        std::string Shown, Kept;
    };
    for (const TRow& r : std::vector<TRow>{
             {"http://user:p#w@127.0.0.1:3128", "127.0.0.1", 3128, "user", "p#w",
              "http://user:***@127.0.0.1:3128", "http://user@127.0.0.1:3128"},
             {"user:p?w@proxy.test:8080/", "proxy.test", 8080, "user", "p?w",
              "user:***@proxy.test:8080/", "user@proxy.test:8080/"},
             {"http://user:p/w@proxy.test:3128/x", "proxy.test", 3128, "user", "p/w",
              "http://user:***@proxy.test:3128/x", "http://user@proxy.test:3128/x"},
             {"http://user:p%40w@proxy.test", "proxy.test", 1080, "user", "p@w",
              "http://user:***@proxy.test", "http://user@proxy.test"},
             {"user:p@w@[::1]:3128", "::1", 3128, "user", "p@w", "user:***@[::1]:3128",
              "user@[::1]:3128"},
             {"u%3Ax:p:w@proxy.test:1", "proxy.test", 1, "u:x", "p:w", "u%3Ax:***@proxy.test:1",
              "u%3Ax@proxy.test:1"},
             {"http://user:@proxy.test:3128", "proxy.test", 3128, "user", "",
              "http://user:***@proxy.test:3128", "http://user@proxy.test:3128"},
             {"http://user@proxy.test:3128", "proxy.test", 3128, "user", "",
              "http://user@proxy.test:3128", "http://user@proxy.test:3128"},
             {" proxy.test:3128/ ", "proxy.test", 3128, "", "", " proxy.test:3128/ ",
              " proxy.test:3128/ "},
         }) {
        const TProxyChoice choice = Choose("http://h.test/", {{"http_proxy", r.Text}});
        EXPECT_EQ(choice.Error, "") << r.Text;
        EXPECT_EQ(choice.Host, r.Host) << r.Text;
        EXPECT_EQ(choice.Port, r.Port) << r.Text;
        EXPECT_EQ(choice.User, r.User) << r.Text;
        EXPECT_EQ(choice.Password, r.Password) << r.Text;
        EXPECT_EQ(ShownProxy(r.Text), r.Shown) << r.Text;
        EXPECT_EQ(ProxyWithoutPassword(r.Text), r.Kept) << r.Text;
    }
    // A login goes with both of its parts, as a server's does.
    EXPECT_EQ(ProxyAuthorizationValue("user", "p#w"), "Basic dXNlcjpwI3c=");
    EXPECT_EQ(ProxyAuthorizationValue("user", ""), "");
    EXPECT_EQ(ProxyAuthorizationValue("", "pw"), "");
    // A proxy that cannot be used is told back without its password.
    EXPECT_EQ(Choose("http://h.test/", {{"http_proxy", "socks5h://user:p/w@proxy.test:1"}}).Error,
              "http_proxy: \"socks5h://user:***@proxy.test:1\" is not an http:// proxy");
    EXPECT_EQ(Choose("http://h.test/", {}, "user:p#w@proxy.test:port").Error,
              "Proxy: \"user:***@proxy.test:port\" has no port from 1 to 65535");
}

} // namespace
