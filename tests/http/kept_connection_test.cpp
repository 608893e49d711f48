// Connections kept between requests: which answers leave one open for the next request, the
// server that closes it just as the next request leaves, bytes sent unasked, the idle close,
// TLS sessions resumed, a proxy's tunnel kept for its target and for it alone, and the request
// leaving in one piece.
#include <gtest/gtest.h>

#include "platform/winsock.h"
#include "tests/http/client_fixture.h"
#include "tests/support/first_read_peer.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/proxy_fixture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/tls_fixture.h"
#include "tests/support/wait.h"

using namespace qbtest;

namespace {

const std::string Second = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond";

using KeptConnection = ClientTest;

// Each answer decides whether the connection may be kept for the next request, and the second
// request goes on it only where it is still sound then (the peer counts the connections). Bytes
// past an answer's length are found only when the connection is taken again.
TEST_F(KeptConnection, EachAnswerLeavesTheConnectionAsItsFramingAllows) {
    struct TCase {
        std::string Name;
        bool Head;
        std::string Answer;
        bool Kept;
        bool Reused;
    };
    const std::vector<TCase> cases = {
        {"length", false, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", true, true},
        {"chunked", false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true, true},
        {"no content", false, "HTTP/1.1 204 No Content\r\n\r\n", true, true},
        {"not modified", false, "HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\n\r\n", true,
         true},
        {"head", true, "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n", true, true},
        {"error page", false, "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", true,
         true},
        {"1.0 keep-alive", false,
         "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 3\r\n\r\nabc", true, true},
        {"close", false, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc",
         false, false},
        {"close among tokens", false,
         "HTTP/1.1 200 OK\r\nConnection: x-other, Close\r\nContent-Length: 3\r\n\r\nabc", false,
         false},
        {"1.0", false, "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", false, false},
        {"no length", false, "HTTP/1.1 200 OK\r\n\r\nabc", false, false},
        {"more than the length", false, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabc", true,
         false},
        {"past the last chunk", false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\nxyz", false,
         false},
        {"cut short", false, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TConn> script;
        if (c.Reused)
            script = {{ExpectRequest, Send(c.Answer), ExpectRequest, Send(Second), Close}};
        else
            script = {{ExpectRequest, Send(c.Answer), Close}, {ExpectRequest, Send(Second), Close}};
        TScriptedPeer peer(script);
        try {
            if (c.Head)
                Client->Head(peer.Url("/first"));
            else
                Client->Get(peer.Url("/first"));
        } catch (const std::exception&) {
            // A cut answer raises; what matters here is what it left of the connection.
        }
        EXPECT_EQ(Client->ConnectionKept(), c.Kept);
        Client->Get(peer.Url("/second"));
        EXPECT_EQ(Client->Body, "second");
        EXPECT_TRUE(peer.Wait());
        EXPECT_EQ(peer.Accepted(), c.Reused ? 1u : 2u);
        Client->CloseKeptConnection();
    }
}

// The server ends an idle connection while the next request is on its way: nothing of an answer
// came, so the request goes once more on a new connection and the call succeeds as if nothing
// had happened. A new connection that fails the same way is a failure, not asked a third time.
TEST_F(KeptConnection, RequestLostToTheServersCloseIsAskedOnceMore) {
    const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst";
    for (const TStep& end : {Close, Reset}) {
        SCOPED_TRACE(end.Kind == TStep::TKind::Close ? "close" : "reset");
        TScriptedPeer peer({{ExpectRequest, Send(first), ExpectRequest, end},
                            {ExpectRequest, Send(Second), Close}});
        Client->Get(peer.Url("/a"));
        Client->Get(peer.Url("/b"));
        EXPECT_EQ(Client->ReplyNumber, 200);
        EXPECT_EQ(Client->Body, "second");
        EXPECT_TRUE(peer.Wait());
        EXPECT_EQ(peer.Accepted(), 2u);
        EXPECT_EQ(peer.Received(1).rfind("GET /b HTTP/1.1\r\n", 0), 0u);
        Client->CloseKeptConnection();
    }

    TScriptedPeer peer({{ExpectRequest, Send(first), ExpectRequest, Close},
                        {ExpectRequest, Close},
                        {ExpectRequest, Send(Second), Close}});
    Client->Get(peer.Url("/a"));
    Client->Get(peer.Url("/b"));
    EXPECT_EQ(Client->LastOutcome.Reason, "Empty reply from server");
    EXPECT_EQ(peer.Accepted(), 2u);
}

// Bytes a server sends unasked after an answer belong to no request of ours: the connection
// they wait on is not taken for the next request, which gets its own answer on a new one. The
// stray answer is complete and well framed, so taken for the next answer it would be believed.
TEST_F(KeptConnection, BytesSentUnaskedKeepTheConnectionFromTheNextRequest) {
    const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst";
    const std::string stray = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstray";
    TScriptedPeer peer({{ExpectRequest, Send(first), Pause(50), Send(stray), Silent},
                        {ExpectRequest, Send(Second), Close}});
    // However slow the machine, the connection is still kept when the next request comes.
    Client->KeepAliveTimeOut = 600'000;
    Client->Get(peer.Url("/a"));
    EXPECT_EQ(Client->Body, "first");
    ASSERT_TRUE(Client->ConnectionKept());
    // The next request looks at the kept connection only once the stray bytes wait on it.
    const platform::SOCKET kept = Client->SocketHandle;
    ASSERT_TRUE(WaitUntil([kept] {
        platform::fd_set readable;
        readable.fd_count = 1;
        readable.fd_array[0] = kept;
        const platform::timeval now{0, 0};
        return platform::select(0, &readable, nullptr, nullptr, &now) == 1;
    }));
    Client->Get(peer.Url("/b"));
    EXPECT_EQ(Client->ReplyNumber, 200);
    EXPECT_EQ(Client->Body, "second");
    EXPECT_EQ(peer.Accepted(), 2u);
    EXPECT_EQ(peer.Received(1).rfind("GET /b HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(peer.Received(0).find("GET /b "), std::string::npos);
}

TEST_F(KeptConnection, IdleConnectionIsClosedAfterItsTime) {
    Client->KeepAliveTimeOut = 300;
    TScriptedPeer peer({{ExpectRequest, Send(Second), ReadUntilClose}});
    Client->Get(peer.Url("/a"));
    EXPECT_TRUE(Client->ConnectionKept());
    EXPECT_TRUE(peer.WaitClientClosed(0));
    EXPECT_FALSE(Client->ConnectionKept());
}

// A real server: nginx numbers its connections, and a queue of requests sees one number.
TEST_F(KeptConnection, RealServerServesSeveralRequestsOnOneConnection) {
    TNginxFixture nginx(R"(location = /n { return 200 "$connection"; })");
    std::vector<std::string> numbers;
    for (int i = 0; i < 3; ++i) {
        Client->Get(nginx.Url("/n"));
        numbers.push_back(Client->Body);
    }
    EXPECT_EQ(numbers, (std::vector<std::string>(3, numbers[0])));
    Client->CloseKeptConnection();
    Client->Get(nginx.Url("/n"));
    EXPECT_NE(Client->Body, numbers[0]);
}

TEST_F(KeptConnection, SecondTlsConnectionResumesTheSession) {
    const TTestCertificates certificates;
    TNginxFixture nginx("", certificates.Server);
    nginx.WriteFile("a.txt", "resumed");
    Client->CaFile = certificates.CaFile().string();
    Client->Get(nginx.Url("/a.txt", "localhost"));
    EXPECT_FALSE(Client->SessionResumed());
    Client->CloseKeptConnection();
    Client->Get(nginx.Url("/a.txt", "localhost"));
    EXPECT_EQ(Client->Body, "resumed");
    EXPECT_TRUE(Client->SessionResumed());
}

// Through a proxy, the tunnel to an https server is kept like a connection of its own: one
// CONNECT serves a queue of requests to the same target, which nginx sees on one connection.
TEST_F(KeptConnection, ProxyTunnelIsKeptForItsTarget) {
    const TTestCertificates certificates;
    TNginxFixture nginx(R"(location = /n { return 200 "$connection"; })", certificates.Server);
    TProxyFixture proxy;
    Client->CaFile = certificates.CaFile().string();
    Client->Proxy = "127.0.0.1";
    Client->ProxyPort = proxy.Port();
    std::vector<std::string> numbers;
    for (int i = 0; i < 3; ++i) {
        Client->Get(nginx.Url("/n", "localhost"));
        numbers.push_back(Client->Body);
    }
    EXPECT_EQ(numbers, (std::vector<std::string>(3, numbers[0])));
    const std::string log = proxy.Log();
    // The proxy logs each request as "Request (file descriptor N): CONNECT host:port ...".
    const std::string request = "): CONNECT ";
    size_t tunnels = 0;
    for (size_t at = log.find(request); at != std::string::npos; at = log.find(request, at + 1))
        ++tunnels;
    EXPECT_EQ(tunnels, 1u) << log;
}

// A tunnel leads to one server only: through the same proxy, the next request to another https
// server goes through a tunnel of its own, and gets that server's answer.
TEST_F(KeptConnection, ProxyTunnelIsNotTakenForAnotherServer) {
    const TTestCertificates certificates;
    TNginxFixture a(R"(location = /who { return 200 "A"; })", certificates.Server);
    TNginxFixture b(R"(location = /who { return 200 "B"; })", certificates.Server);
    TProxyFixture proxy;
    Client->CaFile = certificates.CaFile().string();
    Client->Proxy = "127.0.0.1";
    Client->ProxyPort = proxy.Port();
    Client->KeepAliveTimeOut = 600'000; // still kept when the second request comes
    Client->Get(a.Url("/who", "localhost"));
    EXPECT_EQ(Client->Body, "A");
    ASSERT_TRUE(Client->ConnectionKept());
    Client->Get(b.Url("/who", "localhost"));
    EXPECT_EQ(Client->ReplyNumber, 200);
    EXPECT_EQ(Client->Body, "B");
}

// A request in two pieces makes the server wait for the second, so the first read of a server
// that reads as soon as something arrives must hold the whole request.
TEST_F(KeptConnection, RequestArrivesInOnePiece) {
    TFirstReadPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    Client->Get(peer.Url("/one/piece"));
    const std::string firstRead = peer.FirstRead();
    EXPECT_EQ(firstRead.rfind("GET /one/piece HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(firstRead.find("\r\n\r\n"), firstRead.size() - 4);
}

} // namespace
