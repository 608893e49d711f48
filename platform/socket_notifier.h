// The one notifier thread of the Winsock-shaped API: it watches the sockets with epoll and
// posts the notifications each socket's window has selected (WSAAsyncSelect): FD_CONNECT once
// per connect, FD_CLOSE once when the peer has closed, FD_READ when data waits. Internal to
// winsock.cpp.
//
// Each socket is watched one-shot and re-armed only for what is still owed: the outcome of a
// connect, the peer's close, and FD_READ after the previous FD_READ was followed by a recv.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "platform/posix_net.h"
#include "platform/socket_table.h"

namespace platform::detail {

// A notification on its way to a window. Posted only after the socket's lock is let go.
struct TPost {
    HWND Window;
    uint32_t Message;
    SOCKET Socket;
    LPARAM LParam;
};

// Process-wide. Never destroyed: the thread may outlive main().
class TSocketNotifier {
public:
    static TSocketNotifier& Instance();

    // Makes the poller and its wake-up once, for the process's life, so that no socket call can
    // ever meet them half torn down; 0, or WSAENOBUFS when they cannot be made. Start and Stop
    // run the thread; the caller serialises the three.
    int Prepare();
    void Start();
    void Stop();

    // Arm, Unwatch and Notify are called with socket.Mutex held.
    // Brings the socket's watch in line with what it still owes.
    void Arm(TSocket& socket);
    // A closed socket is watched no more.
    void Unwatch(TSocket& socket);
    // Adds the notification to `posts` when the socket's window selected the event.
    static void Notify(TSocket& socket, long event, int error, std::vector<TPost>& posts);

    // Re-enables FD_READ after a recv, as the platform does. Takes socket.Mutex itself.
    void ReadTaken(TSocket& socket);
    // Posts the notifications gathered under a socket's lock.
    static void Deliver(const std::vector<TPost>& posts);

private:
    TSocketNotifier() = default;
    void Run();
    void HandleReadiness(const posix::TReadiness& ready);

    std::atomic<int> FPoller{-1};
    int FWakeFd = -1;
    std::thread FThread;
    std::atomic<bool> FStop{false};
};

} // namespace platform::detail
