/*
 * Exercises the platform's Winsock-style calls over real loopback connections, checking each
 * return value together with the number WSAGetLastError gives afterwards. The first two tests use
 * no fixture: one checks the errno mapping, the other the startup count, which has to be zero when
 * it begins. The fixture tests share one pattern: open a socket tied to the fixture's window,
 * start a connect that cannot finish at once, wait for FD_CONNECT, and only then exchange bytes
 * with a scripted peer. Waits are polled with a bound, so a missing answer fails the test instead
 * of hanging it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/classes.h"
#include "platform/winsock.h"
#include "tests/platform/winsock_fixture.h"
#include "tests/support/files.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/wait.h"
#include "tests/support/window_recorder.h"
#include "tests/support/window_thread.h"

namespace platform {
namespace {

using qbtest::WaitUntil;

struct ErrnoCase {
    int Errno;
    int Winsock;
};

TEST(WinsockErrors, ErrnoTableGivesWinsockNumbers) {
    // The mapping is many to one: EAGAIN and EINPROGRESS both become would-block, which is why a
    // connect that has merely started is reported that way, and EPIPE becomes a reset like
    // ECONNRESET.
    const ErrnoCase cases[] = {
        {0, 0},
        {EWOULDBLOCK, WSAEWOULDBLOCK},
        {EAGAIN, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEWOULDBLOCK},
        {ECONNREFUSED, WSAECONNREFUSED},
        {ENOTCONN, WSAENOTCONN},
        {ECONNRESET, WSAECONNRESET},
        {EPIPE, WSAECONNRESET},
        {ETIMEDOUT, WSAETIMEDOUT},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
        {ENETUNREACH, WSAENETUNREACH},
        {EADDRINUSE, WSAEADDRINUSE},
        {EMFILE, WSAEMFILE},
        {ENOTSOCK, WSAENOTSOCK},
        {EISCONN, WSAEISCONN},
        {EALREADY, WSAEALREADY},
        {EINTR, WSAEINTR},
        {EDOM, WSAEINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Errno);
        EXPECT_EQ(WinsockErrorFromErrno(c.Errno), c.Winsock);
    }
}

TEST(WinsockStartup, IsCountedAndFillsTheStartupRecord) {
    // This only fails while nothing in the process has started Winsock, so a startup left open by
    // an earlier test would break it.
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

    WSADATA first, second;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &first), 0);
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &second), 0);
    EXPECT_EQ(first.wVersion, MAKEWORD(1, 1));
    EXPECT_EQ(first.wHighVersion, MAKEWORD(1, 1));
    EXPECT_GT(std::strlen(first.szDescription), 0u);
    EXPECT_STREQ(first.szSystemStatus, "Running");
    EXPECT_GT(first.iMaxSockets, 0);
    EXPECT_GT(first.iMaxUdpDg, 0);
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), nullptr), WSAEFAULT);

    // Two startups succeeded and the one with a null record failed. Two cleanups therefore succeed
    // and the third is refused, which shows that the failed startup was not counted.
    EXPECT_EQ(WSACleanup(), 0);
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0); // still started once
    EXPECT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(closesocket(s), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);

    // The error number belongs to the thread that made the failed call.
    WSASetLastError(WSAEINVAL);
    std::thread([] { EXPECT_EQ(WSAGetLastError(), 0); }).join();
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

// The bytes go straight into the file where it stands. A file that refuses them costs the
// bytes of that one call, never those of the next call into another file.
TEST_F(WinsockTest, ReceiveToFileWritesAtTheFilePositionAndLosesNothingAfterARefusal) {
    // The 150 ms pause keeps "lost" in a receive of its own. If "kept" arrived together with it,
    // the refused write would cost both. The later pause splits the rest, so the file position has
    // to advance from one receive to the next.
    qbtest::TScriptedPeer peer(
        {{qbtest::ExpectRequest, qbtest::Send("lost"), qbtest::Pause(150), qbtest::Send("kept"),
          qbtest::Pause(50), qbtest::Send(" too"), qbtest::Close}});
    const std::filesystem::path dir = qbtest::MakeTempDir("winsock-direct");
    const std::string path = (dir / "body.bin").string();
    qbtest::WriteText(path, "old:");
    // Opened for reading only, so its descriptor refuses the write while the socket itself still
    // has data to give.
    TFileStream refusing(path, TFileMode::fmOpenRead);
    TFileStream file(path, TFileMode::fmOpenReadWrite);
    // The position is now 4, just after "old:", so the 8 bytes that follow must extend the file to
    // 12 bytes and leave the old text alone.
    file.Seek(0, TSeekOrigin::soEnd);

    const SOCKET s = NewSocket();
    StartConnect(s, peer.Port());
    ASSERT_TRUE(WaitForEvent(s, FD_CONNECT));
    ASSERT_EQ(send(s, "x\r\n\r\n", 5, 0), 5);
    // One call that took something or failed for another reason than waiting.
    auto take = [&](int fd, int& fileError) {
        // Stays SOCKET_ERROR if the wait runs out, so a time-out is seen by the caller as a
        // failure and not as the peer's end.
        int n = SOCKET_ERROR;
        WaitUntil([&] {
            n = ReceiveToFile(s, fd, 1 << 20, fileError);
            // Ends on bytes, on the peer's end (0), on a file error or on a socket error other
            // than would-block. The file error is tested first because the socket's last error
            // says nothing about a refused write.
            return n != SOCKET_ERROR || fileError != 0 || WSAGetLastError() != WSAEWOULDBLOCK;
        });
        return n;
    };
    int fileError = 0;
    EXPECT_EQ(take(refusing.Handle(), fileError), SOCKET_ERROR);
    EXPECT_NE(fileError, 0);
    int n = 0;
    do {
        // On the first pass fileError still holds the refusal's number, so the assertion below
        // also requires ReceiveToFile to set it back to 0 when the file takes the bytes.
        n = take(file.Handle(), fileError);
        ASSERT_EQ(fileError, 0);
    } while (n > 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(qbtest::ReadFileBytes(path), "old:kept too");

    EXPECT_EQ(closesocket(s), 0);
    // A closed socket counts as not connected here, whereas select reports the same condition as
    // WSAENOTSOCK in a later test.
    EXPECT_EQ(ReceiveToFile(s, file.Handle(), 16, fileError), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    std::filesystem::remove_all(dir);
}

// The same calls connect either family; a refusal arrives as the connect notification.
TEST_F(WinsockTest, BothFamiliesConnectOrAreRefused) {
    struct TCase {
        const char* Address;
        int Family;
        bool Listening;
    };
    for (const TCase c : {TCase{"::1", AF_INET6, true}, TCase{"::1", AF_INET6, false},
                          TCase{"127.0.0.1", AF_INET, true}, TCase{"127.0.0.1", AF_INET, false}}) {
        SCOPED_TRACE(std::string(c.Address) + (c.Listening ? " listening" : " refusing"));
        std::unique_ptr<qbtest::TScriptedPeer> peer;
        std::unique_ptr<qbtest::TRefusedPort> refused;
        if (c.Listening)
            peer = std::make_unique<qbtest::TScriptedPeer>(
                std::vector<qbtest::TConn>{{qbtest::Send("hi"), qbtest::Close}}, c.Address);
        else
            refused = std::make_unique<qbtest::TRefusedPort>(c.Address);
        // Exactly one of the two pointers is set, so the port belongs either to a listener or to
        // an address that refuses.
        const uint16_t port = peer ? peer->Port() : refused->Port();

        const SOCKET s = socket(c.Family, SOCK_STREAM, 0);
        ASSERT_NE(s, INVALID_SOCKET);
        // Events are selected before connecting, so the outcome is posted to the window and
        // connect itself returns would-block, even when the port refuses.
        ASSERT_EQ(WSAAsyncSelect(s, Window(), kSocketMessage, kSelected), 0);
        SOCKADDR_INET address{};
        // Holds the size of the structure for the chosen family, not that of the whole union.
        int length;
        if (c.Family == AF_INET6) {
            address.Ipv6.sin6_family = AF_INET6;
            address.Ipv6.sin6_port = htons(port);
            ASSERT_EQ(inet_pton(AF_INET6, c.Address, address.Ipv6.sin6_addr.s6_addr), 1);
            length = sizeof address.Ipv6;
        } else {
            address.Ipv4.sin_family = AF_INET;
            address.Ipv4.sin_port = htons(port);
            address.Ipv4.sin_addr = inet_addr(c.Address);
            length = sizeof address.Ipv4;
        }
        EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&address), length), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        ASSERT_TRUE(WaitForEvent(s, FD_CONNECT));
        EXPECT_EQ(ErrorOf(s, FD_CONNECT), c.Listening ? 0 : WSAECONNREFUSED);
        if (c.Listening) {
            char text[3] = {};
            // Peeking leaves the bytes queued, so if only "h" has arrived the call gives 1 and the
            // next try can still see both. The third, zeroed element ends the string.
            EXPECT_TRUE(WaitUntil([&] { return recv(s, text, 2, MSG_PEEK) == 2; }));
            EXPECT_STREQ(text, "hi");
        }
        EXPECT_EQ(closesocket(s), 0);
    }
}

// A receive right after a send waits for the answer before it tries, and still only once: a
// peer that does not answer is reported as would-block, to a peek and to a read alike, and the
// next send waits again.
TEST_F(WinsockTest, ReceiveAfterSendToASilentPeerWouldBlock) {
    qbtest::TScriptedPeer peer({{qbtest::Silent}});
    const SOCKET s = NewSocket();
    StartConnect(s, peer.Port());
    ASSERT_TRUE(WaitForEvent(s, FD_CONNECT));
    char byte;
    for (const int flags : {MSG_PEEK, 0, MSG_PEEK}) {
        ASSERT_EQ(send(s, "x", 1, 0), 1);
        EXPECT_EQ(recv(s, &byte, 1, flags), SOCKET_ERROR) << flags;
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK) << flags;
        // This receive follows another receive instead of a send, so the one wait is already used
        // up, yet the answer must be the same.
        EXPECT_EQ(recv(s, &byte, 1, flags), SOCKET_ERROR) << flags;
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK) << flags;
    }
    EXPECT_EQ(closesocket(s), 0);
}

TEST_F(WinsockTest, NoDelayAndLingerAreSetAndRead) {
    for (const int family : {AF_INET, AF_INET6}) {
        const SOCKET s = socket(family, SOCK_STREAM, 0);
        ASSERT_NE(s, INVALID_SOCKET);
        // Starts at a value the option never has, so a getsockopt that succeeds without writing is
        // noticed.
        int value = -1;
        int length = sizeof value;
        ASSERT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
        EXPECT_EQ(value, 0);
        value = 1;
        ASSERT_EQ(setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value), 0);
        value = -1;
        ASSERT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
        EXPECT_EQ(value, 1);

        const linger set{1, 0};
        ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_LINGER, &set, sizeof set), 0);
        // Both fields start out different from what was set, so each has to be written by the
        // call.
        linger got{0, 9};
        length = sizeof got;
        ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_LINGER, &got, &length), 0);
        EXPECT_EQ(got.l_onoff, 1);
        EXPECT_EQ(got.l_linger, 0);
        // One byte cannot hold the int, so the call must fail instead of writing a part of it.
        length = 1;
        EXPECT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, &length), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
        EXPECT_EQ(closesocket(s), 0);
    }
}

// select tells a connection that has something to read (data, or the peer's end) from one
// that has nothing, without taking anything.
TEST_F(WinsockTest, SelectFindsDataAndThePeersEnd) {
    qbtest::TScriptedPeer peer({{qbtest::ExpectRequest, qbtest::Send("x"), qbtest::Close}});
    const SOCKET s = NewSocket();
    StartConnect(s, peer.Port());
    ASSERT_TRUE(WaitForEvent(s, FD_CONNECT));
    const timeval now{0, 0};
    const timeval bound{20, 0}; // generous: only a broken build reaches it
    // The set is rebuilt for each call because select rewrites it to hold just the ready sockets.
    // When nothing is ready the count has to drop from 1 to 0, matching the result.
    auto readable = [&](const timeval& wait) {
        fd_set set;
        set.fd_count = 1;
        set.fd_array[0] = s;
        const int ready = select(0, &set, nullptr, nullptr, &wait);
        if (ready != SOCKET_ERROR) {
            EXPECT_EQ(ready, static_cast<int>(set.fd_count));
        }
        return ready;
    };
    fd_set writable;
    writable.fd_count = 1;
    writable.fd_array[0] = s;
    // A fresh connection has room to send, so it is writable at once, but nothing is readable
    // because the peer waits for the request first.
    EXPECT_EQ(select(0, nullptr, &writable, nullptr, &now), 1);
    EXPECT_EQ(readable(now), 0);

    const std::string request = "ask\r\n\r\n";
    ASSERT_EQ(send(s, request.data(), static_cast<int>(request.size()), 0),
              static_cast<int>(request.size()));
    EXPECT_EQ(readable(bound), 1);
    EXPECT_EQ(readable(now), 1); // a look takes nothing
    char byte = 0;
    ASSERT_EQ(recv(s, &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'x');
    // The close may arrive later than the byte, hence the long bound. The end counts as readable
    // because the next recv returns 0 without waiting.
    EXPECT_EQ(readable(bound), 1); // the peer's end
    EXPECT_EQ(recv(s, &byte, 1, 0), 0);

    fd_set none;
    EXPECT_EQ(select(0, &none, nullptr, nullptr, &now), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(closesocket(s), 0);
    EXPECT_EQ(readable(now), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(WinsockTest, CallMistakesAreReportedByTheCall) {
    EXPECT_EQ(socket(AF_INET + 1, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    const SOCKET s = NewSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    const auto* name = reinterpret_cast<const sockaddr*>(&address);
    // Eight bytes are fewer than a sockaddr_in needs, so the length is refused although the family
    // is right.
    EXPECT_EQ(connect(s, name, 8), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    // An address of the other family, or of none.
    for (const int16_t family : {AF_INET6, AF_INET6 + 1}) {
        address.sin_family = family;
        // The length is right for IPv4, the socket's own family, so the error must name the family
        // and not the size.
        EXPECT_EQ(connect(s, name, sizeof address), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    }
    const int value = 1;
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, 0x0004, &value, sizeof value), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
    char byte;
    EXPECT_EQ(recv(s, &byte, 1, 0), SOCKET_ERROR); // never connected
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    EXPECT_EQ(closesocket(s), 0);
    // Every connect above failed in the call itself, so none may also leave a notification for the
    // window.
    EXPECT_TRUE(Notes(s).empty());
}

} // namespace
} // namespace platform
