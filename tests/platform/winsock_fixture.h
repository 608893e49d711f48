// Winsock started, and a window owned by a thread that pumps its queue, as the slots' threads do
// for the socket layer's windows; shared by the socket and the look-up tests.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/winsock.h"
#include "tests/support/wait.h"
#include "tests/support/window_recorder.h"
#include "tests/support/window_thread.h"

namespace platform {

inline constexpr uint32_t kSocketMessage = WM_USER + 101;
inline constexpr uint32_t kLookupMessage = WM_USER + 102;
// FD_WRITE is left out, so tests using this mask must not wait for a write notification.
inline constexpr long kSelected = FD_READ | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

class WinsockTest : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    }
    void TearDown() override {
        // Removes a hook that a test installed, so that the next test starts with the system
        // resolver.
        SetResolverHook(nullptr);
        EXPECT_EQ(WSACleanup(), 0);
    }

    // WSAAsyncSelect also makes the socket non-blocking, which StartConnect relies on.
    SOCKET NewSocket() {
        const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(s, INVALID_SOCKET);
        EXPECT_EQ(WSAAsyncSelect(s, Window(), kSocketMessage, kSelected), 0);
        return s;
    }
    // Needs a non-blocking socket, as NewSocket returns. The call itself must report
    // WSAEWOULDBLOCK; the outcome arrives later as an FD_CONNECT note, whose error ErrorOf gives.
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
    // Counts by event alone, so a notification that carries an error counts as well.
    size_t CountOf(SOCKET s, int event) const {
        size_t n = 0;
        for (const auto& [e, error] : Notes(s)) n += e == event;
        return n;
    }
    bool WaitForEvent(SOCKET s, int event) const {
        return qbtest::WaitUntil([&] { return CountOf(s, event) > 0; });
    }
    // Gives the error of the first matching note. 0 means the event came without an error, -1 that
    // it has not come, so wait for the event first.
    int ErrorOf(SOCKET s, int event) const {
        for (const auto& [e, error] : Notes(s))
            if (e == event) return error;
        return -1;
    }

    // Declared before Recorder, which is made through it; members are destroyed in reverse order,
    // so the recorder goes while the pump still exists.
    qbtest::TWindowThread Pump;
    qbtest::TWindowThread::TOwned<qbtest::TWindowRecorder> Recorder =
        Pump.Make<qbtest::TWindowRecorder>();
};

} // namespace platform
