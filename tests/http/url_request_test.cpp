// Taking URLs apart and composing requests, as plain functions over values.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/address.h"
#include "http/redirects.h"
#include "http/url_request.h"
#include "platform/exceptions.h"
#include "platform/outcome.h"

namespace {

struct TUrlCase {
    std::string Url;
    std::string Scheme, Host;
    int32_t Port;
    std::string Path, UrlAfter;
    bool Secure = false;
};

TUrlParts Parsed(const std::string& url) {
    TUrlParts parts;
    parts.URL = url;
    TakeUrlApart(parts);
    return parts;
}

TEST(TakeUrlApart, TakesUrlsApart) {
    const std::string longPath = "/" + std::string(300, 'p');
    const std::vector<TUrlCase> cases = {
        {"http://127.0.0.5/a/b.zip", "http", "127.0.0.5", 80, "/a/b.zip",
         "http://127.0.0.5/a/b.zip"},
        {"http://127.0.0.5:8080/a/b.zip", "http", "127.0.0.5", 8080, "/a/b.zip",
         "http://127.0.0.5:8080/a/b.zip"},
        {"http://127.0.0.5", "http", "127.0.0.5", 80, "/", "http://127.0.0.5/"},
        {"http://127.0.0.5/", "http", "127.0.0.5", 80, "/", "http://127.0.0.5/"},
        // No scheme: always http, whatever came before.
        {"127.0.0.5/file", "http", "127.0.0.5", 80, "/file", "127.0.0.5/file"},
        {"127.0.0.5", "http", "127.0.0.5", 80, "/", "127.0.0.5/"},
        {"127.0.0.5:81/x", "http", "127.0.0.5", 81, "/x", "127.0.0.5:81/x"},
        {"gopher://127.0.0.5/x", "gopher", "127.0.0.5", 70, "/x", "gopher://127.0.0.5/x"},
        {"FTP://127.0.0.5/x", "ftp", "127.0.0.5", 21, "/x", "FTP://127.0.0.5/x"},
        {"ftp://127.0.0.5:2121/x", "ftp", "127.0.0.5", 2121, "/x", "ftp://127.0.0.5:2121/x"},
        {"HTTP://LocalHost/X", "http", "LocalHost", 80, "/X", "HTTP://LocalHost/X"},
        {"http://127.0.0.5" + longPath, "http", "127.0.0.5", 80, longPath,
         "http://127.0.0.5" + longPath},
        {"https://127.0.0.5/x", "https", "127.0.0.5", 443, "/x", "https://127.0.0.5/x", true},
        {"HTTPS://127.0.0.5:8443", "https", "127.0.0.5", 8443, "/", "HTTPS://127.0.0.5:8443/",
         true},
        {"http://127.0.0.5:65535/", "http", "127.0.0.5", 65535, "/", "http://127.0.0.5:65535/"},
        // The query goes, the fragment stays at home; a ":" or "@" after the host is no port.
        {"http://h.test?x=1", "http", "h.test", 80, "/?x=1", "http://h.test?x=1"},
        {"http://h.test/a?b#c", "http", "h.test", 80, "/a?b", "http://h.test/a?b#c"},
        {"http://h.test#top", "http", "h.test", 80, "/", "http://h.test#top"},
        {"http://h.test/a:b@c?d:e", "http", "h.test", 80, "/a:b@c?d:e", "http://h.test/a:b@c?d:e"},
        // Bytes that may not stand in a request line go as %XX; a "%" stays as it is.
        {"http://h.test/a b\t\"c\"\x7f\xe9%20.zip", "http", "h.test", 80,
         "/a%20b%09%22c%22%7F%E9%20.zip", "http://h.test/a b\t\"c\"\x7f\xe9%20.zip"},
        // IPv6 addresses in their brackets, which the host itself goes without.
        {"http://[::1]:8080/file", "http", "::1", 8080, "/file", "http://[::1]:8080/file"},
        {"http://[::1]/file", "http", "::1", 80, "/file", "http://[::1]/file"},
        {"[fd00::1:2]", "http", "fd00::1:2", 80, "/", "[fd00::1:2]/"},
        {"https://[::ffff:127.0.0.1]:8443/x", "https", "::ffff:127.0.0.1", 8443, "/x",
         "https://[::ffff:127.0.0.1]:8443/x", true},
    };
    for (const auto& c : cases) {
        const TUrlParts parts = Parsed(c.Url);
        EXPECT_EQ(parts.Scheme, c.Scheme) << c.Url;
        EXPECT_EQ(parts.Host, c.Host) << c.Url;
        EXPECT_EQ(parts.Port, c.Port) << c.Url;
        EXPECT_EQ(parts.Path, c.Path) << c.Url;
        EXPECT_EQ(parts.URL, c.UrlAfter) << c.Url;
        EXPECT_EQ(parts.Secure, c.Secure) << c.Url;
        EXPECT_FALSE(parts.HasCredentials) << c.Url;
    }
}

TEST(TakeUrlApart, CredentialsBeforeTheHost) {
    struct TCase {
        std::string Url, User, Password, Host;
        int32_t Port;
    };
    for (const auto& c : std::vector<TCase>{
             {"http://user:pass@127.0.0.5:8080/file", "user", "pass", "127.0.0.5", 8080},
             {"user:pass@127.0.0.5/file", "user", "pass", "127.0.0.5", 80},
             {"http://us%40er:p%3Ass@word@h.test/", "us@er", "p:ss@word", "h.test", 80},
             {"http://user@[::1]:81/", "user", "", "::1", 81},
             {"http://:secret@h.test/", "", "secret", "h.test", 80},
         }) {
        const TUrlParts parts = Parsed(c.Url);
        EXPECT_TRUE(parts.HasCredentials) << c.Url;
        EXPECT_EQ(parts.User, c.User) << c.Url;
        EXPECT_EQ(parts.Password, c.Password) << c.Url;
        EXPECT_EQ(parts.Host, c.Host) << c.Url;
        EXPECT_EQ(parts.Port, c.Port) << c.Url;
    }
}

TEST(TakeUrlApart, RefusesWhatCannotBeFetched) {
    struct TCase {
        std::string Url;
        std::string Message;
    };
    const std::vector<TCase> cases = {
        {"", "Empty URL"},
        {"http://127.0.0.5:abc/x", "'abc' is not a valid integer value"},
        {"http://127.0.0.5:/x", "'' is not a valid integer value"},
        // 65536 + P would reach port P.
        {"http://127.0.0.5:65616/x", "Port 65616 is out of range (1 to 65535)"},
        {"http://127.0.0.5:0/x", "Port 0 is out of range (1 to 65535)"},
        {"http://127.0.0.5:-80/x", "Port -80 is out of range (1 to 65535)"},
        {std::string("http://127.0.0.5/victim\0.zip", 27), "The address holds a NUL byte"},
        {"/file", "The address names no host"},
        {"http:///file", "The address names no host"},
        {"http://user:pass@/file", "The address names no host"},
        {"just some words", "Invalid host name: just some words"},
        {"http://[::1/x", "Malformed IPv6 address: [::1"},
        {"http://[zz::1]/x", "Malformed IPv6 address: [zz::1]"},
        {"http://[::1]x/", "Malformed IPv6 address: [::1]x"},
        {"http://[localhost]/", "Malformed IPv6 address: [localhost]"},
        {"http://[fe80::1%25eth0]:8080/x", "IPv6 zone ids are not supported: [fe80::1%25eth0]"},
        {"http://::1/x", "An IPv6 address must be written in brackets: ::1"},
        {"http://fd00::1:8080/x", "An IPv6 address must be written in brackets: fd00::1:8080"},
    };
    for (const auto& c : cases) {
        try {
            Parsed(c.Url);
            ADD_FAILURE() << "no exception for " << c.Url;
        } catch (const platform::Exception& error) {
            EXPECT_EQ(error.message(), c.Message) << c.Url;
        }
    }
    EXPECT_THROW(Parsed("http://127.0.0.5:abc/x"), platform::EConvertError);
}

TEST(TakeUrlApart, PasswordsAreHiddenWhereAddressesAreShownOrKept) {
    struct TCase {
        std::string Url, Shown, Kept;
    };
    for (const auto& c : std::vector<TCase>{
             {"http://user:pass@h.test:8080/f?a=b@c", "http://user:***@h.test:8080/f?a=b@c",
              "http://user@h.test:8080/f?a=b@c"},
             {"user:p@ss@h.test/f", "user:***@h.test/f", "user@h.test/f"},
             {"user:pw@127.0.0.1:3128", "user:***@127.0.0.1:3128", "user@127.0.0.1:3128"},
             {"https://user@h.test/f", "https://user@h.test/f", "https://user@h.test/f"},
             {"http://h.test/a:b@c", "http://h.test/a:b@c", "http://h.test/a:b@c"},
             {"http://h.test", "http://h.test", "http://h.test"},
         }) {
        EXPECT_EQ(RedactedAddress(c.Url), c.Shown) << c.Url;
        EXPECT_EQ(AddressWithoutPassword(c.Url), c.Kept) << c.Url;
    }
}

// What a page links to is resolved against where its redirects led; the credentials typed
// with the page's address go along only to the server they were typed for.
TEST(DocumentAddress, WhereTheRedirectsLedWithTheCredentialsOfTheSameServer) {
    struct TCase {
        std::string Requested, RedirectedTo, Document;
    };
    for (const auto& c : std::vector<TCase>{
             {"http://h.test/dir", "", "http://h.test/dir"},
             {"http://h.test/dir", "http://h.test/dir/", "http://h.test/dir/"},
             {"http://u:p%40w@h.test/dir", "http://h.test/dir/", "http://u:p%40w@h.test/dir/"},
             {"u@H.test:8080/d", "http://h.test:8080/d/", "http://u@h.test:8080/d/"},
             {"http://u:p@h.test/dir", "http://other.test/dir/", "http://other.test/dir/"},
             {"http://u:p@h.test/dir", "http://h.test:81/dir/", "http://h.test:81/dir/"},
             {"https://u:p@h.test:8443/d", "http://h.test:8443/d/", "http://h.test:8443/d/"},
             {"http://u:p@h.test:8443/d", "https://h.test:8443/d/", "https://u:p@h.test:8443/d/"},
             {"http://u:p@h.test/d", "http://x:y@h.test/d/", "http://x:y@h.test/d/"},
         }) {
        EXPECT_EQ(DocumentAddress(c.Requested, c.RedirectedTo), c.Document)
            << c.Requested << " -> " << c.RedirectedTo;
    }
}

TRequestInput GetOf(const std::string& url) {
    TRequestInput input;
    input.Url = Parsed(url);
    return input;
}

std::vector<std::string> Lines(const TRequestInput& input) {
    TExStringList list;
    list.Add("left over from before");
    BuildRequestLines(input, list);
    return list.Items();
}

const std::string Accept1 = "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff";
const std::string Accept2 =
    "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript";
const std::string FormType = "Content-type: application/x-www-form-urlencoded";

TEST(BuildRequest, PlainGetAndProxyForm) {
    EXPECT_EQ(Lines(GetOf("http://127.0.0.5/dir/file.zip")),
              (std::vector<std::string>{"GET /dir/file.zip HTTP/1.1", "Host: 127.0.0.5", Accept1,
                                        Accept2, FormType}));
    TRequestInput proxied = GetOf("http://127.0.0.5/dir/file.zip");
    proxied.Proxy = "127.0.0.7";
    EXPECT_EQ(Lines(proxied),
              (std::vector<std::string>{"GET http://127.0.0.5/dir/file.zip HTTP/1.1",
                                        "Host: 127.0.0.5", Accept1, Accept2, FormType}));
}

// A value with a line break in it never reaches the wire, wherever it came from: the entry
// fails as one that cannot be fetched, naming the line.
TEST(BuildRequest, ALineBreakInAnyValueIsRefused) {
    const struct {
        const char* Name;
        std::function<void(TRequestInput&)> Set;
        std::string Why;
    } cases[] = {
        {"referer", [](TRequestInput& in) { in.Info.Referer = "http://127.0.0.5/\r\nX-Evil: 1"; },
         "The request's Referer line would hold a line break"},
        {"user agent", [](TRequestInput& in) { in.Info.LocalProgram = "agent\nX-Evil: 1"; },
         "The request's User-Agent line would hold a line break"},
        {"mail address",
         [](TRequestInput& in) { in.Info.LocalMailAddress = std::string("a\0b", 3); },
         "The request's From line would hold a line break"},
        {"path", [](TRequestInput& in) { in.Url.Path = "/a\r\nX-Evil: 1"; },
         "The address holds a line break"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRequestInput input = GetOf("http://127.0.0.5/dir/file.zip");
        c.Set(input);
        TExStringList list;
        try {
            BuildRequestLines(input, list);
            ADD_FAILURE() << "sent";
        } catch (const platform::EFailure& failure) {
            EXPECT_EQ(failure.Kind(), platform::TFailureKind::BadAddress);
            EXPECT_EQ(std::string(failure.what()), c.Why);
        }
    }
}

// The Host line names the port whenever it is not the scheme's own, and an IPv6 address in its
// brackets; through a proxy the address goes out without credentials and fragment.
TEST(BuildRequest, RequestLineAndHostLine) {
    struct TCase {
        std::string Url;
        bool Proxied;
        std::string First, Host;
    };
    for (const auto& c : std::vector<TCase>{
             {"http://127.0.0.5:8080/a", false, "GET /a HTTP/1.1", "Host: 127.0.0.5:8080"},
             {"http://127.0.0.5:80/a", false, "GET /a HTTP/1.1", "Host: 127.0.0.5"},
             {"https://h.test:443/a", false, "GET /a HTTP/1.1", "Host: h.test"},
             {"https://h.test:80/a", false, "GET /a HTTP/1.1", "Host: h.test:80"},
             {"http://[::1]/a b#frag", false, "GET /a%20b HTTP/1.1", "Host: [::1]"},
             {"http://[::1]:8080/a", true, "GET http://[::1]:8080/a HTTP/1.1", "Host: [::1]:8080"},
             {"HTTP://user:pass@H.test:81/a?q#frag", true, "GET http://H.test:81/a?q HTTP/1.1",
              "Host: H.test:81"},
             {"gopher://127.0.0.4/menu", true, "GET gopher://127.0.0.4/menu HTTP/1.1",
              "Host: 127.0.0.4"},
         }) {
        TRequestInput input = GetOf(c.Url);
        if (c.Proxied) input.Proxy = "127.0.0.7";
        const std::vector<std::string> lines = Lines(input);
        EXPECT_EQ(lines[0], c.First) << c.Url;
        EXPECT_EQ(lines[1], c.Host) << c.Url;
    }
}

TEST(BuildRequest, OptionalLinesInTheirOrder) {
    TRequestInput input = GetOf("http://127.0.0.5/");
    input.Info.LocalProgram = "Quillbatch";
    input.Info.LocalMailAddress = "me@127.0.0.1";
    input.Info.Cookie = "id=7";
    input.Info.Referer = "http://127.0.0.5/index.html";
    input.Info.UserId = "user";
    input.Info.Password = "secret";
    EXPECT_EQ(Lines(input),
              (std::vector<std::string>{"GET / HTTP/1.1", "Host: 127.0.0.5", Accept1, Accept2,
                                        "User-Agent: Quillbatch", "From: me@127.0.0.1",
                                        "Cookie: id=7", "Referer: http://127.0.0.5/index.html",
                                        "Authorization: Basic dXNlcjpzZWNyZXQ=", FormType}));

    input.Info.Password.clear();
    for (const auto& line : Lines(input)) EXPECT_NE(line.rfind("Authorization", 0), 0u) << line;
    input.Info.Password = "secret";
    input.SendCredentials = false;
    for (const auto& line : Lines(input)) EXPECT_NE(line.rfind("Authorization", 0), 0u) << line;
}

TEST(BuildRequest, TakenCookieGoesOnlyToItsHost) {
    TRequestInput input = GetOf("http://LOCALHOST/");
    input.Info.Cookie = "s=1";
    input.TakenCookie = "s=1";
    input.TakenCookieHost = "localhost";
    EXPECT_EQ(Lines(input)[4], "Cookie: s=1");
    input.Url.Host = "127.0.0.2";
    EXPECT_EQ(Lines(input)[4], FormType);
    // Taken from an https answer, it never goes back over plain http, not even to its host.
    input.Url.Host = "localhost";
    input.TakenCookieSecure = true;
    EXPECT_EQ(Lines(input)[4], FormType);
    input.Url.Secure = true;
    EXPECT_EQ(Lines(input)[4], "Cookie: s=1");
    // A cookie the user set himself goes everywhere.
    input.Info.Cookie = "mine=2";
    EXPECT_EQ(Lines(input)[4], "Cookie: mine=2");
}

TEST(BuildRequest, VerbsBodiesAndLengths) {
    struct TCase {
        CmdType Cmd;
        std::string First;
        std::string Extra; // the line after Content-type, "" for none
        bool HasLength;
    };
    const std::vector<TCase> cases = {
        {CmdGet, "GET /p HTTP/1.1", "", false},
        {CmdOptions, "OPTIONS /p HTTP/1.1", "", false},
        {CmdHead, "HEAD /p HTTP/1.1", "", false},
        {CmdPost, "POST /p HTTP/1.1", "", true},
        {CmdPut, "PUT /p HTTP/1.1", "", true},
        {CmdPatch, "PATCH /p HTTP/1.1", "", true},
        {CmdCopy, "COPY /p HTTP/1.1", "URI-header: /target", false},
        {CmdMove, "MOVE /p HTTP/1.1", "URI-header: /target", false},
        {CmdDelete, "DELETE /p HTTP/1.1", "", false},
        {CmdLink, "LINK /p HTTP/1.1", "Link: /target", true},
        {CmdUnlink, "UNLINK /p HTTP/1.1", "Link: /target", true},
        {CmdTrace, "TRACE /p HTTP/1.1", "", true},
        {CmdBodyOnly, "POST /p HTTP/1.1", "", true},
    };
    for (const auto& c : cases) {
        TRequestInput input = GetOf("http://127.0.0.5/p");
        input.Cmd = c.Cmd;
        input.LinkValue = "/target";
        input.SendData = c.Cmd == CmdLink || c.Cmd == CmdUnlink ? "Send.dat" : "a+b%26c";
        std::vector<std::string> expected{c.First, "Host: 127.0.0.5", Accept1, Accept2, FormType};
        if (!c.Extra.empty()) expected.push_back(c.Extra);
        if (c.HasLength) {
            const bool withBody = c.Cmd != CmdLink && c.Cmd != CmdUnlink;
            expected.push_back(withBody ? "Content-Length: 7" : "Content-Length: 0");
            EXPECT_EQ(SendsBody(c.Cmd), withBody) << c.First;
        } else {
            EXPECT_FALSE(SendsBody(c.Cmd)) << c.First;
        }
        EXPECT_EQ(Lines(input), expected) << c.First;
    }
}

TEST(BuildRequest, LengthOfABodyFile) {
    const auto file = std::filesystem::temp_directory_path() / "qb_http_body_length.bin";
    platform::WriteFileBytes(file.string(), std::string(12345, 'b'));
    TRequestInput input = GetOf("http://127.0.0.5/p");
    input.Cmd = CmdPut;
    input.OutputFileMode = true;
    input.SendData = file.string();
    EXPECT_EQ(Lines(input).back(), "Content-Length: 12345");
    std::filesystem::remove(file);
    EXPECT_THROW(Lines(input), platform::EFOpenError);
}

// With the run's cookie jar the Cookie line is the jar's, under its rules, the cookie of a
// redirect among them; without one, only that cookie's own server gets it back.
TEST(BuildRequest, TheCookieLineComesFromTheJar) {
    auto jar = std::make_shared<TCookieJar>();
    ASSERT_EQ(jar->SetCookie({false, "127.0.0.5", "/"}, "sid=1; Path=/members"), "");
    ASSERT_EQ(jar->SetCookie({false, "127.0.0.5", "/"}, "lang=en"), "");
    ASSERT_EQ(jar->SetCookie({true, "127.0.0.5", "/"}, "key=9; Secure"), "");
    const struct {
        const char* Url;
        const char* Given;      // Info.Cookie
        bool TakenFromRedirect; // Given is the cookie a redirect of 127.0.0.5 set
        const char* Line;       // "" for none
    } cases[] = {
        {"http://127.0.0.5/members/a.jpg?x=1", "", false, "sid=1; lang=en"},
        {"http://127.0.0.5/other", "", false, "lang=en"},
        {"https://127.0.0.5/members/", "", false, "sid=1; lang=en; key=9"},
        {"http://127.0.0.6/members/", "", false, ""},
        // The redirect's cookie is in the jar already when the jar would send it.
        {"http://127.0.0.5/other", "sid=1; Path=/members", true, "lang=en"},
        {"http://127.0.0.6/", "sid=1; Path=/members", true, ""},
        // A cookie the user set goes on with the jar's.
        {"http://127.0.0.5/other", "mine=2", false, "lang=en; mine=2"},
    };
    for (const auto& c : cases) {
        TRequestInput input = GetOf(c.Url);
        input.Jar = jar;
        input.Info.Cookie = c.Given;
        if (c.TakenFromRedirect) {
            input.TakenCookie = c.Given;
            input.TakenCookieHost = "127.0.0.5";
        }
        EXPECT_EQ(CookieLineValue(input), c.Line) << c.Url << " " << c.Given;
    }
}

TEST(BuildRequest, TheRefererTellsThePageAndNothingMore) {
    const struct {
        const char* Referer;
        bool ToSecure;
        const char* Line; // "" for none
    } cases[] = {
        {"http://127.0.0.5/gallery/index.html", false, "http://127.0.0.5/gallery/index.html"},
        {"http://user:pa@ss@127.0.0.5:81/g?p=2#photo", false, "http://127.0.0.5:81/g?p=2"},
        {"https://u@h.test/page", true, "https://h.test/page"},
        // An address that names no user keeps an "@" in its path.
        {"http://h.test/@home/x", false, "http://h.test/@home/x"},
        {"http://h.test/page", true, "http://h.test/page"},
        {"HTTPS://h.test/page", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RefererValue(c.Referer, c.ToSecure), c.Line) << c.Referer << " " << c.ToSecure;
}

// The user's lines come after the client's own; one of the same name replaces them all where
// the first stood, an empty one leaves them out, and a line the client owns never goes,
// whoever filled the input.
TEST(BuildRequest, TheUsersOwnLines) {
    TRequestInput input = GetOf("http://127.0.0.5/");
    input.Info.LocalProgram = "Quillbatch/1.0";
    input.Info.UserHeaders = {{"X-Gallery", "night run"},
                              {"user-agent", "Viewer/2"},
                              {"Accept", ""},
                              {"Host", "evil.example"},
                              {"X-Split", "a\r\nHost: evil.example"}};
    EXPECT_EQ(Lines(input),
              (std::vector<std::string>{"GET / HTTP/1.1", "Host: 127.0.0.5", "user-agent: Viewer/2",
                                        FormType, "X-Gallery: night run"}));
    input.Info.UserHeaders = {{"Accept", "image/*"}};
    EXPECT_EQ(Lines(input),
              (std::vector<std::string>{"GET / HTTP/1.1", "Host: 127.0.0.5", "Accept: image/*",
                                        "User-Agent: Quillbatch/1.0", FormType}));
}

// A login for the user an address names goes with it; one for another user does not.
TEST(BuildRequest, AnAddressWithItsUserAloneTakesThatUsersPassword) {
    for (const auto& [user, sent] :
         {std::pair{"ann", true}, std::pair{"bob", false}, std::pair{"", false}}) {
        TRequestInput input = GetOf("http://ann@127.0.0.5/");
        input.Info.UserId = user;
        input.Info.Password = "secret";
        TCallCredentials().Apply(true, input.Url, input);
        const std::vector<std::string> lines = Lines(input);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Authorization: Basic YW5uOnNlY3JldA=="),
                  sent ? 1 : 0)
            << user;
    }
}

} // namespace
