// The TLS handshake as one more wait of Connect: ended by an abort and by the time-out like
// the others, and a session that reads lines and captures like a plain socket.
#include <gtest/gtest.h>

#include "sock_fixture.h"
#include "tests/support/files.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/tls_fixture.h"

using namespace qbtest;

namespace {

class SecureTest : public TSockTest {
protected:
    void SetUp() override {
        TSockTest::SetUp();
        Client->Secure = true;
    }
};

TEST_F(SecureTest, SilentServerEndsTheHandshakeByAbortAndByTimeOut) {
    {
        // Aborted once the client's first handshake message has arrived.
        TScriptedPeer peer({TConn{Silent}});
        TActWhen abort([&] { return !peer.Received(0).empty(); }, [&] { Client->Abort(); });
        EXPECT_EQ(Raised([&] { ConnectTo(peer.Port()); }),
                  (TRaised{"TLS Handshake Canceled", platform::TFailureKind::Aborted}));
    }
    Client->Disconnect();
    TSilentServer server;
    Client->TimeOut = 300;
    EXPECT_EQ(Raised([&] { ConnectTo(server.Port()); }),
              (TRaised{"TLS Handshake Timed out", platform::TFailureKind::HandshakeTimedOut}));
    EXPECT_TRUE(Client->TimedOut);
    EXPECT_FALSE(Client->TimeOutTimer()->Running());
    Client->Disconnect();
}

TEST_F(SecureTest, ServerThatClosesAtOnce) {
    TScriptedPeer peer({TConn{Close}});
    EXPECT_EQ(Raised([&] { ConnectTo(peer.Port()); }),
              (TRaised{"TLS: connection closed during the handshake",
                       platform::TFailureKind::TlsRefused}));
}

TEST_F(SecureTest, LinesThenCaptureThroughTheSession) {
    TTestCertificates certificates;
    const std::string rest = RandomBytes(200000, 9);
    TTlsPeer peer(certificates.Server, "first\r\nsecond\n" + rest, TTlsPeer::TEnd::Closed);
    Client->CaFile = certificates.CaFile().string();
    ConnectTo(peer.Port());
    Client->Write("hello\r\n\r\n");
    std::string line;
    Client->ReadLn(line);
    EXPECT_EQ(line, "first\r\n");
    Client->ReadLn(line);
    EXPECT_EQ(line, "second\n");
    std::string text;
    Client->CaptureString(text);
    EXPECT_EQ(text.size(), rest.size());
    EXPECT_TRUE(text == rest);
    EXPECT_FALSE(Client->StreamCut);
    EXPECT_EQ(peer.Request(), "hello\r\n\r\n");
    Client->Disconnect();
}

TEST_F(SecureTest, ReadsEndedByAbortAndByTimeOut) {
    TTestCertificates certificates;
    Client->CaFile = certificates.CaFile().string();
    struct TCase {
        const char* Label;
        bool ReadLine;
        bool TimeOut;
        TRaised Raised;
    };
    // The same texts; the kind tells the time-out from the abort.
    const auto aborted = platform::TFailureKind::Aborted;
    const auto timedOut = platform::TFailureKind::TimedOut;
    const std::vector<TCase> cases = {
        {"line aborted", true, false, {"Socket readln aborted", aborted}},
        {"line timed out", true, true, {"Socket readln aborted", timedOut}},
        {"capture aborted", false, false, {"Socket capture aborted", aborted}},
        {"capture timed out", false, true, {"Socket capture aborted", timedOut}},
    };
    for (const auto& c : cases) {
        TTlsPeer peer(certificates.Server, "partial", TTlsPeer::TEnd::Silent);
        Client->TimeOut = c.TimeOut ? 300 : 0;
        ConnectTo(peer.Port());
        Client->Write("go\r\n\r\n");
        std::string text;
        std::unique_ptr<TActWhen> abort;
        // A capture is aborted once it holds the first bytes, a line read once it waits.
        const auto underWay = [&] {
            return c.ReadLine ? !peer.Request().empty() : Client->BytesReceived > 0;
        };
        if (!c.TimeOut) abort = std::make_unique<TActWhen>(underWay, [&] { Client->Abort(); });
        const auto read = [&] {
            if (c.ReadLine)
                Client->ReadLn(text);
            else
                Client->CaptureString(text);
        };
        EXPECT_EQ(Raised<EAbortError>(read), c.Raised) << c.Label;
        abort.reset();
        // What had arrived stays with the capture.
        if (!c.ReadLine) {
            EXPECT_EQ(text, "partial") << c.Label;
        }
        EXPECT_FALSE(Client->TimeOutTimer()->Running()) << c.Label;
        Client->Disconnect();
    }
}

} // namespace

// HTTP/2 is offered only when asked for, and then only the server's choice counts; the bytes of
// a protocol that frames its own data come as they arrive, and the end of the data is told.
TEST_F(SecureTest, AlpnOffersHttp2OnlyWhenAskedAndTellsTheServersChoice) {
    TTestCertificates certificates;
    Client->CaFile = certificates.CaFile().string();
    TNginxFixture both("", certificates.Server, TLoopback::Ipv4, TProtocols::Http2);
    TNginxFixture older("", certificates.Server);
    const struct {
        const TNginxFixture* server;
        bool offer;
        const char* chosen;
    } rows[] = {{&both, true, "h2"}, {&both, false, "http/1.1"}, {&older, true, "http/1.1"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chosen + std::string(row.offer ? " offered" : ""));
        Client->OfferHttp2 = row.offer;
        ConnectTo(row.server->Port());
        EXPECT_EQ(Client->Protocol(), row.chosen);
        Client->Disconnect();
    }
}

TEST_F(SecureTest, ReceiveSomeTakesWhatHasArrivedAndTellsTheEnd) {
    TTestCertificates certificates;
    const std::string reply = RandomBytes(100000, 3);
    TTlsPeer peer(certificates.Server, reply, TTlsPeer::TEnd::Closed);
    Client->CaFile = certificates.CaFile().string();
    ConnectTo(peer.Port());
    Client->Write("hello\r\n\r\n");
    std::string received;
    char buffer[4096];
    for (int32_t count; (count = Client->ReceiveSome(buffer, sizeof buffer)) != -1;)
        received.append(buffer, static_cast<size_t>(count));
    EXPECT_TRUE(received == reply);
    EXPECT_FALSE(Client->StreamCut);
    Client->Disconnect();
}
