// The sockets of the Winsock-shaped API: what each one is, and the table that turns a handle
// into it. Internal to winsock.cpp and socket_notifier.cpp.
//
// Handles name table entries, never descriptors: a handle is a number that is never issued
// twice, and its entry holds the descriptor through a shared pointer. A call on a socket holds
// the entry for its duration, so closesocket on another thread only takes the handle out of the
// table; the descriptor is closed when the last call using it returns, and cannot be reused
// under a reader's feet.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/winsock.h"

namespace platform::detail {

enum class TSocketState { Fresh, Connecting, Connected, Failed };

struct TSocket {
    TSocket(int fd, SOCKET handle, int family);
    ~TSocket();
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    const int Fd;
    const SOCKET Handle;
    const int Family; // AF_INET or AF_INET6
    std::atomic<bool> Closed{false};
    // Something was sent and nothing has been received since, so the peer's answer to it cannot
    // be there yet.
    std::atomic<bool> AnswerOwed{false};

    std::mutex Mutex; // guards everything below
    TSocketState State = TSocketState::Fresh;
    HWND Window = 0;
    uint32_t Message = 0;
    long Events = 0;
    bool ReadWanted = true;     // an FD_READ may be posted; cleared when one is, set by recv
    bool PeerClosed = false;    // FIN, reset or error seen: nothing more will arrive
    bool CloseReported = false; // FD_CLOSE was posted
    bool Watched = false;       // in the notifier's epoll set
    unsigned ArmedInterest = 0; // what the one-shot watch waits for; 0 once it has fired
};

// Process-wide. Never destroyed: lookup threads and the notifier may outlive main().
class TSocketTable {
public:
    static TSocketTable& Instance();

    // A new entry for an open descriptor; its handle.
    SOCKET Add(int fd, int family);
    // The entry of an open socket; null for a handle that names none.
    std::shared_ptr<TSocket> Find(SOCKET s) const;
    // Takes the entry out of the table (closesocket); null for a handle that names none.
    std::shared_ptr<TSocket> Take(SOCKET s);
    // The error for a handle that is not in the table: one that was issued and closed reads as
    // a socket that is not connected (what the socket layer's readers expect after a close on
    // another thread); anything else is not a socket at all.
    int MissingSocketError(SOCKET s) const;

private:
    // Handles start well above the small numbers, so that a descriptor passed by mistake is
    // never taken for a handle.
    static constexpr SOCKET FirstSocket = 0x200;

    TSocketTable() = default;

    mutable std::mutex FMutex;
    std::unordered_map<SOCKET, std::shared_ptr<TSocket>> FSockets;
    SOCKET FNextSocket = FirstSocket;
};

} // namespace platform::detail
