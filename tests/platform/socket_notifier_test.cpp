// The notifications of the socket API: the connect's outcome, the data, and the peer's close
// or reset, each posted to the window that selected it.
#include <gtest/gtest.h>

#include <string>

#include "platform/winsock.h"
#include "tests/platform/winsock_fixture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/wait.h"

namespace platform {
namespace {

using qbtest::WaitUntil;

TEST_F(WinsockTest, LoopbackRoundTripWithConnectReadAndCloseNotifications) {
    qbtest::TScriptedPeer peer({{qbtest::ExpectRequest, qbtest::Send("hello "), qbtest::Pause(30),
                                 qbtest::Send("world"), qbtest::Close}});
    const SOCKET s = NewSocket();
    StartConnect(s, peer.Port());
    ASSERT_TRUE(WaitForEvent(s, FD_CONNECT));
    EXPECT_EQ(ErrorOf(s, FD_CONNECT), 0);

    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    int sent = 0;
    while (sent < static_cast<int>(request.size())) {
        const int n = send(s, request.data() + sent, static_cast<int>(request.size()) - sent, 0);
        if (n == SOCKET_ERROR) {
            ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        } else {
            sent += n;
        }
    }

    ASSERT_TRUE(WaitForEvent(s, FD_READ));
    EXPECT_EQ(ErrorOf(s, FD_READ), 0);

    std::string received;
    int recvCalls = 0;
    char buffer[4];
    char peeked = 0;
    for (;;) {
        ASSERT_LT(recvCalls, 5000) << "the data never ended";
        ++recvCalls;
        // A peek takes nothing: the byte it saw is the first the next recv returns.
        const bool sawByte = recv(s, &peeked, 1, MSG_PEEK) == 1;
        const int n = recv(s, buffer, sizeof buffer, 0);
        if (n > 0) {
            if (sawByte) {
                EXPECT_EQ(buffer[0], peeked);
            }
            received.append(buffer, static_cast<size_t>(n));
            continue;
        }
        ASSERT_FALSE(sawByte);
        if (n == 0) break;
        ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    EXPECT_EQ(received, "hello world");
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Received(0), request);
    ASSERT_TRUE(WaitForEvent(s, FD_CLOSE));
    EXPECT_EQ(ErrorOf(s, FD_CLOSE), 0);

    EXPECT_EQ(closesocket(s), 0);
    ASSERT_TRUE(WaitUntil([&] { return peer.ClientClosed(0); }));
    EXPECT_EQ(CountOf(s, FD_CONNECT), 1u);
    EXPECT_EQ(CountOf(s, FD_CLOSE), 1u);
    EXPECT_GE(CountOf(s, FD_READ), 1u);
    // FD_READ is re-armed only by a recv, so it can never outnumber them.
    EXPECT_LE(CountOf(s, FD_READ), static_cast<size_t>(2 * recvCalls));
    EXPECT_EQ(Notes(s).front().first, FD_CONNECT);
}

TEST_F(WinsockTest, RefusedConnectArrivesAsConnectNotificationWithTheError) {
    qbtest::TRefusedPort refused;
    const SOCKET s = NewSocket();
    StartConnect(s, refused.Port());
    ASSERT_TRUE(WaitForEvent(s, FD_CONNECT));
    EXPECT_EQ(ErrorOf(s, FD_CONNECT), WSAECONNREFUSED);
    char byte;
    EXPECT_EQ(recv(s, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    EXPECT_EQ(closesocket(s), 0);
    EXPECT_EQ(Notes(s).size(), 1u); // no FD_CLOSE for a connection that never stood
}

TEST_F(WinsockTest, ResetByPeerReachesBothTheNotificationAndTheReader) {
    qbtest::TScriptedPeer peer({{qbtest::ExpectRequest, qbtest::Send("abc"), qbtest::Reset}});
    const SOCKET s = NewSocket();
    StartConnect(s, peer.Port());
    ASSERT_TRUE(WaitForEvent(s, FD_CONNECT));
    ASSERT_EQ(send(s, "x\r\n\r\n", 5, 0), 5);
    ASSERT_TRUE(WaitForEvent(s, FD_CLOSE));
    EXPECT_EQ(ErrorOf(s, FD_CLOSE), WSAECONNRESET);
    // The reader must meet the reset too; a clean end (0) would pass a cut-off body as whole.
    char buffer[16];
    int n;
    int error = 0;
    for (int i = 0; i < 100; ++i) {
        n = recv(s, buffer, sizeof buffer, 0);
        ASSERT_NE(n, 0) << "a reset read as a clean end";
        if (n == SOCKET_ERROR && (error = WSAGetLastError()) != WSAEWOULDBLOCK) break;
    }
    EXPECT_EQ(error, WSAECONNRESET);
    EXPECT_EQ(closesocket(s), 0);
}

} // namespace
} // namespace platform
