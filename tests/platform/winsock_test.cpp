#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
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
#include "tests/support/files.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/wait.h"
#include "tests/support/window_recorder.h"
#include "tests/support/window_thread.h"

namespace platform {
namespace {

using qbtest::TRecordedMessage;
using qbtest::TWindowRecorder;
using qbtest::TWindowThread;
using qbtest::WaitUntil;

constexpr uint32_t kSocketMessage = WM_USER + 101;
constexpr uint32_t kLookupMessage = WM_USER + 102;
constexpr long kSelected = FD_READ | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

struct ErrnoCase {
    int Errno;
    int Winsock;
};

TEST(WinsockErrors, ErrnoTableGivesWinsockNumbers) {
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

struct AddressCase {
    const char* Text;
    std::array<uint8_t, 4> Bytes; // all 255 for INADDR_NONE
};

TEST(WinsockAddresses, InetAddrTakesOnlyDottedQuadsAndHtonsSwaps) {
    const AddressCase cases[] = {
        {"127.0.0.1", {127, 0, 0, 1}},
        {"127.10.2.3", {127, 10, 2, 3}},
        {"0.0.0.0", {0, 0, 0, 0}},
        {"1.2.3.255", {1, 2, 3, 255}},
        {"010.0.0.1", {10, 0, 0, 1}},
        {"255.255.255.255", {255, 255, 255, 255}},
        {"", {255, 255, 255, 255}},
        {"localhost", {255, 255, 255, 255}},
        {"1.2.3", {255, 255, 255, 255}},
        {"1.2.3.4.5", {255, 255, 255, 255}},
        {"256.1.1.1", {255, 255, 255, 255}},
        {"1.2.3.0004", {255, 255, 255, 255}},
        {"1..3.4", {255, 255, 255, 255}},
        {" 1.2.3.4", {255, 255, 255, 255}},
        {"1.2.3.4 ", {255, 255, 255, 255}},
        {"1.2.3.-4", {255, 255, 255, 255}},
        {"0x7f.0.0.1", {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const uint32_t address = inet_addr(c.Text);
        std::array<uint8_t, 4> bytes;
        std::memcpy(bytes.data(), &address, 4);
        EXPECT_EQ(bytes, c.Bytes);
    }
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
    const uint16_t port = htons(0x1F90); // 8080
    uint8_t portBytes[2];
    std::memcpy(portBytes, &port, 2);
    EXPECT_EQ(portBytes[0], 0x1F);
    EXPECT_EQ(portBytes[1], 0x90);
}

struct PresentationCase {
    int Family;
    const char* Text;
    int Result;
    std::vector<uint8_t> Bytes; // the first bytes, when Result is 1
};

// inet_pton takes an address only in its family's own form: no brackets, no zone, no name.
TEST(WinsockAddresses, InetPtonTakesEachFamilysNumericForm) {
    const std::vector<uint8_t> loopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const PresentationCase cases[] = {
        {AF_INET6, "::1", 1, loopback6},
        {AF_INET6, "0:0:0:0:0:0:0:1", 1, loopback6},
        {AF_INET6, "fd00::a:1", 1, {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 1}},
        {AF_INET6, "::ffff:127.0.0.1", 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}},
        {AF_INET6, "[::1]", 0, {}},
        {AF_INET6, "fe80::1%eth0", 0, {}},
        {AF_INET6, "zz::1", 0, {}},
        {AF_INET6, "1::2::3", 0, {}},
        {AF_INET6, "127.0.0.1", 0, {}},
        {AF_INET6, "localhost", 0, {}},
        {AF_INET, "127.0.0.1", 1, {127, 0, 0, 1}},
        {AF_INET, "::1", 0, {}},
        {AF_UNSPEC, "::1", -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        uint8_t bytes[16] = {};
        ASSERT_EQ(inet_pton(c.Family, c.Text, bytes), c.Result);
        if (c.Result == 1) {
            EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + c.Bytes.size()), c.Bytes);
        }
        if (c.Result == -1) {
            EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
        }
    }
}

TEST(WinsockStartup, IsCountedAndFillsTheStartupRecord) {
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

// Winsock started, and a window owned by a thread that pumps its queue, as the program's main
// thread does for the socket layer's windows.
class WinsockTest : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    }
    void TearDown() override {
        SetResolverHook(nullptr);
        EXPECT_EQ(WSACleanup(), 0);
    }

    SOCKET NewSocket() {
        const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(s, INVALID_SOCKET);
        EXPECT_EQ(WSAAsyncSelect(s, Window(), kSocketMessage, kSelected), 0);
        return s;
    }
    void StartConnect(SOCKET s, uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr = inet_addr("127.0.0.1");
        EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    HWND Window() const { return Recorder->Handle; }
    // Notifications for socket `s` as (event, error) pairs, in arrival order.
    std::vector<std::pair<int, int>> Notes(SOCKET s) const {
        std::vector<std::pair<int, int>> notes;
        for (const auto& m : Recorder->Messages())
            if (m.Message == kSocketMessage && m.WParam == s)
                notes.push_back({WSAGETSELECTEVENT(m.LParam), WSAGETSELECTERROR(m.LParam)});
        return notes;
    }
    size_t CountOf(SOCKET s, int event) const {
        size_t n = 0;
        for (const auto& [e, error] : Notes(s)) n += e == event;
        return n;
    }
    bool WaitForEvent(SOCKET s, int event) const {
        return WaitUntil([&] { return CountOf(s, event) > 0; });
    }
    int ErrorOf(SOCKET s, int event) const {
        for (const auto& [e, error] : Notes(s))
            if (e == event) return error;
        return -1;
    }

    TWindowThread Pump;
    TWindowThread::TOwned<TWindowRecorder> Recorder = Pump.Make<TWindowRecorder>();
};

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

    std::atomic<int> readerError{0};
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        char buffer[64];
        for (;;) {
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

    std::set<SOCKET> seen{s};
    for (int i = 0; i < 50; ++i) {
        const SOCKET fresh = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_TRUE(seen.insert(fresh).second);
        closesocket(fresh);
    }
}

// The bytes go straight into the file where it stands. A file that refuses them costs the
// bytes of that one call, never those of the next call into another file.
TEST_F(WinsockTest, ReceiveToFileWritesAtTheFilePositionAndLosesNothingAfterARefusal) {
    qbtest::TScriptedPeer peer(
        {{qbtest::ExpectRequest, qbtest::Send("lost"), qbtest::Pause(150), qbtest::Send("kept"),
          qbtest::Pause(50), qbtest::Send(" too"), qbtest::Close}});
    const std::filesystem::path dir = qbtest::MakeTempDir("winsock-direct");
    const std::string path = (dir / "body.bin").string();
    qbtest::WriteText(path, "old:");
    TFileStream refusing(path, TFileMode::fmOpenRead);
    TFileStream file(path, TFileMode::fmOpenReadWrite);
    file.Seek(0, TSeekOrigin::soEnd);

    const SOCKET s = NewSocket();
    StartConnect(s, peer.Port());
    ASSERT_TRUE(WaitForEvent(s, FD_CONNECT));
    ASSERT_EQ(send(s, "x\r\n\r\n", 5, 0), 5);
    // One call that took something or failed for another reason than waiting.
    auto take = [&](int fd, int& fileError) {
        int n = SOCKET_ERROR;
        WaitUntil([&] {
            n = ReceiveToFile(s, fd, 1 << 20, fileError);
            return n != SOCKET_ERROR || fileError != 0 || WSAGetLastError() != WSAEWOULDBLOCK;
        });
        return n;
    };
    int fileError = 0;
    EXPECT_EQ(take(refusing.Handle(), fileError), SOCKET_ERROR);
    EXPECT_NE(fileError, 0);
    int n = 0;
    do {
        n = take(file.Handle(), fileError);
        ASSERT_EQ(fileError, 0);
    } while (n > 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(qbtest::ReadFileBytes(path), "old:kept too");

    EXPECT_EQ(closesocket(s), 0);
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
        const uint16_t port = peer ? peer->Port() : refused->Port();

        const SOCKET s = socket(c.Family, SOCK_STREAM, 0);
        ASSERT_NE(s, INVALID_SOCKET);
        ASSERT_EQ(WSAAsyncSelect(s, Window(), kSocketMessage, kSelected), 0);
        SOCKADDR_INET address{};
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
            EXPECT_TRUE(WaitUntil([&] { return recv(s, text, 2, MSG_PEEK) == 2; }));
            EXPECT_STREQ(text, "hi");
        }
        EXPECT_EQ(closesocket(s), 0);
    }
}

TEST_F(WinsockTest, NoDelayAndLingerAreSetAndRead) {
    for (const int family : {AF_INET, AF_INET6}) {
        const SOCKET s = socket(family, SOCK_STREAM, 0);
        ASSERT_NE(s, INVALID_SOCKET);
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
        linger got{0, 9};
        length = sizeof got;
        ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_LINGER, &got, &length), 0);
        EXPECT_EQ(got.l_onoff, 1);
        EXPECT_EQ(got.l_linger, 0);
        length = 1;
        EXPECT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, &length), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
        EXPECT_EQ(closesocket(s), 0);
    }
}

TEST_F(WinsockTest, CallMistakesAreReportedByTheCall) {
    EXPECT_EQ(socket(AF_INET + 1, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    const SOCKET s = NewSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    const auto* name = reinterpret_cast<const sockaddr*>(&address);
    EXPECT_EQ(connect(s, name, 8), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    // An address of the other family, or of none.
    for (const int16_t family : {AF_INET6, AF_INET6 + 1}) {
        address.sin_family = family;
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
    EXPECT_TRUE(Notes(s).empty());
}

// --- Host lookup ---------------------------------------------------------------------------

// A resolver hook with names that answer at once, fail, or wait until the test lets them go.
struct THookState {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool SlowReleased = false;
    int SlowWaiting = 0;
};
THookState gHook;

TResolveResult TestResolver(const char* name) {
    const std::string host = name;
    if (host == "slow.test") {
        std::unique_lock lock(gHook.Mutex);
        ++gHook.SlowWaiting;
        gHook.Changed.notify_all();
        gHook.Changed.wait(lock, [] { return gHook.SlowReleased; });
        return {0, inet_addr("127.0.0.9")};
    }
    if (host == "again.test") return {WSATRY_AGAIN, 0};
    if (host == "dual.test") return {0, 0, {"127.0.0.1", "::1", "127.0.0.2"}};
    if (host == "v6only.test") return {0, 0, {"fd00::1"}};
    if (host.rfind("fast", 0) == 0) return {0, inet_addr("127.1.2.3")};
    return {WSAHOST_NOT_FOUND, 0};
}

class LookupTest : public WinsockTest {
protected:
    void SetUp() override {
        WinsockTest::SetUp();
        std::lock_guard lock(gHook.Mutex);
        gHook.SlowReleased = false;
        gHook.SlowWaiting = 0;
        std::memset(Buffer, 0xAA, sizeof Buffer);
    }
    void ReleaseSlow() {
        std::unique_lock lock(gHook.Mutex);
        gHook.Changed.wait(lock, [] { return gHook.SlowWaiting > 0; });
        gHook.SlowReleased = true;
        gHook.Changed.notify_all();
    }
    // Starts a lookup into Buffer and waits for its reply; returns the reply's lParam.
    LPARAM LookUp(const char* name, int length = sizeof(Buffer)) {
        const HANDLE handle =
            WSAAsyncGetHostByName(Window(), kLookupMessage, name, Buffer, length, &Handle);
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(Handle.load(), handle);
        return WaitReply(handle);
    }
    LPARAM WaitReply(HANDLE handle) {
        LPARAM reply = -1;
        EXPECT_TRUE(WaitUntil([&] {
            for (const auto& m : Recorder->Messages())
                if (m.Message == kLookupMessage && m.WParam == handle) reply = m.LParam;
            return reply != -1;
        }));
        return reply;
    }
    // Starts a family-neutral lookup into Buffer and waits for its reply's lParam.
    LPARAM LookUpAddresses(const char* name, int family, int length = sizeof(Buffer)) {
        const HANDLE handle =
            WSAAsyncGetAddrInfo(Window(), kLookupMessage, name, family, Buffer, length, &Handle);
        EXPECT_NE(handle, 0u);
        return WaitReply(handle);
    }
    // The addresses of the addrinfo chain in Buffer, as text ("127.0.0.1", "0:0:...:1").
    std::vector<std::string> Chain() const {
        std::vector<std::string> texts;
        for (auto* entry = reinterpret_cast<const addrinfo*>(Buffer); entry;
             entry = entry->ai_next) {
            EXPECT_TRUE(InBuffer(entry) && InBuffer(entry->ai_addr));
            EXPECT_EQ(entry->ai_socktype, SOCK_STREAM);
            std::string text;
            if (entry->ai_family == AF_INET) {
                EXPECT_EQ(entry->ai_addrlen, sizeof(sockaddr_in));
                sockaddr_in address;
                std::memcpy(&address, entry->ai_addr, sizeof address);
                EXPECT_EQ(address.sin_family, AF_INET);
                uint8_t bytes[4];
                std::memcpy(bytes, &address.sin_addr, 4);
                for (uint8_t b : bytes) text += (text.empty() ? "" : ".") + std::to_string(b);
            } else {
                EXPECT_EQ(entry->ai_family, AF_INET6);
                EXPECT_EQ(entry->ai_addrlen, sizeof(sockaddr_in6));
                sockaddr_in6 address;
                std::memcpy(&address, entry->ai_addr, sizeof address);
                EXPECT_EQ(address.sin6_family, AF_INET6);
                char group[8];
                for (int i = 0; i < 16; i += 2) {
                    std::snprintf(group, sizeof group, "%s%x", i ? ":" : "",
                                  address.sin6_addr.s6_addr[i] << 8 |
                                      address.sin6_addr.s6_addr[i + 1]);
                    text += group;
                }
            }
            texts.push_back(text);
        }
        return texts;
    }
    const hostent& Entry() const { return *reinterpret_cast<const hostent*>(Buffer); }
    uint32_t FirstAddress() const {
        uint32_t address;
        std::memcpy(&address, Entry().h_addr_list[0], 4);
        return address;
    }
    bool Untouched() const {
        for (unsigned char b : Buffer)
            if (b != 0xAA) return false;
        return true;
    }
    bool InBuffer(const void* p) const {
        return p >= static_cast<const void*>(Buffer) &&
               p < static_cast<const void*>(Buffer + sizeof Buffer);
    }

    alignas(8) char Buffer[1024];
    std::atomic<HANDLE> Handle{0};
};

TEST_F(LookupTest, LocalhostResolvesIntoAHostEntryInsideTheBuffer) {
    const LPARAM reply = LookUp("localhost");
    ASSERT_EQ(WSAGETSELECTERROR(reply), 0);
    EXPECT_GT(WSAGETSELECTEVENT(reply), 0); // the length used
    EXPECT_STREQ(Entry().h_name, "localhost");
    EXPECT_EQ(Entry().h_addrtype, AF_INET);
    EXPECT_EQ(Entry().h_length, 4);
    EXPECT_EQ(Entry().h_aliases[0], nullptr);
    EXPECT_EQ(FirstAddress() & 0xFF, 127u); // 127.x.y.z in network order
    for (const void* p : {(const void*)Entry().h_name, (const void*)Entry().h_aliases,
                          (const void*)Entry().h_addr_list, (const void*)Entry().h_addr_list[0]})
        EXPECT_TRUE(InBuffer(p));
}

TEST_F(LookupTest, NamesNoResolverCouldAnswerFailFastWithHostNotFound) {
    const std::string longLabel = std::string(70, 'a') + ".test";
    EXPECT_EQ(WSAGETSELECTERROR(LookUp(longLabel.c_str())), WSAHOST_NOT_FOUND);

    // The hook would answer every name starting with "fast", but never sees these.
    SetResolverHook(TestResolver);
    EXPECT_EQ(WSAGETSELECTERROR(LookUp(("fast" + longLabel).c_str())), WSAHOST_NOT_FOUND);
    std::string longName = "fast";
    for (char c : {'b', 'c', 'd', 'e', 'f'}) longName += "." + std::string(60, c);
    ASSERT_GT(longName.size(), 255u);
    EXPECT_EQ(WSAGETSELECTERROR(LookUp(longName.c_str())), WSAHOST_NOT_FOUND);
    EXPECT_TRUE(Untouched());
}

TEST_F(LookupTest, ResolverHookAnswersAndItsErrorsAreReplied) {
    SetResolverHook(TestResolver);
    EXPECT_EQ(WSAGETSELECTERROR(LookUp("fast.test")), 0);
    EXPECT_EQ(FirstAddress(), inet_addr("127.1.2.3"));
    EXPECT_EQ(Entry().h_addr_list[1], nullptr);
    EXPECT_STREQ(Entry().h_name, "fast.test");

    std::memset(Buffer, 0xAA, sizeof Buffer);
    EXPECT_EQ(WSAGETSELECTERROR(LookUp("again.test")), WSATRY_AGAIN);
    EXPECT_EQ(WSAGETSELECTERROR(LookUp("missing.test")), WSAHOST_NOT_FOUND);
    // A name that does not fit the buffer fails cleanly and leaves the buffer alone.
    const std::string longFast = "fast." + std::string(50, 'x') + "." + std::string(50, 'y');
    const LPARAM tooSmall = LookUp(longFast.c_str(), 64);
    EXPECT_EQ(WSAGETSELECTERROR(tooSmall), WSAENOBUFS);
    EXPECT_GT(WSAGETSELECTEVENT(tooSmall), 64);
    EXPECT_TRUE(Untouched());
}

using TTexts = std::vector<std::string>;

// The family-neutral lookup keeps the resolver's order and the family asked for; the host entry
// holds only IPv4 addresses.
TEST_F(LookupTest, AddrInfoChainHoldsTheFamiliesAskedFor) {
    SetResolverHook(TestResolver);
    ASSERT_EQ(WSAGETSELECTERROR(LookUpAddresses("dual.test", AF_UNSPEC)), 0);
    EXPECT_EQ(Chain(), (TTexts{"127.0.0.1", "0:0:0:0:0:0:0:1", "127.0.0.2"}));
    EXPECT_STREQ(reinterpret_cast<const addrinfo*>(Buffer)->ai_canonname, "dual.test");
    ASSERT_EQ(WSAGETSELECTERROR(LookUpAddresses("dual.test", AF_INET6)), 0);
    EXPECT_EQ(Chain(), (TTexts{"0:0:0:0:0:0:0:1"}));
    ASSERT_EQ(WSAGETSELECTERROR(LookUpAddresses("dual.test", AF_INET)), 0);
    EXPECT_EQ(Chain(), (TTexts{"127.0.0.1", "127.0.0.2"}));
    ASSERT_EQ(WSAGETSELECTERROR(LookUp("dual.test")), 0);
    EXPECT_EQ(FirstAddress(), inet_addr("127.0.0.1"));
    EXPECT_EQ(Entry().h_addr_list[2], nullptr);

    // A host without an address of the family has no data for it.
    std::memset(Buffer, 0xAA, sizeof Buffer);
    EXPECT_EQ(WSAGETSELECTERROR(LookUp("v6only.test")), WSANO_DATA);
    EXPECT_EQ(WSAGETSELECTERROR(LookUpAddresses("v6only.test", AF_INET)), WSANO_DATA);
    EXPECT_TRUE(Untouched());
    // A buffer with room for fewer addresses keeps the first ones.
    ASSERT_EQ(WSAGETSELECTERROR(LookUpAddresses("dual.test", AF_UNSPEC, 100)), 0);
    EXPECT_EQ(Chain(), (TTexts{"127.0.0.1"}));
    EXPECT_EQ(WSAAsyncGetAddrInfo(Window(), kLookupMessage, "dual.test", AF_INET6 + 1, Buffer,
                                  sizeof Buffer),
              0u);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
}

TEST_F(LookupTest, NumericIPv6AddressComesBackFromTheSystemResolver) {
    ASSERT_EQ(WSAGETSELECTERROR(LookUpAddresses("::1", AF_UNSPEC)), 0);
    EXPECT_EQ(Chain(), (TTexts{"0:0:0:0:0:0:0:1"}));
}

TEST_F(LookupTest, HandleIsStoredBeforeAnyReplyArrives) {
    SetResolverHook(TestResolver);
    // Handles only grow, so a reply whose handle is above the stored one came too early.
    std::atomic<int> early{0};
    Recorder->SetOnMessage([&](const TRecordedMessage& m) {
        if (m.Message == kLookupMessage && m.WParam > Handle.load()) ++early;
    });
    for (int i = 0; i < 30; ++i) EXPECT_EQ(WSAGETSELECTERROR(LookUp("fast.test")), 0);
    Recorder->SetOnMessage(nullptr);
    EXPECT_EQ(early.load(), 0);
}

TEST_F(LookupTest, SupersededLookupWritesNothing) {
    SetResolverHook(TestResolver);
    const HANDLE slow = WSAAsyncGetHostByName(Window(), kLookupMessage, "slow.test", Buffer,
                                              sizeof Buffer, &Handle);
    EXPECT_EQ(WSAGETSELECTERROR(LookUp("fast.test")), 0);
    ReleaseSlow();
    EXPECT_EQ(WSAGETSELECTERROR(WaitReply(slow)), 0);
    EXPECT_EQ(FirstAddress(), inet_addr("127.1.2.3"));
}

TEST_F(LookupTest, ReplyToADestroyedWindowWritesNothing) {
    SetResolverHook(TestResolver);
    // The window belongs to this thread, which never pumps it before destroying it.
    TWindowRecorder window;
    ASSERT_NE(WSAAsyncGetHostByName(window.Handle, kLookupMessage, "slow.test", Buffer,
                                    sizeof Buffer, &Handle),
              0u);
    ReleaseSlow();
    // Let the lookup thread post (and the post be dropped or queued), then destroy the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DestroyWindow(window.Handle);
    DispatchThreadMessages();
    EXPECT_TRUE(Untouched());
    EXPECT_TRUE(window.Messages().empty());
}

} // namespace
} // namespace platform
