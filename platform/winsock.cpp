// The Winsock-shaped API over POSIX non-blocking sockets of both IP families.
//
// Handles name table entries, never descriptors: a handle is a number that is never issued
// twice, and its entry holds the descriptor through a shared pointer. A call on a socket holds
// the entry for its duration, so closesocket on another thread only takes the handle out of the
// table; the descriptor is closed when the last call using it returns, and cannot be reused
// under a reader's feet.
//
// One notifier thread watches the sockets with epoll and posts the selected notifications. Host
// look-ups and address texts are in winsock_lookup.cpp.
// Each socket is watched one-shot and re-armed only for what is still owed: the outcome of a
// connect, the peer's close, and FD_READ after the previous FD_READ was followed by a recv.
#include "platform/winsock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/posix_net.h"
#include "platform/winsock_internal.h"

namespace platform {

using detail::Fail;
using detail::Started;

namespace {

// recv and send that would block first wait this long for readiness: a polling loop above them
// then costs almost nothing, and still sees an abort within about this time.
constexpr int kReadyWaitMs = 10;
constexpr uint64_t kWakeupKey = 0;
constexpr SOCKET kFirstSocket = 0x200;

thread_local int tLastError = 0;

enum class TState { Fresh, Connecting, Connected, Failed };

struct TSocket {
    TSocket(int fd, SOCKET handle, int family) : Fd(fd), Handle(handle), Family(family) {}
    ~TSocket() { posix::CloseDescriptor(Fd); }

    const int Fd;
    const SOCKET Handle;
    const int Family; // AF_INET or AF_INET6
    std::atomic<bool> Closed{false};

    std::mutex Mutex; // guards everything below
    TState State = TState::Fresh;
    HWND Window = 0;
    uint32_t Message = 0;
    long Events = 0;
    bool ReadWanted = true;     // an FD_READ may be posted; cleared when one is, set by recv
    bool PeerClosed = false;    // FIN, reset or error seen: nothing more will arrive
    bool CloseReported = false; // FD_CLOSE was posted
    bool Watched = false;       // in the epoll set
    unsigned ArmedInterest = 0; // what the one-shot watch waits for; 0 once it has fired
};

struct TPost {
    HWND Window;
    uint32_t Message;
    SOCKET Socket;
    LPARAM LParam;
};

// Process-wide state. Never destroyed: lookup threads and the notifier may outlive main().
struct TWinsock {
    std::mutex Mutex; // guards the table, the counters and the start-up count
    std::unordered_map<SOCKET, std::shared_ptr<TSocket>> Sockets;
    SOCKET NextSocket = kFirstSocket;
    int Users = 0;

    std::mutex StartMutex; // serialises start-up and clean-up of the notifier
    std::atomic<int> Poller{-1};
    int WakeFd = -1;
    std::thread Notifier;
    std::atomic<bool> StopNotifier{false};
};

TWinsock& State() {
    static TWinsock* state = new TWinsock;
    return *state;
}

std::shared_ptr<TSocket> Find(SOCKET s) {
    TWinsock& ws = State();
    std::lock_guard lock(ws.Mutex);
    auto found = ws.Sockets.find(s);
    return found == ws.Sockets.end() ? nullptr : found->second;
}

// The error for a handle that is not in the table: one that was issued and closed reads as a
// socket that is not connected (what the socket layer's readers expect after a close on another
// thread); anything else is not a socket at all.
int MissingSocketError(SOCKET s) {
    TWinsock& ws = State();
    std::lock_guard lock(ws.Mutex);
    return (s >= kFirstSocket && s < ws.NextSocket) ? WSAENOTCONN : WSAENOTSOCK;
}

void Deliver(const std::vector<TPost>& posts) {
    for (const auto& post : posts) PostMessage(post.Window, post.Message, post.Socket, post.LParam);
}

void Notify(TSocket& socket, long event, int error, std::vector<TPost>& posts) {
    if (!(socket.Events & event) || !socket.Window) return;
    posts.push_back(
        TPost{socket.Window, socket.Message, socket.Handle,
              WSAMAKESELECTREPLY(static_cast<uint16_t>(event), static_cast<uint16_t>(error))});
}

// Brings the socket's watch in line with what it still owes. Called with socket.Mutex held.
void Arm(TSocket& socket) {
    if (socket.Closed) return;
    unsigned interest = 0;
    if (socket.State == TState::Connecting) {
        interest = posix::kWantWrite;
    } else if (socket.State == TState::Connected && !socket.PeerClosed) {
        // The peer's close is always watched, even without FD_CLOSE selected: once it has come,
        // the socket stays readable for good and must not be watched for reading any more.
        interest = posix::kWantPeerClose;
        if (socket.ReadWanted && (socket.Events & FD_READ)) interest |= posix::kWantRead;
    }
    const int poller = State().Poller;
    if (interest == 0 || poller < 0) {
        if (socket.Watched && poller >= 0) posix::Unwatch(poller, socket.Fd);
        socket.Watched = false;
        socket.ArmedInterest = 0;
        return;
    }
    if (socket.Watched && socket.ArmedInterest == interest) return;
    if (posix::Watch(poller, socket.Fd, socket.Handle, interest, socket.Watched)) {
        socket.Watched = true;
        socket.ArmedInterest = interest;
    }
}

void HandleReadiness(const posix::TReadiness& ready) {
    std::shared_ptr<TSocket> socket = Find(ready.Key);
    if (!socket) return;
    std::vector<TPost> posts;
    {
        std::lock_guard lock(socket->Mutex);
        if (socket->Closed) return;
        socket->ArmedInterest = 0; // the one-shot watch has fired
        if (socket->State == TState::Connecting) {
            if (ready.Writable || ready.Error || ready.PeerClosed) {
                int error = posix::TakeSocketError(socket->Fd);
                if (error == 0 && !ready.Writable) error = ECONNREFUSED;
                socket->State = error == 0 ? TState::Connected : TState::Failed;
                Notify(*socket, FD_CONNECT, error == 0 ? 0 : WinsockErrorFromErrno(error), posts);
            }
        } else if (socket->State == TState::Connected) {
            if (ready.PeerClosed || ready.Error) socket->PeerClosed = true;
            // Readable only because the peer's FIN came is no data; otherwise FD_READ goes out
            // even if a reader on another thread has already taken the bytes, as on the
            // platform, where a reader must always be ready for an FD_READ with nothing to read.
            const bool endOnly = ready.PeerClosed && posix::BytesWaiting(socket->Fd) == 0;
            if (ready.Readable && !endOnly && socket->ReadWanted && (socket->Events & FD_READ)) {
                socket->ReadWanted = false;
                Notify(*socket, FD_READ, 0, posts);
            }
            if (socket->PeerClosed && !socket->CloseReported && (socket->Events & FD_CLOSE)) {
                socket->CloseReported = true;
                // The pending error itself is left for the reader's recv to meet: taking it here
                // would turn a reset into what looks like a clean end of the data.
                Notify(*socket, FD_CLOSE, ready.Error ? WSAECONNRESET : 0, posts);
            }
        }
        Arm(*socket);
    }
    Deliver(posts);
}

void RunNotifier(int poller, int wakeFd) {
    TWinsock& ws = State();
    posix::TReadiness ready[64];
    for (;;) {
        const int n = posix::WaitReadiness(poller, ready, 64);
        for (int i = 0; i < n; ++i) {
            if (ready[i].Key == kWakeupKey) {
                posix::DrainWakeup(wakeFd);
                if (ws.StopNotifier) return;
                continue;
            }
            HandleReadiness(ready[i]);
        }
    }
}

// Re-enables FD_READ after a recv, as the platform does.
void ReenableRead(TSocket& socket) {
    std::lock_guard lock(socket.Mutex);
    if (socket.ReadWanted) return;
    socket.ReadWanted = true;
    Arm(socket);
}

} // namespace

int detail::Fail(int error) {
    tLastError = error;
    return SOCKET_ERROR;
}

bool detail::Started() {
    TWinsock& ws = State();
    std::lock_guard lock(ws.Mutex);
    return ws.Users > 0;
}

// ---------------------------------------------------------------------------------------------
// Errors

int WinsockErrorFromErrno(int posixError) {
    struct TRow {
        int Errno;
        int Winsock;
    };
    static const TRow table[] = {
        {EINTR, WSAEINTR},
        {EBADF, WSAEBADF},
        {EACCES, WSAEACCES},
        {EPERM, WSAEACCES},
        {EFAULT, WSAEFAULT},
        {EINVAL, WSAEINVAL},
        {EMFILE, WSAEMFILE},
        {ENFILE, WSAEMFILE},
        {EWOULDBLOCK, WSAEWOULDBLOCK},
        {EAGAIN, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEWOULDBLOCK},
        {EALREADY, WSAEALREADY},
        {ENOTSOCK, WSAENOTSOCK},
        {EMSGSIZE, WSAEMSGSIZE},
        {ENOPROTOOPT, WSAENOPROTOOPT},
        {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
        {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
        {EOPNOTSUPP, WSAEOPNOTSUPP},
        {EAFNOSUPPORT, WSAEAFNOSUPPORT},
        {EADDRINUSE, WSAEADDRINUSE},
        {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
        {ENETDOWN, WSAENETDOWN},
        {ENETUNREACH, WSAENETUNREACH},
        {ENETRESET, WSAENETRESET},
        {ECONNABORTED, WSAECONNABORTED},
        {ECONNRESET, WSAECONNRESET},
        // We never shut a socket down for writing ourselves, so a broken pipe means the peer's
        // end is gone: the same as a reset.
        {EPIPE, WSAECONNRESET},
        {ENOBUFS, WSAENOBUFS},
        {ENOMEM, WSAENOBUFS},
        {EISCONN, WSAEISCONN},
        {ENOTCONN, WSAENOTCONN},
        {ESHUTDOWN, WSAESHUTDOWN},
        {ETIMEDOUT, WSAETIMEDOUT},
        {ECONNREFUSED, WSAECONNREFUSED},
        {ENAMETOOLONG, WSAENAMETOOLONG},
        {EHOSTDOWN, WSAEHOSTDOWN},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
    };
    if (posixError == 0) return 0;
    for (const auto& row : table)
        if (row.Errno == posixError) return row.Winsock;
    return WSAEINVAL;
}

int WSAGetLastError() {
    return tLastError;
}
void WSASetLastError(int error) {
    tLastError = error;
}

// ---------------------------------------------------------------------------------------------
// Start-up and clean-up

int WSAStartup(uint16_t, WSADATA* data) {
    if (!data) return WSAEFAULT;
    TWinsock& ws = State();
    std::lock_guard start(ws.StartMutex);
    if (ws.WakeFd < 0) {
        // The poller and its wake-up descriptor are made once and kept for the process's life,
        // so no socket call can ever meet them half torn down.
        const int poller = ws.Poller >= 0 ? ws.Poller.load() : posix::CreatePoller();
        if (poller < 0) return WSAENOBUFS;
        ws.Poller = poller;
        ws.WakeFd = posix::CreateWakeup(poller, kWakeupKey);
        if (ws.WakeFd < 0) return WSAENOBUFS;
    }
    bool first;
    {
        std::lock_guard lock(ws.Mutex);
        first = ++ws.Users == 1;
    }
    if (first) {
        ws.StopNotifier = false;
        ws.Notifier = std::thread(RunNotifier, ws.Poller.load(), ws.WakeFd);
    }
    *data = WSADATA{};
    data->wVersion = MAKEWORD(1, 1);
    data->wHighVersion = MAKEWORD(1, 1);
    std::snprintf(data->szDescription, sizeof data->szDescription,
                  "Quillbatch sockets: IPv4 and IPv6 stream sockets over POSIX");
    std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    data->iMaxSockets = posix::MaxSockets();
    // The largest payload of an IPv4 datagram (65535 less the IP and UDP headers).
    data->iMaxUdpDg = 65507;
    return 0;
}

int WSACleanup() {
    TWinsock& ws = State();
    std::lock_guard start(ws.StartMutex);
    bool last;
    {
        std::lock_guard lock(ws.Mutex);
        if (ws.Users == 0) return Fail(WSANOTINITIALISED);
        last = --ws.Users == 0;
    }
    if (last && ws.Notifier.joinable()) {
        ws.StopNotifier = true;
        posix::SignalWakeup(ws.WakeFd);
        ws.Notifier.join();
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Sockets

SOCKET socket(int af, int type, int protocol) {
    if (!Started()) return Fail(WSANOTINITIALISED), INVALID_SOCKET;
    if (af != AF_INET && af != AF_INET6) return Fail(WSAEAFNOSUPPORT), INVALID_SOCKET;
    if (type != SOCK_STREAM) return Fail(WSAESOCKTNOSUPPORT), INVALID_SOCKET;
    if (protocol != 0 && protocol != IPPROTO_TCP) return Fail(WSAEPROTONOSUPPORT), INVALID_SOCKET;
    int error = 0;
    const int fd = posix::OpenTcpSocket(af == AF_INET6, error);
    if (fd < 0) return Fail(WinsockErrorFromErrno(error)), INVALID_SOCKET;
    TWinsock& ws = State();
    std::lock_guard lock(ws.Mutex);
    const SOCKET handle = ws.NextSocket++;
    ws.Sockets.emplace(handle, std::make_shared<TSocket>(fd, handle, af));
    return handle;
}

int setsockopt(SOCKET s, int level, int optname, const void* optval, int optlen) {
    std::shared_ptr<TSocket> socket = Find(s);
    if (!socket) return Fail(WSAENOTSOCK);
    int error;
    if (level == SOL_SOCKET && optname == SO_LINGER) {
        if (!optval || optlen < static_cast<int>(sizeof(linger))) return Fail(WSAEFAULT);
        linger value;
        std::memcpy(&value, optval, sizeof value);
        error = posix::SetLinger(socket->Fd, value.l_onoff != 0, value.l_linger);
    } else if (level == IPPROTO_TCP && optname == TCP_NODELAY) {
        if (!optval || optlen < static_cast<int>(sizeof(int))) return Fail(WSAEFAULT);
        int value;
        std::memcpy(&value, optval, sizeof value);
        error = posix::SetNoDelay(socket->Fd, value != 0);
    } else {
        return Fail(WSAENOPROTOOPT);
    }
    return error == 0 ? 0 : Fail(WinsockErrorFromErrno(error));
}

int getsockopt(SOCKET s, int level, int optname, void* optval, int* optlen) {
    std::shared_ptr<TSocket> socket = Find(s);
    if (!socket) return Fail(WSAENOTSOCK);
    if (!optval || !optlen) return Fail(WSAEFAULT);
    int error;
    if (level == SOL_SOCKET && optname == SO_LINGER) {
        if (*optlen < static_cast<int>(sizeof(linger))) return Fail(WSAEFAULT);
        bool on = false;
        int seconds = 0;
        error = posix::GetLinger(socket->Fd, on, seconds);
        const linger value{static_cast<uint16_t>(on), static_cast<uint16_t>(seconds)};
        std::memcpy(optval, &value, sizeof value);
        *optlen = sizeof value;
    } else if (level == IPPROTO_TCP && optname == TCP_NODELAY) {
        if (*optlen < static_cast<int>(sizeof(int))) return Fail(WSAEFAULT);
        bool on = false;
        error = posix::GetNoDelay(socket->Fd, on);
        const int value = on ? 1 : 0;
        std::memcpy(optval, &value, sizeof value);
        *optlen = sizeof value;
    } else {
        return Fail(WSAENOPROTOOPT);
    }
    return error == 0 ? 0 : Fail(WinsockErrorFromErrno(error));
}

namespace {

// The address and port of a sockaddr_in or sockaddr_in6 of the socket's family; 0 or the error.
int ReadAddress(const TSocket& socket, const sockaddr* name, int namelen,
                posix::TIpAddress& address, uint16_t& port) {
    int16_t family;
    if (!name || namelen < static_cast<int>(sizeof family)) return WSAEFAULT;
    std::memcpy(&family, name, sizeof family);
    if (family != AF_INET && family != AF_INET6) return WSAEAFNOSUPPORT;
    if (family != socket.Family) return WSAEAFNOSUPPORT;
    if (family == AF_INET6) {
        sockaddr_in6 v6;
        if (namelen < static_cast<int>(sizeof v6)) return WSAEFAULT;
        std::memcpy(&v6, name, sizeof v6);
        address.V6 = true;
        std::memcpy(address.Bytes, v6.sin6_addr.s6_addr, 16);
        port = v6.sin6_port;
    } else {
        sockaddr_in v4;
        if (namelen < static_cast<int>(sizeof v4)) return WSAEFAULT;
        std::memcpy(&v4, name, sizeof v4);
        address.V6 = false;
        std::memcpy(address.Bytes, &v4.sin_addr, 4);
        port = v4.sin_port;
    }
    return 0;
}

} // namespace

int connect(SOCKET s, const sockaddr* name, int namelen) {
    std::shared_ptr<TSocket> socket = Find(s);
    if (!socket) return Fail(WSAENOTSOCK);
    if (!Started()) return Fail(WSANOTINITIALISED);
    posix::TIpAddress address;
    uint16_t port = 0;
    if (const int error = ReadAddress(*socket, name, namelen, address, port)) return Fail(error);
    std::vector<TPost> posts;
    {
        std::lock_guard lock(socket->Mutex);
        if (socket->Closed) return Fail(WSAENOTSOCK);
        if (socket->State == TState::Connecting) return Fail(WSAEALREADY);
        if (socket->State == TState::Connected) return Fail(WSAEISCONN);
        const int error = posix::StartConnect(socket->Fd, address, port);
        switch (error) {
        case 0:
            socket->State = TState::Connected;
            Notify(*socket, FD_CONNECT, 0, posts);
            break;
        case EINPROGRESS:
        case EAGAIN:
            socket->State = TState::Connecting;
            break;
        // Mistakes in the call itself are reported by the call.
        case EBADF:
        case ENOTSOCK:
        case EFAULT:
        case EINVAL:
        case EAFNOSUPPORT:
        case EALREADY:
        case EISCONN:
            return Fail(WinsockErrorFromErrno(error));
        // Anything else is the outcome of the attempt (a refusal on loopback comes at once),
        // and that always arrives as FD_CONNECT.
        default:
            socket->State = TState::Failed;
            Notify(*socket, FD_CONNECT, WinsockErrorFromErrno(error), posts);
            break;
        }
        Arm(*socket);
    }
    Deliver(posts);
    return Fail(WSAEWOULDBLOCK);
}

// Only a connected socket carries data; POSIX would answer some of the other states with a
// clean end of the data (0), which a reader would take for a whole transfer.
bool IsConnected(TSocket& socket) {
    std::lock_guard lock(socket.Mutex);
    return socket.State == TState::Connected;
}

int recv(SOCKET s, char* buf, int len, int flags) {
    std::shared_ptr<TSocket> socket = Find(s);
    if (!socket) return Fail(MissingSocketError(s));
    if (!IsConnected(*socket)) return Fail(WSAENOTCONN);
    if (flags & ~MSG_PEEK) return Fail(WSAEOPNOTSUPP);
    if (len < 0 || (len > 0 && !buf)) return Fail(WSAEFAULT);
    long n = -1;
    int error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (socket->Closed) return Fail(WSAENOTCONN);
        n = posix::Receive(socket->Fd, buf, len, (flags & MSG_PEEK) != 0, error);
        if (n >= 0 || (error != EAGAIN && error != EWOULDBLOCK)) break;
        if (attempt == 0) posix::WaitReady(socket->Fd, false, kReadyWaitMs);
    }
    ReenableRead(*socket);
    if (n < 0) return Fail(WinsockErrorFromErrno(error));
    return static_cast<int>(n);
}

namespace {

// The calling thread's pipe between a socket and a file: each thread moves one body at a time,
// and a pipe is emptied before the call that filled it returns.
class TSplicePipe {
public:
    ~TSplicePipe() { Discard(); }
    // 0, or the errno value when no pipe can be made.
    int Open() {
        int error = 0;
        if (ReadEnd < 0 && !posix::OpenSplicePipe(ReadEnd, WriteEnd, error)) return error;
        return 0;
    }
    // After a failed write the pipe may still hold bytes that must never reach another file.
    void Discard() {
        posix::CloseDescriptor(ReadEnd);
        posix::CloseDescriptor(WriteEnd);
        ReadEnd = WriteEnd = -1;
    }
    int ReadEnd = -1;
    int WriteEnd = -1;
};

thread_local TSplicePipe tSplicePipe;

} // namespace

int ReceiveToFile(SOCKET s, int fd, int len, int& fileError) {
    fileError = 0;
    std::shared_ptr<TSocket> socket = Find(s);
    if (!socket) return Fail(MissingSocketError(s));
    if (!IsConnected(*socket)) return Fail(WSAENOTCONN);
    if (len < 0 || fd < 0) return Fail(WSAEFAULT);
    const int pipeError = tSplicePipe.Open();
    if (pipeError != 0) return Fail(WinsockErrorFromErrno(pipeError));
    long n = -1;
    int error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (socket->Closed) return Fail(WSAENOTCONN);
        n = posix::SpliceIn(socket->Fd, tSplicePipe.WriteEnd, len, error);
        if (n >= 0 || (error != EAGAIN && error != EWOULDBLOCK)) break;
        if (attempt == 0) posix::WaitReady(socket->Fd, false, kReadyWaitMs);
    }
    ReenableRead(*socket);
    if (n < 0) return Fail(error == EINVAL ? WSAEOPNOTSUPP : WinsockErrorFromErrno(error));
    fileError = posix::SpliceOut(tSplicePipe.ReadEnd, fd, n);
    if (fileError != 0) {
        tSplicePipe.Discard();
        return Fail(WSAEFAULT);
    }
    return static_cast<int>(n);
}

int send(SOCKET s, const char* buf, int len, int flags) {
    std::shared_ptr<TSocket> socket = Find(s);
    if (!socket) return Fail(MissingSocketError(s));
    if (!IsConnected(*socket)) return Fail(WSAENOTCONN);
    if (flags != 0) return Fail(WSAEOPNOTSUPP);
    if (len < 0 || (len > 0 && !buf)) return Fail(WSAEFAULT);
    long n = -1;
    int error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (socket->Closed) return Fail(WSAENOTCONN);
        n = posix::Transmit(socket->Fd, buf, len, error);
        if (n >= 0 || (error != EAGAIN && error != EWOULDBLOCK)) break;
        if (attempt == 0) posix::WaitReady(socket->Fd, true, kReadyWaitMs);
    }
    if (n < 0) return Fail(WinsockErrorFromErrno(error));
    return static_cast<int>(n);
}

int select(int /*nfds*/, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
           const timeval* timeout) {
    fd_set* const sets[] = {readfds, writefds, exceptfds};
    // Held until the poll is over, so that no descriptor is released (and reused) meanwhile.
    std::vector<std::shared_ptr<TSocket>> sockets;
    std::vector<posix::TPollEntry> entries;
    std::vector<std::pair<int, size_t>> members; // (set, entry) of each membership
    for (int set = 0; set < 3; ++set) {
        if (sets[set] == nullptr) continue;
        const uint32_t count = std::min(sets[set]->fd_count, FdSetCapacity);
        for (uint32_t i = 0; i < count; ++i) {
            std::shared_ptr<TSocket> socket = Find(sets[set]->fd_array[i]);
            if (!socket || socket->Closed) return Fail(WSAENOTSOCK);
            posix::TPollEntry entry;
            entry.Fd = socket->Fd;
            entry.Read = set == 0;
            entry.Write = set == 1;
            members.emplace_back(set, entries.size());
            entries.push_back(entry);
            sockets.push_back(std::move(socket));
        }
    }
    if (entries.empty()) return Fail(WSAEINVAL);
    int waitMs = -1;
    if (timeout != nullptr) {
        const int64_t micros = int64_t{timeout->tv_sec} * 1000000 + timeout->tv_usec;
        waitMs = static_cast<int>(
            std::clamp<int64_t>((micros + 999) / 1000, 0, std::numeric_limits<int>::max()));
    }
    int error = 0;
    if (posix::PollReadiness(entries, waitMs, error) < 0) return Fail(WinsockErrorFromErrno(error));
    int ready = 0;
    for (fd_set* set : sets)
        if (set != nullptr) set->fd_count = 0;
    for (const auto& [set, index] : members) {
        const posix::TPollEntry& entry = entries[index];
        const bool isReady = set == 0   ? entry.Readable
                             : set == 1 ? entry.Writable && !entry.Failed
                                        : entry.Failed;
        if (!isReady) continue;
        fd_set& out = *sets[set];
        out.fd_array[out.fd_count++] = sockets[index]->Handle;
        ++ready;
    }
    return ready;
}

int closesocket(SOCKET s) {
    std::shared_ptr<TSocket> socket;
    {
        TWinsock& ws = State();
        std::lock_guard lock(ws.Mutex);
        auto found = ws.Sockets.find(s);
        if (found == ws.Sockets.end()) return Fail(WSAENOTSOCK);
        socket = std::move(found->second);
        ws.Sockets.erase(found);
    }
    std::lock_guard lock(socket->Mutex);
    socket->Closed = true;
    if (socket->Watched) posix::Unwatch(State().Poller, socket->Fd);
    socket->Watched = false;
    // The descriptor itself is closed by whoever lets go of the socket last.
    return 0;
}

int WSAAsyncSelect(SOCKET s, HWND window, uint32_t message, long events) {
    std::shared_ptr<TSocket> socket = Find(s);
    if (!socket) return Fail(WSAENOTSOCK);
    if (!Started()) return Fail(WSANOTINITIALISED);
    std::vector<TPost> posts;
    {
        std::lock_guard lock(socket->Mutex);
        socket->Window = window;
        socket->Message = message;
        socket->Events = events;
        socket->ReadWanted = true;
        if (socket->State == TState::Connected && socket->PeerClosed && !socket->CloseReported &&
            (events & FD_CLOSE)) {
            socket->CloseReported = true;
            Notify(*socket, FD_CLOSE, 0, posts);
        }
        Arm(*socket);
    }
    Deliver(posts);
    return 0;
}

} // namespace platform
