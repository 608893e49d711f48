// The Winsock-shaped API over POSIX non-blocking sockets of both IP families: its calls, over
// the table of sockets (socket_table.h) and the notifier thread that posts their notifications
// (socket_notifier.h). Host look-ups and address texts are in winsock_lookup.cpp.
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
#include <vector>

#include "platform/posix_net.h"
#include "platform/socket_notifier.h"
#include "platform/socket_table.h"
#include "platform/winsock_internal.h"

namespace platform {

using detail::Fail;
using detail::Started;
using detail::TPost;
using detail::TSocket;
using detail::TSocketNotifier;
using detail::TSocketState;
using detail::TSocketTable;

namespace {

// recv and send that would block first wait this long for readiness: a polling loop above them
// then costs almost nothing, and still sees an abort within about this time.
constexpr int kReadyWaitMs = 10;

thread_local int tLastError = 0;

// The start-up count: the notifier thread runs while it is above 0.
struct TStartup {
    std::mutex Mutex; // serialises start-up and clean-up of the notifier
    std::atomic<int> Users{0};
};

TStartup& Startup() {
    static TStartup* startup = new TStartup;
    return *startup;
}

std::shared_ptr<TSocket> Find(SOCKET s) {
    return TSocketTable::Instance().Find(s);
}

int MissingSocketError(SOCKET s) {
    return TSocketTable::Instance().MissingSocketError(s);
}

} // namespace

int detail::Fail(int error) {
    tLastError = error;
    return SOCKET_ERROR;
}

bool detail::Started() {
    return Startup().Users > 0;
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
    TStartup& startup = Startup();
    TSocketNotifier& notifier = TSocketNotifier::Instance();
    std::lock_guard start(startup.Mutex);
    if (const int error = notifier.Prepare()) return error;
    if (++startup.Users == 1) notifier.Start();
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
    TStartup& startup = Startup();
    std::lock_guard start(startup.Mutex);
    if (startup.Users == 0) return Fail(WSANOTINITIALISED);
    if (--startup.Users == 0) TSocketNotifier::Instance().Stop();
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
    return TSocketTable::Instance().Add(fd, af);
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
        if (socket->State == TSocketState::Connecting) return Fail(WSAEALREADY);
        if (socket->State == TSocketState::Connected) return Fail(WSAEISCONN);
        const int error = posix::StartConnect(socket->Fd, address, port);
        switch (error) {
        case 0:
            socket->State = TSocketState::Connected;
            TSocketNotifier::Notify(*socket, FD_CONNECT, 0, posts);
            break;
        case EINPROGRESS:
        case EAGAIN:
            socket->State = TSocketState::Connecting;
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
            socket->State = TSocketState::Failed;
            TSocketNotifier::Notify(*socket, FD_CONNECT, WinsockErrorFromErrno(error), posts);
            break;
        }
        TSocketNotifier::Instance().Arm(*socket);
    }
    TSocketNotifier::Deliver(posts);
    return Fail(WSAEWOULDBLOCK);
}

namespace {

// One receive with at most one wait for readiness in it: after a try that would block, or,
// where the peer's answer to what was just sent cannot be there yet, before the first try,
// which would only have said so. `take` tries once and sets `error`; false when the socket
// was closed meanwhile.
// The wait also ends when something is posted to the calling thread: its reader pumps its
// messages between reads, and a message may be what it waits for as much as the data.
void WaitReadable(TSocket& socket) {
    const int wake = BeginSocketWait();
    if (wake != NoSocketWait) posix::WaitReady(socket.Fd, false, kReadyWaitMs, wake);
    EndSocketWait();
}

template <class Take> bool ReceiveWaiting(TSocket& socket, long& n, int& error, Take take) {
    bool waited = false;
    if (socket.AnswerOwed.exchange(false)) {
        WaitReadable(socket);
        waited = true;
    }
    for (;;) {
        if (socket.Closed) return false;
        n = take();
        if (n >= 0 || (error != EAGAIN && error != EWOULDBLOCK) || waited) return true;
        WaitReadable(socket);
        waited = true;
    }
}

// Only a connected socket carries data; POSIX would answer some of the other states with a
// clean end of the data (0), which a reader would take for a whole transfer.
bool IsConnected(TSocket& socket) {
    std::lock_guard lock(socket.Mutex);
    return socket.State == TSocketState::Connected;
}

} // namespace

int recv(SOCKET s, char* buf, int len, int flags) {
    std::shared_ptr<TSocket> socket = Find(s);
    if (!socket) return Fail(MissingSocketError(s));
    if (!IsConnected(*socket)) return Fail(WSAENOTCONN);
    if (flags & ~MSG_PEEK) return Fail(WSAEOPNOTSUPP);
    if (len < 0 || (len > 0 && !buf)) return Fail(WSAEFAULT);
    long n = -1;
    int error = 0;
    if (!ReceiveWaiting(*socket, n, error, [&] {
            return posix::Receive(socket->Fd, buf, len, (flags & MSG_PEEK) != 0, error);
        }))
        return Fail(WSAENOTCONN);
    TSocketNotifier::Instance().ReadTaken(*socket);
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
    if (!ReceiveWaiting(*socket, n, error, [&] {
            return posix::SpliceIn(socket->Fd, tSplicePipe.WriteEnd, len, error);
        }))
        return Fail(WSAENOTCONN);
    TSocketNotifier::Instance().ReadTaken(*socket);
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
    if (n > 0) socket->AnswerOwed = true;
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
    std::shared_ptr<TSocket> socket = TSocketTable::Instance().Take(s);
    if (!socket) return Fail(WSAENOTSOCK);
    std::lock_guard lock(socket->Mutex);
    socket->Closed = true;
    TSocketNotifier::Instance().Unwatch(*socket);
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
        if (socket->State == TSocketState::Connected && socket->PeerClosed &&
            !socket->CloseReported && (events & FD_CLOSE)) {
            socket->CloseReported = true;
            TSocketNotifier::Notify(*socket, FD_CLOSE, 0, posts);
        }
        TSocketNotifier::Instance().Arm(*socket);
    }
    TSocketNotifier::Deliver(posts);
    return 0;
}

} // namespace platform
