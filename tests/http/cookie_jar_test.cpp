// The cookie jar: what a Set-Cookie line sets, where each cookie goes and where it never goes,
// and how cookies replace and outlive each other.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "http/cookie_jar.h"

namespace {

// 2023-11-14 22:13:20 UTC; the jar's clock in every test, moved on where time matters.
constexpr int64_t Now = 1700000000;

struct TClockedJar {
    int64_t Time = Now;
    TCookieJar Jar{[this] { return Time; }};
};

TCookieRequest Http(const std::string& host, const std::string& path = "/") {
    return {false, host, path};
}
TCookieRequest Https(const std::string& host, const std::string& path = "/") {
    return {true, host, path};
}

TEST(CookieJar, WhatASetCookieLineSets) {
    const struct {
        TCookieRequest From;
        const char* Line;
        TCookie Expected; // Order is not compared
    } cases[] = {
        {Http("Example.COM", "/a/b/page.html"),
         "sid=42",
         {"sid", "42", "example.com", "/a/b", true, false, false, false, 0, 0}},
        {Https("example.com", "/page"),
         " sid = \"4 2\" ; Path=/x/ ; Secure=no ; HttpOnly",
         {"sid", "\"4 2\"", "example.com", "/x/", true, true, true, false, 0, 0}},
        {Https("www.example.com", "/"),
         "a=; Domain=.Example.com; Secure; SameSite=Strict",
         {"a", "", "example.com", "/", false, true, false, false, 0, 0}},
        {Http("example.com", "/d/f"),
         "a=1; Path=relative",
         {"a", "1", "example.com", "/d", true, false, false, false, 0, 0}},
        {Http("example.com", "/d/f"),
         "a=1; Path=/p; Path=/\tp",
         {"a", "1", "example.com", "/d", true, false, false, false, 0, 0}},
        {Http("example.com", "/d/f"),
         "a=1; Path=/p; Path=",
         {"a", "1", "example.com", "/d", true, false, false, false, 0, 0}},
        {Http("example.com"),
         "a=1; Domain=other.org; Domain=example.com",
         {"a", "1", "example.com", "/", false, false, false, false, 0, 0}},
        {Http("example.com"),
         "a=1; Domain=", // an empty domain means nothing
         {"a", "1", "example.com", "/", true, false, false, false, 0, 0}},
        {Http("127.0.0.1"),
         "a=1; Domain=127.0.0.1",
         {"a", "1", "127.0.0.1", "/", true, false, false, false, 0, 0}},
        // A host that is a public suffix keeps its cookie to itself.
        {Http("localhost"),
         "a=1; Domain=localhost",
         {"a", "1", "localhost", "/", true, false, false, false, 0, 0}},
        // Max-Age wins over Expires, before or after it; one that cannot be read counts not.
        {Http("example.com"),
         "a=1; Max-Age=60; Expires=Sun, 06 Nov 2094 08:49:37 GMT",
         {"a", "1", "example.com", "/", true, false, false, true, Now + 60, 0}},
        {Http("example.com"),
         "a=1; Expires=Sun, 06 Nov 2094 08:49:37 GMT; max-age=60",
         {"a", "1", "example.com", "/", true, false, false, true, Now + 60, 0}},
        {Http("example.com"),
         "a=1; Max-Age=6O; Expires=Sun, 06 Nov 2094 08:49:37 GMT",
         {"a", "1", "example.com", "/", true, false, false, true, 3939871777, 0}},
        {Http("example.com"),
         "a=1; Expires=tomorrow",
         {"a", "1", "example.com", "/", true, false, false, false, 0, 0}},
        {Http("example.com"),
         "a=1; Max-Age=99999999999999999999999",
         {"a", "1", "example.com", "/", true, false, false, true, INT64_MAX, 0}},
    };
    for (const auto& c : cases) {
        TClockedJar jar;
        ASSERT_EQ(jar.Jar.SetCookie(c.From, c.Line), "") << c.Line;
        const std::vector<TCookie> kept = jar.Jar.Cookies();
        ASSERT_EQ(kept.size(), 1u) << c.Line;
        const TCookie& got = kept[0];
        const TCookie& want = c.Expected;
        EXPECT_EQ(got.Name, want.Name) << c.Line;
        EXPECT_EQ(got.Value, want.Value) << c.Line;
        EXPECT_EQ(got.Domain, want.Domain) << c.Line;
        EXPECT_EQ(got.Path, want.Path) << c.Line;
        EXPECT_EQ(got.HostOnly, want.HostOnly) << c.Line;
        EXPECT_EQ(got.Secure, want.Secure) << c.Line;
        EXPECT_EQ(got.HttpOnly, want.HttpOnly) << c.Line;
        EXPECT_EQ(got.Persistent, want.Persistent) << c.Line;
        if (want.Persistent) {
            EXPECT_EQ(got.Expires, want.Expires) << c.Line;
        }
    }
}

TEST(CookieJar, LinesThatSetNothing) {
    const std::string big(MaxCookieBytes - 1, 'v');
    const struct {
        TCookieRequest From;
        std::string Line;
        std::string Reason;
    } cases[] = {
        {Http("example.com"), "novalue", "the cookie has no \"=\""},
        {Http("example.com"), " =1", "the cookie has no name"},
        {Http("example.com"), std::string("a=1\0b", 5), "the cookie holds a control character"},
        {Http("example.com"), "a=1\rSet-Cookie: b=2", "the cookie holds a control character"},
        {Http("example.com"), "a=1\t2", "the cookie holds a control character"},
        {Http("example.com"), "ab=" + big, "the cookie is larger than 4096 bytes"},
        {Http("example.com"), "a=1; Secure", "a Secure cookie came over http"},
        {Http("www.example.com"), "a=1; Domain=other.com",
         "the domain other.com does not cover the host www.example.com"},
        {Http("badexample.com"), "a=1; Domain=example.com",
         "the domain example.com does not cover the host badexample.com"},
        {Http("www.example.com"), "a=1; Domain=www.example.com.uk",
         "the domain www.example.com.uk does not cover the host www.example.com"},
        {Http("10.0.0.1"), "a=1; Domain=0.0.1",
         "the domain 0.0.1 does not cover the host 10.0.0.1"},
        {Http("www.example.com"), "a=1; Domain=com", "the domain com is a public suffix"},
        {Http("shop.example.co.uk"), "a=1; Domain=.CO.UK", "the domain co.uk is a public suffix"},
        {Http("me.github.io"), "a=1; Domain=github.io", "the domain github.io is a public suffix"},
        {Http("app.localhost"), "a=1; Domain=localhost", "the domain localhost is a public suffix"},
        // A final dot names the same domain, and no host ending in one may plant a cookie for
        // every other host under its suffix.
        {Http("evil.co.uk."), "a=1; Domain=co.uk.", "the domain co.uk. is a public suffix"},
        {Http("me.github.io."), "a=1; Domain=.github.io.",
         "the domain github.io. is a public suffix"},
        {Http(""), "a=1", "the answer names no host"},
    };
    for (const auto& c : cases) {
        TClockedJar jar;
        EXPECT_EQ(jar.Jar.SetCookie(c.From, c.Line), c.Reason) << c.Line;
        EXPECT_TRUE(jar.Jar.Cookies().empty()) << c.Line;
    }
    // Exactly at the limit is still a cookie.
    TClockedJar jar;
    EXPECT_EQ(jar.Jar.SetCookie(Http("example.com"), "a=" + big), "");
}

TEST(CookieJar, EachCookieGoesWhereItsDomainPathAndSchemeAllowOnly) {
    TClockedJar jar;
    const struct {
        TCookieRequest From;
        const char* Line;
    } set[] = {
        {Http("example.com", "/"), "host=1"},
        {Http("example.com", "/"), "domain=2; Domain=example.com"},
        {Https("example.com", "/"), "secure=3; Secure; Domain=example.com"},
        {Http("example.com", "/docs/index.html"), "docs=4"},
        {Http("example.com", "/"), "slash=5; Path=/docs/"},
        {Http("other.org", "/"), "other=6; Domain=other.org"},
        {Http("[::1]", "/"), "v6=7"},
    };
    for (const auto& s : set) ASSERT_EQ(jar.Jar.SetCookie(s.From, s.Line), "") << s.Line;

    const struct {
        TCookieRequest To;
        const char* Header;
    } cases[] = {
        {Http("example.com", "/"), "host=1; domain=2"},
        {Http("EXAMPLE.com", "/index.html?x=/docs/"), "host=1; domain=2"},
        {Https("example.com", "/"), "host=1; domain=2; secure=3"},
        // Longer paths first; among equal paths, the cookie that came first.
        {Http("example.com", "/docs"), "docs=4; host=1; domain=2"},
        {Https("example.com", "/docs/a"), "slash=5; docs=4; host=1; domain=2; secure=3"},
        {Http("example.com", "/docsx"), "host=1; domain=2"},
        {Http("example.com", "/Docs/a"), "host=1; domain=2"},
        {Http("www.example.com", "/docs/"), "domain=2"},
        {Https("a.b.example.com", "/"), "domain=2; secure=3"},
        {Http("badexample.com", "/"), ""},
        {Http("example.com.evil.net", "/"), ""},
        {Http("com", "/"), ""},
        {Http("www.other.org", "/"), "other=6"},
        {Http("::1", "/"), ""}, // the bracketed name is not the bare address
        {Http("[::1]", "/"), "v6=7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jar.Jar.CookieHeader(c.To), c.Header) << c.To.Host << c.To.Path;
}

TEST(CookieJar, ACookieOfTheSameNameDomainAndPathTakesThePlaceOfTheOld) {
    TClockedJar jar;
    const auto set = [&](const TCookieRequest& from, const char* line) {
        ASSERT_EQ(jar.Jar.SetCookie(from, line), "") << line;
    };
    set(Http("example.com"), "a=1");
    set(Http("example.com"), "b=1");
    set(Http("example.com"), "a=2; Domain=example.com"); // the same domain, now for subdomains
    set(Http("example.com"), "a=3; Path=/x");
    EXPECT_EQ(jar.Jar.CookieHeader(Http("example.com", "/x")), "a=3; a=2; b=1");
    EXPECT_EQ(jar.Jar.CookieHeader(Http("www.example.com", "/")), "a=2");

    // An expiry in the past removes the cookie and sets nothing.
    set(Http("example.com"), "b=gone; Max-Age=0");
    set(Http("example.com"), "a=gone; Path=/x; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
    set(Http("example.com"), "c=never; Max-Age=-1");
    EXPECT_EQ(jar.Jar.CookieHeader(Http("example.com", "/x")), "a=2");
    EXPECT_EQ(jar.Jar.Cookies().size(), 1u);
}

TEST(CookieJar, OnlyHttpsSetsOrChangesASecureCookie) {
    TClockedJar jar;
    ASSERT_EQ(jar.Jar.SetCookie(Https("example.com", "/"), "sid=safe; Secure"), "");
    const char* const shadows[] = {"sid=planted", "sid=planted; Path=/deeper",
                                   "sid=planted; Domain=example.com"};
    for (const char* line : shadows)
        EXPECT_EQ(jar.Jar.SetCookie(Http("example.com", "/"), line),
                  "a Secure cookie of that name is kept, which only https may change")
            << line;
    EXPECT_EQ(jar.Jar.SetCookie(Http("example.com", "/"), "other=1"), "");
    EXPECT_EQ(jar.Jar.SetCookie(Https("example.com", "/"), "sid=changed"), "");
    EXPECT_EQ(jar.Jar.CookieHeader(Http("example.com", "/deeper")), "sid=changed; other=1");
}

TEST(CookieJar, CookiesEndWhenTheirTimeHasCome) {
    TClockedJar jar;
    ASSERT_EQ(jar.Jar.SetCookie(Http("example.com"), "short=1; Max-Age=10"), "");
    ASSERT_EQ(
        jar.Jar.SetCookie(Http("example.com"), "dated=2; Expires=Tue, 14 Nov 2023 22:13:30 GMT"),
        "");
    ASSERT_EQ(jar.Jar.SetCookie(Http("example.com"), "session=3"), "");
    EXPECT_EQ(jar.Jar.CookieHeader(Http("example.com")), "short=1; dated=2; session=3");
    jar.Time = Now + 9;
    EXPECT_EQ(jar.Jar.CookieHeader(Http("example.com")), "short=1; dated=2; session=3");
    jar.Time = Now + 10;
    EXPECT_EQ(jar.Jar.CookieHeader(Http("example.com")), "session=3");
    EXPECT_EQ(jar.Jar.Cookies().size(), 1u);
}

TEST(CookieJar, TheCookiesThatCameFirstGoFirstWhenRoomIsShort) {
    TClockedJar jar;
    for (size_t i = 0; i <= MaxCookiesPerDomain; ++i)
        ASSERT_EQ(jar.Jar.SetCookie(Http("example.com"), "c" + std::to_string(i) + "=1"), "");
    // Changing a cookie keeps its place in the order: c1 stays older than c2.
    ASSERT_EQ(jar.Jar.SetCookie(Http("example.com"), "c1=changed"), "");
    ASSERT_EQ(jar.Jar.SetCookie(Http("example.com"), "new=1"), "");
    std::vector<TCookie> kept = jar.Jar.Cookies();
    ASSERT_EQ(kept.size(), MaxCookiesPerDomain);
    EXPECT_EQ(kept.front().Name, "c2");
    EXPECT_EQ(kept.back().Name, "new");
    // Another domain has room of its own.
    ASSERT_EQ(jar.Jar.SetCookie(Http("www.example.com"), "w=1"), "");
    EXPECT_EQ(jar.Jar.Cookies().size(), MaxCookiesPerDomain + 1);

    TClockedJar all;
    for (size_t i = 0; i <= MaxCookies; ++i)
        ASSERT_EQ(all.Jar.SetCookie(Http("h" + std::to_string(i) + ".example"), "a=1"), "");
    kept = all.Jar.Cookies();
    ASSERT_EQ(kept.size(), MaxCookies);
    EXPECT_EQ(kept.front().Domain, "h1.example");
    EXPECT_EQ(all.Jar.CookieHeader(Http("h0.example")), "");
}

TEST(CookieJar, CookiesFromAFileKeepTheirScope) {
    TClockedJar jar;
    const auto add = [&](const char* domain, bool hostOnly, const char* path, int64_t expires) {
        TCookie cookie;
        cookie.Name = "n";
        cookie.Value = domain;
        cookie.Domain = domain;
        cookie.HostOnly = hostOnly;
        cookie.Path = path;
        cookie.Persistent = expires != 0;
        cookie.Expires = expires;
        return jar.Jar.Add(cookie);
    };
    EXPECT_EQ(add(".Example.com", false, "/", 0), "");
    EXPECT_EQ(add("co.uk", false, "/", Now + 1), ""); // kept to the host co.uk
    EXPECT_EQ(add("127.0.0.1", false, "/", 0), "");
    EXPECT_EQ(add("old.example.com", true, "/", Now), "the cookie has expired");
    EXPECT_EQ(add("example.com", true, "docs", 0), "the cookie's path does not begin with \"/\"");
    EXPECT_EQ(add("", true, "/", 0), "the cookie has no domain it can go to");
    EXPECT_EQ(jar.Jar.CookieHeader(Http("www.example.com")), "n=.Example.com");
    EXPECT_EQ(jar.Jar.CookieHeader(Http("co.uk")), "n=co.uk");
    EXPECT_EQ(jar.Jar.CookieHeader(Http("example.co.uk")), "");
    EXPECT_EQ(jar.Jar.CookieHeader(Http("1.127.0.0.1")), "");
    EXPECT_EQ(jar.Jar.CookieHeader(Http("127.0.0.1")), "n=127.0.0.1");
}

TEST(CookieJar, SlotsSetAndReadAtOnce) {
    TCookieJar jar;
    constexpr int Threads = 4;
    constexpr int PerThread = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&jar, t] {
            const std::string host = "slot" + std::to_string(t) + ".example.com";
            for (int i = 0; i < PerThread; ++i) {
                EXPECT_EQ(jar.SetCookie(Http(host), "c" + std::to_string(i) + "=1"), "");
                EXPECT_NE(jar.CookieHeader(Http(host)), "");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(jar.Cookies().size(), static_cast<size_t>(Threads * PerThread));
}

} // namespace
