// Socket handles: safe to close while another thread reads, and never issued twice.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/winsock.h"
#include "tests/platform/winsock_fixture.h"
#include "tests/support/scripted_peer.h"

namespace platform {
namespace {

// Closes a connected socket while a second thread loops in recv on it, then checks what the old
// handle answers and that new sockets get other handles. The connection must stand before the
// reader starts, and the reader must be joined before its error is compared.
TEST_F(WinsockTest, CloseWhileAnotherThreadReadsIsSafeAndHandlesAreNeverReused) {
    qbtest::TScriptedPeer peer({{qbtest::Silent}});
    const SOCKET s = NewSocket();
    const linger hardClose{1, 0};
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_LINGER, &hardClose, sizeof hardClose), 0);
    StartConnect(s, peer.Port());
    ASSERT_TRUE(WaitForEvent(s, FD_CONNECT));

    // Nothing to read: "would block", after a short wait for readiness rather than a spin.
    char byte;
    EXPECT_EQ(recv(s, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    // The reader stores its own error because the last error belongs to the calling thread.
    std::atomic<int> readerError{0};
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        char buffer[64];
        for (;;) {
            // Set before recv, so it proves only that the loop has begun; the close may fall
            // between two calls or during one.
            reading = true;
            if (recv(s, buffer, sizeof buffer, 0) == SOCKET_ERROR &&
                WSAGetLastError() != WSAEWOULDBLOCK) {
                readerError = WSAGetLastError();
                return;
            }
        }
    });
    while (!reading) std::this_thread::yield();
    EXPECT_EQ(closesocket(s), 0);
    reader.join();
    EXPECT_EQ(readerError.load(), WSAENOTCONN);
    EXPECT_EQ(send(s, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(recv(5, &byte, 1, 0), SOCKET_ERROR); // never issued
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    // Starting with the closed handle makes its reuse count as a duplicate too.
    std::set<SOCKET> seen{s};
    for (int i = 0; i < 50; ++i) {
        const SOCKET fresh = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_TRUE(seen.insert(fresh).second);
        closesocket(fresh);
    }
}

} // namespace
} // namespace platform
