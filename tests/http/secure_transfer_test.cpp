// https against a real nginx (and a real proxy) on loopback, with certificates made for the
// run by the openssl command and trusted the way a user would trust them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "tests/http/client_fixture.h"
#include "tests/support/files.h"
#include "tests/support/kind_names.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/proxy_fixture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/tls_fixture.h"

using namespace qbtest;

namespace {

// Making keys is the slow part; every test of this file shares one set.
const TTestCertificates& Certificates() {
    static const TTestCertificates certificates;
    return certificates;
}

class SecureTransfer : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        Client->CaFile = Certificates().CaFile().string();
    }

    std::string GetFailure(const std::string& url) {
        try {
            Client->Get(url);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "<no exception>";
    }
};

TEST_F(SecureTransfer, QueueOfFilesArrivesWhole) {
    TNginxFixture nginx("", Certificates().Server);
    struct TFile {
        std::string Name;
        size_t Size;
    };
    const std::vector<TFile> files = {{"empty.bin", 0}, {"small.txt", 100}, {"large.bin", 3 << 20}};
    Client->InputFileMode = true;
    for (const auto& file : files) {
        const std::string sha = nginx.WriteRandomFile(file.Name, file.Size, 7);
        Client->Body = PathIn(file.Name);
        Client->Get(nginx.Url("/" + file.Name, "localhost"));
        EXPECT_EQ(Client->ReplyNumber, 200) << file.Name;
        EXPECT_EQ(Sha256File(Client->Body), sha) << file.Name;
        EXPECT_EQ(Client->Port, nginx.Port());
    }
    // The header lines are read through the same session, and leave the body to the capture.
    Client->InputFileMode = false;
    Client->Get(nginx.Url("/small.txt"));
    EXPECT_EQ(Sha256Hex(Client->Body), Sha256File(nginx.Root() / "small.txt"));
    EXPECT_EQ(Client->Header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(SecureTransfer, TrustStoreFromTheEnvironment) {
    TNginxFixture nginx("", Certificates().Server);
    nginx.WriteFile("a.txt", "trusted");
    Client->CaFile.clear();
    const char* before = std::getenv("SSL_CERT_FILE");
    const std::optional<std::string> saved =
        before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    setenv("SSL_CERT_FILE", Certificates().CaFile().c_str(), 1);
    Client->Get(nginx.Url("/a.txt"));
    EXPECT_EQ(Client->Body, "trusted");
    if (saved)
        setenv("SSL_CERT_FILE", saved->c_str(), 1);
    else
        unsetenv("SSL_CERT_FILE");
    // Without the test CA the same server is a stranger.
    EXPECT_EQ(GetFailure(nginx.Url("/a.txt")),
              "TLS: certificate verify failed: unable to get local issuer certificate");
    EXPECT_EQ(Client->LastOutcome.Kind, platform::TFailureKind::TlsUntrusted);
}

TEST_F(SecureTransfer, EachVerificationFailureWithItsReason) {
    struct TCase {
        TCertificatePair Certificate;
        std::string Host;
        std::string Reason;
        // Only an authority not trusted here is one that a CA file could add.
        platform::TFailureKind Kind;
    };
    const auto& c = Certificates();
    using platform::TFailureKind;
    const std::vector<TCase> cases = {
        {c.Expired, "127.0.0.1", "TLS: certificate verify failed: certificate has expired",
         TFailureKind::TlsRefused},
        {c.OtherName, "127.0.0.1", "TLS: certificate is not valid for 127.0.0.1",
         TFailureKind::TlsWrongName},
        {c.OtherName, "localhost", "TLS: certificate is not valid for localhost",
         TFailureKind::TlsWrongName},
        {c.SelfSigned, "localhost", "TLS: certificate verify failed: self-signed certificate",
         TFailureKind::TlsUntrusted},
    };
    for (const auto& row : cases) {
        TNginxFixture nginx("", row.Certificate);
        nginx.WriteFile("a.txt", "never seen");
        Client->Body = "untouched";
        EXPECT_EQ(GetFailure(nginx.Url("/a.txt", row.Host)), row.Reason) << row.Reason;
        EXPECT_EQ(Client->LastOutcome.Kind, row.Kind) << row.Reason;
        EXPECT_EQ(Client->Body, "untouched");
        EXPECT_FALSE(Client->Connected);
    }
}

TEST_F(SecureTransfer, RedirectsBetweenHttpAndHttps) {
    TNginxFixture secure(R"(
        location = /down {
            add_header Set-Cookie "sid=secret" always;
            return 302 $arg_to;
        }
    )",
                         Certificates().Server);
    secure.WriteFile("up.txt", "arrived over https");
    TNginxFixture plain("location = /up { return 302 " + secure.Url("/up.txt") + "; }");
    Client->Get(plain.Url("/up"));
    EXPECT_EQ(Client->Body, "arrived over https");
    EXPECT_TRUE(Client->Secure);

    // Down to plain http: the cookie taken from the https answer stays behind although the
    // host is the same, and so do the credentials.
    TScriptedPeer peer({TConn{ExpectRequest, Send("HTTP/1.0 200 OK\r\n\r\nplain"), Close}});
    Client->HeaderInfo.UserId = "user";
    Client->HeaderInfo.Password = "pass";
    Client->Get(secure.Url("/down?to=" + peer.Url("/file")));
    EXPECT_EQ(Client->Body, "plain");
    EXPECT_FALSE(Client->Secure);
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Received(0).rfind("GET /file HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(peer.Received(0).find("Cookie"), std::string::npos);
    EXPECT_EQ(peer.Received(0).find("Authorization"), std::string::npos);
}

TEST_F(SecureTransfer, CutStreamIsNotACompleteBody) {
    const std::string body = RandomBytes(50000, 3);
    const std::string withLength =
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::string withoutLength = "HTTP/1.0 200 OK\r\n\r\n";
    struct TCase {
        const char* Label;
        std::string Reply;
        TTlsPeer::TEnd End;
        std::string Exception; // "" when the call returns
        std::string Reason;    // the outcome's reason; "" when the body is whole
        platform::TFailureKind Kind;
    };
    using platform::TFailureKind;
    const std::string cut = "TLS: connection cut before the end of the data";
    const std::vector<TCase> cases = {
        {"closed without length", withoutLength + body, TTlsPeer::TEnd::Closed, "", "",
         TFailureKind::None},
        {"cut without length", withoutLength + body, TTlsPeer::TEnd::Cut, cut, cut,
         TFailureKind::ConnectionLost},
        // A length tells for itself that the body is short, as over plain http.
        {"cut short of its length", withLength + body.substr(0, 20000), TTlsPeer::TEnd::Cut, "",
         "short body: 20000 of 50000 bytes", TFailureKind::CutShort},
        // Many servers close without the alert; the announced length says the body is whole.
        {"cut after its whole length", withLength + body, TTlsPeer::TEnd::Cut, "", "",
         TFailureKind::None},
    };
    for (const auto& c : cases) {
        TTlsPeer peer(Certificates().Server, c.Reply, c.End);
        RecordEvents();
        const std::string failure = GetFailure(peer.Url("/x"));
        EXPECT_EQ(failure, c.Exception.empty() ? "<no exception>" : c.Exception) << c.Label;
        EXPECT_EQ(Client->LastOutcome.Ok(), c.Reason.empty()) << c.Label;
        EXPECT_EQ(Client->LastOutcome.Reason, c.Reason) << c.Label;
        EXPECT_EQ(Client->LastOutcome.Kind, c.Kind) << c.Label;
        if (c.Reason.empty()) {
            EXPECT_EQ(Client->Body, body) << c.Label;
        }
    }
}

// A Location without a scheme or host stays on https, at the same port.
TEST_F(SecureTransfer, RelativeRedirectStaysOnHttps) {
    TNginxFixture nginx("absolute_redirect off;\n"
                        "location = /old.bin { return 302 /files/new.bin; }\n"
                        "location = /here.bin { return 301 new.bin; }",
                        Certificates().Server);
    nginx.WriteFile("files/new.bin", "the moved file");
    nginx.WriteFile("new.bin", "the other file");
    for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
             {"/old.bin", "the moved file"}, {"/here.bin", "the other file"}}) {
        Client->Get(nginx.Url(path));
        EXPECT_EQ(Client->ReplyNumber, 200) << path;
        EXPECT_TRUE(Client->Secure) << path;
        EXPECT_EQ(Client->Body, body) << path;
    }
}

TEST_F(SecureTransfer, PlainHttpOnTheHttpsPort) {
    TNginxFixture plain;
    const std::string url = "https" + plain.Url("/").substr(4);
    EXPECT_EQ(GetFailure(url), "TLS: wrong version number");
    EXPECT_FALSE(Client->Connected);
}

TEST_F(SecureTransfer, ThroughAProxyTunnel) {
    TNginxFixture nginx("", Certificates().Server);
    const std::string sha = nginx.WriteRandomFile("t.bin", 1 << 20, 5);
    TProxyFixture proxy;
    Client->Proxy = "127.0.0.1";
    Client->ProxyPort = proxy.Port();
    Client->InputFileMode = true;
    Client->Body = PathIn("t.bin");
    Client->Get(nginx.Url("/t.bin", "localhost"));
    EXPECT_EQ(Client->ReplyNumber, 200);
    EXPECT_EQ(Sha256File(Client->Body), sha);
    EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos) << proxy.Log();
}

// The login opens the tunnel and stays with the proxy: the server at its end never sees it, and
// a tunnel opened with one login carries no request that another login was given for.
TEST_F(SecureTransfer, ThroughAProxyThatWantsALogin) {
    TProxyFixture proxy(TLoopback::Ipv4, TProxyLogin{"user", "pw.1"});
    TTlsPeer server(Certificates().Server, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                    TTlsPeer::TEnd::Closed);
    TNginxFixture nginx("", Certificates().Server);
    nginx.WriteFile("k.txt", "kept");
    Client->Proxy = "127.0.0.1";
    Client->ProxyPort = proxy.Port();
    Client->ProxyAuthorization = ProxyAuthorizationValue("user", "pw.1");
    Client->Get(server.Url("/a"));
    EXPECT_EQ(Client->Body, "ok");
    EXPECT_EQ(server.Request().find("Proxy-Authorization"), std::string::npos) << server.Request();
    Client->Get(nginx.Url("/k.txt"));
    EXPECT_EQ(Client->Body, "kept");
    ASSERT_TRUE(Client->ConnectionKept());
    // This proxy answers a wrong login with 401, and a missing one with 407.
    Client->ProxyAuthorization = ProxyAuthorizationValue("user", "wrong");
    EXPECT_EQ(GetFailure(nginx.Url("/k.txt")),
              "Proxy refused the tunnel: HTTP/1.0 401 Unauthorized (the proxy refused the login)");
    EXPECT_EQ(Client->LastOutcome.Kind, platform::TFailureKind::ProxyRefused);
    Client->ProxyAuthorization.clear();
    EXPECT_EQ(GetFailure(nginx.Url("/k.txt")),
              "Proxy refused the tunnel: HTTP/1.0 407 Proxy Authentication Required (the proxy "
              "asks for a login: http://USER:PASSWORD@HOST:PORT)");
    EXPECT_EQ(Client->LastOutcome.Kind, platform::TFailureKind::ProxyRefused);
}

TEST_F(SecureTransfer, ProxyThatRefusesTheTunnel) {
    TScriptedPeer proxy({TConn{ExpectRequest, Send("HTTP/1.0 403 Forbidden\r\n\r\n"), Close}});
    Client->Proxy = "127.0.0.1";
    Client->ProxyPort = proxy.Port();
    EXPECT_EQ(GetFailure("https://localhost:1/x"),
              "Proxy refused the tunnel: HTTP/1.0 403 Forbidden");
    ASSERT_TRUE(proxy.Wait());
    EXPECT_EQ(proxy.Received(0), "CONNECT localhost:1 HTTP/1.0\r\nHost: localhost:1\r\n\r\n");
}

// The tunnel to an IPv6 address names it in its brackets; the proxy is the one to reach it.
TEST_F(SecureTransfer, TunnelToAnIpv6Address) {
    TScriptedPeer proxy({TConn{ExpectRequest, Send("HTTP/1.0 403 Forbidden\r\n\r\n"), Close}});
    Client->Proxy = "127.0.0.1";
    Client->ProxyPort = proxy.Port();
    EXPECT_EQ(GetFailure("https://[::1]:8443/x"),
              "Proxy refused the tunnel: HTTP/1.0 403 Forbidden");
    ASSERT_TRUE(proxy.Wait());
    EXPECT_EQ(proxy.Received(0), "CONNECT [::1]:8443 HTTP/1.0\r\nHost: [::1]:8443\r\n\r\n");
}

} // namespace
