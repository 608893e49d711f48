// The exact bytes of requests, as a scripted loopback peer receives them.
#include <gtest/gtest.h>

#include <map>

#include "http/url_request.h"
#include "platform/sysutils.h"
#include "sock/sock_errors.h"
#include "tests/http/client_fixture.h"
#include "tests/support/files.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/scripted_peer.h"

using namespace qbtest;

namespace {

const TConn Ok = {ExpectRequest, Send("HTTP/1.0 200 OK\r\n\r\n"), Close};

using RequestBytes = ClientTest;

// The Host line of a request to the peer: its port is never the default one.
std::string HostOf(const TScriptedPeer& peer, const std::string& host = "127.0.0.1") {
    return "Host: " + host + ":" + std::to_string(peer.Port()) + "\r\n";
}

TEST_F(RequestBytes, PlainGetIsFiveLinesAndABlankLine) {
    TScriptedPeer peer({Ok});
    Client->Get(peer.Url("/dir/file.zip"));
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Received(0),
              "GET /dir/file.zip HTTP/1.1\r\n" + HostOf(peer) + FixedLines + FormTypeLine + "\r\n");
}

// Through a proxy the whole address goes out (never its credentials or fragment), and the proxy
// is asked to close once it has answered. Nothing listens at the addresses themselves (an IPv6
// one among them): every connection must go to the proxy.
TEST_F(RequestBytes, ThroughAProxyTheFullUrlGoesOut) {
    TScriptedPeer proxy({Ok, Ok});
    Client->Proxy = "127.0.0.1";
    Client->ProxyPort = proxy.Port();
    Client->Get("http://127.0.0.3:9/dir/file.zip");
    Client->Get("http://user:pass@[::1]:8080/a b.zip#part");
    ASSERT_TRUE(proxy.Wait());
    EXPECT_EQ(proxy.Received(0), "GET http://127.0.0.3:9/dir/file.zip HTTP/1.1\r\n"
                                 "Host: 127.0.0.3:9\r\n" +
                                     FixedLines + FormTypeLine + "\r\n");
    EXPECT_EQ(proxy.Received(1), "GET http://[::1]:8080/a%20b.zip HTTP/1.1\r\n"
                                 "Host: [::1]:8080\r\n" +
                                     FixedLines + "Authorization: Basic dXNlcjpwYXNz\r\n" +
                                     FormTypeLine + "\r\n");
    // The socket layer is handed the address itself, without its brackets.
    EXPECT_EQ(Client->Host, "::1");
}

TEST_F(RequestBytes, LongPathIsSentWholeDirectlyAndThroughAProxy) {
    const std::string path = "/" + std::string(299, 'p');
    TScriptedPeer peer({Ok, Ok});
    Client->Get(peer.Url(path));
    Client->Proxy = "127.0.0.1";
    Client->ProxyPort = peer.Port();
    Client->Get(peer.Url(path));
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Received(0).substr(0, peer.Received(0).find("\r\n")),
              "GET " + path + " HTTP/1.1");
    EXPECT_EQ(peer.Received(1).substr(0, peer.Received(1).find("\r\n")),
              "GET " + peer.Url(path) + " HTTP/1.1");
}

TEST_F(RequestBytes, OptionalHeaderLines) {
    TScriptedPeer peer({Ok});
    Client->HeaderInfo.LocalProgram = "Quillbatch/1.0";
    Client->HeaderInfo.LocalMailAddress = "user@127.0.0.1";
    Client->HeaderInfo.Cookie = "session=abc";
    Client->HeaderInfo.Referer = "http://127.0.0.1/";
    Client->HeaderInfo.UserId = "Aladdin";
    Client->HeaderInfo.Password = "open sesame";
    Client->Get(peer.Url("/x", "localhost"));
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Received(0), "GET /x HTTP/1.1\r\n" + HostOf(peer, "localhost") + FixedLines +
                                    "User-Agent: Quillbatch/1.0\r\n"
                                    "From: user@127.0.0.1\r\n"
                                    "Cookie: session=abc\r\n"
                                    "Referer: http://127.0.0.1/\r\n"
                                    "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n" +
                                    FormTypeLine + "\r\n");
}

TEST_F(RequestBytes, PostFormEncodesItsData) {
    TScriptedPeer peer({{ExpectRequest, ExpectBytes(7), Send("HTTP/1.0 200 OK\r\n\r\n"), Close}});
    Client->Post(peer.Url("/form"), "a b&c");
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Received(0), "POST /form HTTP/1.1\r\n" + HostOf(peer) + FixedLines +
                                    FormTypeLine +
                                    "Content-Length: 7\r\n"
                                    "\r\n"
                                    "a+b%26c");
    EXPECT_EQ(Client->CurrentCmd, CmdPost);
}

TEST_F(RequestBytes, BodyFromAFileInOutputFileMode) {
    const std::string body = RandomBytes(100000, 7);
    platform::WriteFileBytes(PathIn("send.bin"), body);
    TScriptedPeer peer(
        {{ExpectRequest, ExpectBytes(body.size()), Send("HTTP/1.0 201 Created\r\n\r\n"), Close}});
    Client->OutputFileMode = true;
    Client->Header = PathIn("head.txt");
    int packets = 0;
    Client->OnPacketSent = [&packets](platform::TComponent*) { ++packets; };
    Client->Put(peer.Url("/up"), PathIn("send.bin"));
    ASSERT_TRUE(peer.Wait());
    const std::string head = "PUT /up HTTP/1.1\r\n" + HostOf(peer) + FixedLines + FormTypeLine +
                             "Content-Length: 100000\r\n\r\n";
    EXPECT_EQ(peer.Received(0), head + body);
    EXPECT_GE(packets, 1);
}

TEST_F(RequestBytes, TextBodyLongerThanOneWriteGoesOutWhole) {
    std::string body = RandomBytes(150000, 3);
    body[10] = '\0'; // a zero byte must not end the body either
    TScriptedPeer peer(
        {{ExpectRequest, ExpectBytes(body.size()), Send("HTTP/1.0 200 OK\r\n\r\n"), Close}});
    Client->Put(peer.Url("/up"), body);
    ASSERT_TRUE(peer.Wait());
    const std::string received = peer.Received(0);
    const auto bodyStart = received.find("\r\n\r\n") + 4;
    EXPECT_NE(received.find("Content-Length: 150000\r\n"), std::string::npos);
    EXPECT_EQ(received.substr(bodyStart), body);
}

TEST_F(RequestBytes, KindsWithoutABodySendNone) {
    TScriptedPeer peer({Ok, Ok, Ok});
    Client->Link(peer.Url("/a"), "<http://127.0.0.1/b>");
    Client->Copy(peer.Url("/a"), "/c");
    Client->BodyOnly(peer.Url("/a"), "raw");
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Received(0), "LINK /a HTTP/1.1\r\n" + HostOf(peer) + FixedLines + FormTypeLine +
                                    "Link: <http://127.0.0.1/b>\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(peer.Received(1), "COPY /a HTTP/1.1\r\n" + HostOf(peer) + FixedLines + FormTypeLine +
                                    "URI-header: /c\r\n\r\n");
    // The raw body follows its header once the peer reads on; the request line is POST's.
    EXPECT_EQ(peer.Received(2).rfind("POST /a HTTP/1.1\r\n", 0), 0u);
}

// Each call reads its address afresh: one without a scheme is an http address, whatever the
// call before went to, and one without a host is refused.
TEST_F(RequestBytes, UrlForms) {
    TScriptedPeer peer({Ok, Ok, Ok});
    TRefusedPort secure;
    const std::string port = std::to_string(peer.Port());
    Client->Get(peer.Url("", "localhost")); // no path at all
    EXPECT_EQ(Client->URL, peer.Url("/", "localhost"));
    EXPECT_THROW(Client->Get(secure.Url("/x").replace(0, 4, "https")), ESockError);
    Client->Get("LOCALHOST:" + port + "/third"); // no scheme, after an https address
    Client->Get("user:pass@localhost:" + port + "/fourth");
    try {
        Client->Get("/second"); // path only
        ADD_FAILURE() << "a path alone was fetched";
    } catch (const platform::Exception& error) {
        EXPECT_EQ(error.message(), "The address names no host");
    }
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Received(0).rfind("GET / HTTP/1.1\r\n" + HostOf(peer, "localhost"), 0), 0u);
    EXPECT_EQ(peer.Received(1).rfind("GET /third HTTP/1.1\r\n" + HostOf(peer, "LOCALHOST"), 0), 0u);
    EXPECT_NE(peer.Received(2).find("\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"),
              std::string::npos);
}

// The proxy is decided for every exchange: a host that no_proxy sends direct may redirect to
// one that goes through the proxy, and a proxy that cannot be used stops the call before it
// connects anywhere.
TEST_F(RequestBytes, ProxyIsDecidedAgainAfterARedirect) {
    TScriptedPeer proxy({Ok});
    TScriptedPeer direct(
        {{ExpectRequest, Send("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.5:9/b\r\n\r\n"),
          Close}});
    std::map<std::string, std::string> environment = {
        {"http_proxy", "127.0.0.1:" + std::to_string(proxy.Port())}, {"no_proxy", "127.0.0.1"}};
    Client->ChooseProxy = [&environment](const TUrlParts& target) {
        return ProxyFor(target, "", [&environment](const char* name) -> const char* {
            const auto found = environment.find(name);
            return found == environment.end() ? nullptr : found->second.c_str();
        });
    };
    Client->Get(direct.Url("/a"));
    ASSERT_TRUE(proxy.Wait());
    EXPECT_EQ(direct.Received(0).rfind("GET /a HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(proxy.Received(0).rfind("GET http://127.0.0.5:9/b HTTP/1.1\r\n", 0), 0u);
    EXPECT_TRUE(Client->LastOutcome.Ok()) << Client->LastOutcome.Reason;

    environment = {{"http_proxy", "socks5h://127.0.0.1:1080"}};
    try {
        Client->Get(direct.Url("/c"));
        ADD_FAILURE() << "went direct around the proxy";
    } catch (const platform::Exception& error) {
        EXPECT_EQ(error.message(),
                  "http_proxy: \"socks5h://127.0.0.1:1080\" is not an http:// proxy");
    }
    EXPECT_EQ(direct.Accepted(), 1u);
}

// A proxy's login goes to that proxy alone: not to a host that no_proxy sends direct, not to the
// proxy of another scheme after a redirect, and the tunnel's CONNECT carries its own proxy's.
TEST_F(RequestBytes, ProxyLoginGoesToItsProxyOnly) {
    TScriptedPeer secureProxy(
        {{ExpectRequest, Send("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n"), Close}});
    TScriptedPeer direct(
        {{ExpectRequest, Send("HTTP/1.0 302 Found\r\nLocation: https://127.0.0.6:9/c\r\n\r\n"),
          Close}});
    TScriptedPeer plainProxy(
        {{ExpectRequest, Send("HTTP/1.0 302 Found\r\nLocation: " + direct.Url("/b") + "\r\n\r\n"),
          Close}});
    const std::map<std::string, std::string> environment = {
        {"http_proxy", "http://user:p%23w@127.0.0.1:" + std::to_string(plainProxy.Port())},
        {"https_proxy", "other:pw2@127.0.0.1:" + std::to_string(secureProxy.Port())},
        {"no_proxy", "127.0.0.1"}};
    Client->ChooseProxy = [&environment](const TUrlParts& target) {
        return ProxyFor(target, "", [&environment](const char* name) -> const char* {
            const auto found = environment.find(name);
            return found == environment.end() ? nullptr : found->second.c_str();
        });
    };
    try {
        Client->Get("http://127.0.0.5:9/a");
        ADD_FAILURE() << "the tunnel was refused";
    } catch (const ESockError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Proxy refused the tunnel: HTTP/1.0 407 Proxy "
                  "Authentication Required (the proxy refused the login)");
    }
    ASSERT_TRUE(secureProxy.Wait());
    EXPECT_EQ(plainProxy.Received(0).rfind("GET http://127.0.0.5:9/a HTTP/1.1\r\n"
                                           "Host: 127.0.0.5:9\r\n"
                                           "Proxy-Authorization: Basic dXNlcjpwI3c=\r\n",
                                           0),
              0u)
        << plainProxy.Received(0);
    EXPECT_EQ(direct.Received(0).find("Proxy-Authorization"), std::string::npos)
        << direct.Received(0);
    EXPECT_EQ(secureProxy.Received(0), "CONNECT 127.0.0.6:9 HTTP/1.0\r\nHost: 127.0.0.6:9\r\n"
                                       "Proxy-Authorization: Basic b3RoZXI6cHcy\r\n\r\n");
}

// The credentials of an address go to its host and port, and to no server a redirect names.
TEST_F(RequestBytes, CredentialsInTheAddressGoToItsServerOnly) {
    TScriptedPeer other({Ok});
    TScriptedPeer peer(
        {{ExpectRequest, Send("HTTP/1.0 302 Found\r\nLocation: /same\r\n\r\n"), Close},
         {ExpectRequest,
          Send("HTTP/1.0 302 Found\r\nLocation: " + other.Url("/other") + "\r\n\r\n"), Close}});
    Client->Get("http://us%3Aer:p%40ss@127.0.0.1:" + std::to_string(peer.Port()) + "/first");
    ASSERT_TRUE(other.Wait());
    const std::string credentials = "Authorization: Basic " + BasicCredentials("us:er", "p@ss");
    EXPECT_NE(peer.Received(0).find(credentials), std::string::npos) << peer.Received(0);
    EXPECT_NE(peer.Received(1).find(credentials), std::string::npos) << peer.Received(1);
    EXPECT_EQ(other.Received(0).find("Authorization"), std::string::npos) << other.Received(0);
}

TEST_F(RequestBytes, GopherAndFtpPortsThroughAProxy) {
    TScriptedPeer proxy({Ok, Ok});
    Client->Proxy = "127.0.0.1";
    Client->ProxyPort = proxy.Port();
    Client->Get("gopher://127.0.0.4/menu");
    EXPECT_EQ(Client->Port, 70);
    Client->Get("FTP://127.0.0.4/pub");
    EXPECT_EQ(Client->Port, 21);
    ASSERT_TRUE(proxy.Wait());
    EXPECT_EQ(proxy.Received(0).rfind("GET gopher://127.0.0.4/menu HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(proxy.Received(1).rfind("GET ftp://127.0.0.4/pub HTTP/1.1\r\n", 0), 0u);
}

TEST_F(RequestBytes, RejectedUrlsMakeNoConnection) {
    TScriptedPeer peer({Ok});
    RecordEvents();
    struct TCase {
        std::string Url, Message;
    };
    for (const TCase& c : std::vector<TCase>{
             {"", "Empty URL"},
             {"http://127.0.0.1:port/", "'port' is not a valid integer value"},
             {"http://127.0.0.1:65616/", "Port 65616 is out of range (1 to 65535)"},
             {"http://[::1/", "Malformed IPv6 address: [::1"},
         }) {
        try {
            Client->Get(c.Url);
            ADD_FAILURE() << c.Url;
        } catch (const platform::Exception& error) {
            EXPECT_EQ(std::string(error.what()), c.Message);
        }
    }
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(peer.Accepted(), 0u);
}

} // namespace

namespace {

// Every answer's cookies go into the run's jar, a redirect's as well as a page's, and each
// request takes those of its own host and path: "localhost" is another host than 127.0.0.1,
// even on the same server.
TEST_F(RequestBytes, TheJarTakesEveryAnswersCookiesAndGivesEachHostItsOwn) {
    TScriptedPeer peer({
        {ExpectRequest,
         Send("HTTP/1.0 302 Found\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"
              "Location: /members/\r\n\r\n"),
         Close},
        {ExpectRequest, Send("HTTP/1.0 200 OK\r\nSet-Cookie: c=3\r\n\r\n"), Close},
        Ok,
        Ok,
    });
    Client->CookieJar = std::make_shared<TCookieJar>();
    Client->Get(peer.Url("/login"));
    Client->Get(peer.Url("/members/x", "localhost"));
    Client->Get(peer.Url("/members/x"));
    ASSERT_TRUE(peer.Wait());
    const auto request = [&](const std::string& path, const std::string& host,
                             const std::string& cookie) {
        return "GET " + path + " HTTP/1.1\r\n" + HostOf(peer, host) + FixedLines + cookie +
               FormTypeLine + "\r\n";
    };
    EXPECT_EQ(peer.Received(1), request("/members/", "127.0.0.1", "Cookie: a=1; b=2\r\n"));
    EXPECT_EQ(peer.Received(2), request("/members/x", "localhost", ""));
    // The page's cookie belongs to its folder, and the longer path goes first.
    EXPECT_EQ(peer.Received(3), request("/members/x", "127.0.0.1", "Cookie: c=3; a=1; b=2\r\n"));

    // Another way of sending the same request composes the same lines.
    TUrlParts parts;
    parts.URL = peer.Url("/members/x");
    TakeUrlApart(parts);
    TExStringList lines;
    BuildRequestLines(Client->GetInput(parts), lines);
    EXPECT_EQ(lines.Text() + "\r\n",
              request("/members/x", "127.0.0.1", "Cookie: c=3; a=1; b=2\r\n"));
}

} // namespace

namespace {

// Through a plain proxy the request is the server's, and so are its cookies; the tunnel's
// CONNECT is the proxy's alone and carries none.
TEST_F(RequestBytes, CookiesGoThroughAProxyToTheServerButNeverToTheProxy) {
    TScriptedPeer proxy({Ok, {ExpectRequest, Send("HTTP/1.0 403 Forbidden\r\n\r\n"), Close}});
    Client->CookieJar = std::make_shared<TCookieJar>();
    ASSERT_EQ(Client->CookieJar->SetCookie({false, "127.0.0.5", "/"}, "a=1"), "");
    ASSERT_EQ(Client->CookieJar->SetCookie({true, "127.0.0.6", "/"}, "b=2"), "");
    Client->Proxy = "127.0.0.1";
    Client->ProxyPort = proxy.Port();
    Client->Get("http://127.0.0.5:9/a");
    EXPECT_THROW(Client->Get("https://127.0.0.6:9/b"), ESockError);
    ASSERT_TRUE(proxy.Wait());
    EXPECT_NE(proxy.Received(0).find("\r\nCookie: a=1\r\n"), std::string::npos)
        << proxy.Received(0);
    EXPECT_EQ(proxy.Received(1), "CONNECT 127.0.0.6:9 HTTP/1.0\r\nHost: 127.0.0.6:9\r\n\r\n");
}

} // namespace
