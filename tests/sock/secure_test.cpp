// The TLS handshake as one more wait of Connect: ended by an abort and by the time-out like
// the others, and a session that reads lines and captures like a plain socket.
#include <gtest/gtest.h>

#include "sock_fixture.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/tls_fixture.h"

using namespace socktest;
using namespace qbtest;

namespace {

// Runs the client with Secure set against loopback peers, on the fresh client that the base
// fixture makes for each test. Two tests never get through the handshake and check the ESockError
// text that Connect raises. The other two set CaFile before connecting, complete the handshake,
// send a request and then read through the session. Aborts come from a TActWhen thread while the
// test body blocks in the call under test.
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
        // Received bytes prove that the TCP connect is over, so the abort lands in the handshake.
        // Declared after the peer, this object is destroyed first and joins its thread while the
        // peer still exists.
        TActWhen abort([&] { return !peer.Received(0).empty(); }, [&] { Client->Abort(); });
        EXPECT_EQ(RaisedText<ESockError>([&] { ConnectTo(peer.Port()); }),
                  "TLS Handshake Canceled");
    }
    Client->Disconnect();
    TSilentServer server;
    Client->TimeOut = 300;
    EXPECT_EQ(RaisedText<ESockError>([&] { ConnectTo(server.Port()); }), "TLS Handshake Timed out");
    EXPECT_TRUE(Client->TimedOut);
    EXPECT_FALSE(Client->TimeOutTimer()->Running());
    Client->Disconnect();
}

TEST_F(SecureTest, ServerThatClosesAtOnce) {
    TScriptedPeer peer({TConn{Close}});
    EXPECT_EQ(RaisedText<ESockError>([&] { ConnectTo(peer.Port()); }),
              "TLS: connection closed during the handshake");
}

TEST_F(SecureTest, LinesThenCaptureThroughTheSession) {
    TTestCertificates certificates;
    // A TLS record carries at most 16384 bytes, so these 200000 need at least 13 records and the
    // capture has to join them.
    const std::string rest = RandomBytes(200000, 9);
    TTlsPeer peer(certificates.Server, "first\r\nsecond\n" + rest, TTlsPeer::TEnd::Closed);
    Client->CaFile = certificates.CaFile().string();
    ConnectTo(peer.Port());
    Client->Write("hello\r\n\r\n");
    std::string line;
    Client->ReadLn(line);
    EXPECT_EQ(line, "first\r\n");
    // A bare LF ends a line too, and the terminator is returned as it came. Bytes received beyond
    // it must stay available for the capture below.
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

} // namespace
