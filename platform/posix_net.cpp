// POSIX sockets, epoll and getaddrinfo for the Winsock-shaped API.
#include "platform/posix_net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::posix {

int OpenTcpSocket(bool v6, int& error) {
    // The type flags make the socket non-blocking and close-on-exec in the same call that creates
    // it, so a child process started by another thread cannot inherit it in between.
    const int fd =
        ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) error = errno;
    return fd;
}

void CloseDescriptor(int fd) {
    // Negative values mean no descriptor was opened, so a failed OpenTcpSocket result may be
    // passed here.
    if (fd >= 0) ::close(fd);
}

int SetLinger(int fd, bool on, int seconds) {
    const ::linger value{on ? 1 : 0, seconds};
    return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0 ? 0 : errno;
}

int GetLinger(int fd, bool& on, int& seconds) {
    ::linger value{};
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_LINGER, &value, &length) != 0) return errno;
    // The outputs are written only after the call succeeds; on an error the caller's values stay
    // as they were.
    on = value.l_onoff != 0;
    seconds = value.l_linger;
    return 0;
}

int SetNoDelay(int fd, bool on) {
    const int value = on ? 1 : 0;
    return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0 ? 0 : errno;
}

int GetNoDelay(int fd, bool& on) {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) != 0) return errno;
    on = value != 0;
    return 0;
}

// Being non-blocking, the socket normally gives EINPROGRESS here; 0 means it connected at once.
// The outcome comes later, when the socket turns writable and TakeSocketError is read.
int StartConnect(int fd, const TIpAddress& address, uint16_t portNetworkOrder) {
    ::sockaddr_storage storage{};
    socklen_t length;
    if (address.V6) {
        auto& v6 = reinterpret_cast<::sockaddr_in6&>(storage);
        v6.sin6_family = AF_INET6;
        // The port is already in network order and is stored without swapping; port 80 arrives as
        // the bytes 00 50.
        v6.sin6_port = portNetworkOrder;
        std::memcpy(&v6.sin6_addr, address.Bytes, 16);
        // connect gets the size of the family's own structure, not that of the larger storage.
        length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<::sockaddr_in&>(storage);
        v4.sin_family = AF_INET;
        v4.sin_port = portNetworkOrder;
        std::memcpy(&v4.sin_addr, address.Bytes, 4);
        length = sizeof v4;
    }
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const ::sockaddr*>(&storage), length);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

bool ParseAddress(bool v6, const char* text, TIpAddress& address) {
    // Clearing first leaves the 12 bytes that IPv4 does not use at zero, so two addresses can be
    // compared over all 16.
    address = TIpAddress{};
    address.V6 = v6;
    // inet_pton gives 1 only for a complete numeric address, so a host name yields false and no
    // lookup takes place.
    return ::inet_pton(v6 ? AF_INET6 : AF_INET, text, address.Bytes) == 1;
}

long Receive(int fd, char* buffer, int length, bool peek, int& error) {
    const int flags = MSG_DONTWAIT | (peek ? MSG_PEEK : 0);
    ssize_t n;
    do {
        n = ::recv(fd, buffer, static_cast<size_t>(length), flags);
    } while (n < 0 && errno == EINTR);
    // EAGAIN in `error` means nothing is waiting yet, whereas a result of 0 for a non-zero length
    // is the peer's orderly end. `error` is untouched unless the result is negative.
    if (n < 0) error = errno;
    return static_cast<long>(n);
}

long Transmit(int fd, const char* buffer, int length, int& error) {
    ssize_t n;
    do {
        // The kernel may take fewer bytes than offered, so the caller must send the rest itself. A
        // connection that is gone shows up as EPIPE.
        n = ::send(fd, buffer, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) error = errno;
    return static_cast<long>(n);
}

long SpliceIn(int fd, int pipeWrite, int length, int& error) {
    ssize_t n;
    do {
        // Neither a socket nor a pipe has a file position, so both offsets must be null. EAGAIN
        // can mean an empty socket or a full pipe.
        n = ::splice(fd, nullptr, pipeWrite, nullptr, static_cast<size_t>(length),
                     SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (n < 0 && errno == EINTR);
    if (n < 0) error = errno;
    return static_cast<long>(n);
}

namespace {

// For a file system that cannot take a pipe's pages: the bytes already taken off the socket go
// through memory instead of being lost.
int CopyOut(int pipeRead, int file, long length) {
    char buffer[65536];
    while (length > 0) {
        // Reading is capped at what is still owed, so later bytes stay in the pipe: for 100000
        // bytes, at most 65536 come first, and at least 34464 are left for further rounds.
        const ssize_t got =
            ::read(pipeRead, buffer, static_cast<size_t>(std::min<long>(length, sizeof buffer)));
        if (got < 0 && errno == EINTR) continue;
        // An end of the pipe before `length` bytes sets no errno, so it is reported as EIO.
        if (got <= 0) return got < 0 ? errno : EIO;
        // A write may be partial; the rest of the chunk must go out before the next read
        // overwrites the buffer.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(file, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return put < 0 ? errno : EIO;
            done += put;
        }
        length -= got;
    }
    return 0;
}

} // namespace

int SpliceOut(int pipeRead, int file, long length) {
    while (length > 0) {
        // Without the non-blocking flag this waits on an empty pipe, so `length` must not exceed
        // what SpliceIn has put there.
        const ssize_t n =
            ::splice(pipeRead, nullptr, file, nullptr, static_cast<size_t>(length), SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR) continue;
        // `length` has already shrunk by every splice that worked, and the refused one moved
        // nothing, so the copy continues exactly where the file stands.
        if (n < 0 && errno == EINVAL) return CopyOut(pipeRead, file, length);
        // A file that takes nothing would otherwise hold the loop for ever.
        if (n <= 0) return n < 0 ? errno : EIO;
        length -= n;
    }
    return 0;
}

bool OpenSplicePipe(int& readEnd, int& writeEnd, int& error) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = errno;
        return false;
    }
    // Only a speed-up: a pipe the system keeps at its default size still works.
    ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    // Both ends are handed over only on success, and the caller then has to close them.
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

bool WaitReady(int fd, bool forWrite, int timeoutMs, int wakeFd) {
    ::pollfd entries[2] = {{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0},
                           {wakeFd, POLLIN, 0}};
    // A signal ends the wait early; the caller simply tries again, so that is harmless.
    ::poll(entries, wakeFd >= 0 ? 2 : 1, timeoutMs);
    // False covers a ready `fd`, a timeout and a signal alike, so the caller learns which only by
    // trying its call again. The wake-up is not drained here.
    return wakeFd >= 0 && (entries[1].revents & POLLIN) != 0;
}

int BytesWaiting(int fd) {
    int count = 0;
    // A failed query counts as no data; the notifier then treats a closed peer's socket as having
    // nothing left to read.
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

int PollReadiness(std::vector<TPollEntry>& entries, int timeoutMs, int& error) {
    std::vector<::pollfd> polled;
    // Built in the same order as `entries`, so index i means the same descriptor in both when
    // results are copied back.
    polled.reserve(entries.size());
    for (const TPollEntry& entry : entries)
        polled.push_back(::pollfd{
            entry.Fd, static_cast<short>((entry.Read ? POLLIN : 0) | (entry.Write ? POLLOUT : 0)),
            0});
    int n;
    do {
        n = ::poll(polled.data(), polled.size(), timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = errno;
        return -1;
    }
    int ready = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        TPollEntry& entry = entries[i];
        const short got = polled[i].revents;
        entry.Failed = (got & POLLERR) != 0;
        // poll reports hang-ups and errors unasked. They count as readable when reading was asked
        // for, because a recv will then return at once with the end or the error.
        entry.Readable = entry.Read && (got & (POLLIN | POLLHUP | POLLERR)) != 0;
        entry.Writable = entry.Write && (got & POLLOUT) != 0;
        // An entry counts once however many flags it has. One that asked only to write and got a
        // bare hang-up does not count, so the total can be below poll's own.
        if (entry.Readable || entry.Writable || entry.Failed) ++ready;
    }
    return ready;
}

int TakeSocketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    // If the query itself fails, its errno is returned in place of the pending error, so 0 means
    // that the query worked and found none.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

uint16_t MaxSockets() {
    ::rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0xFFFF;
    // Clipping comes before the narrowing: a limit of 1048576 gives 65535, where a bare cast would
    // give 0.
    return static_cast<uint16_t>(std::min<rlim_t>(limit.rlim_cur, 0xFFFF));
}

int CreatePoller() {
    return ::epoll_create1(EPOLL_CLOEXEC);
}

bool Watch(int poller, int fd, uint64_t key, unsigned interest, bool alreadyWatched) {
    ::epoll_event event{};
    // One-shot disables the entry after a report but keeps it registered. Arming it again
    // therefore needs MOD, while ADD would fail with EEXIST; `alreadyWatched` has to match the
    // registration.
    event.events = EPOLLONESHOT;
    if (interest & kWantRead) event.events |= EPOLLIN;
    if (interest & kWantWrite) event.events |= EPOLLOUT;
    if (interest & kWantPeerClose) event.events |= EPOLLRDHUP;
    event.data.u64 = key;
    return ::epoll_ctl(poller, alreadyWatched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0;
}

void Unwatch(int poller, int fd) {
    ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
}

int WaitReadiness(int poller, TReadiness* out, int capacity) {
    ::epoll_event events[64];
    // There is no timeout, so stopping the notifier thread depends on the wake-up descriptor.
    // Ready sockets beyond the 64 slots are reported by a later call.
    const int n = ::epoll_wait(poller, events, std::min(capacity, 64), -1);
    if (n <= 0) return 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t e = events[i].events;
        out[i] = TReadiness{events[i].data.u64, (e & EPOLLIN) != 0, (e & EPOLLOUT) != 0,
                            (e & (EPOLLRDHUP | EPOLLHUP)) != 0, (e & EPOLLERR) != 0};
    }
    return n;
}

int CreateWakeup(int poller, uint64_t key) {
    // Non-blocking, so that DrainWakeup returns instead of hanging when the counter is already
    // zero.
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return -1;
    ::epoll_event event{};
    // Without EPOLLONESHOT the wake-up needs no re-arming and keeps being reported until it is
    // drained.
    event.events = EPOLLIN;
    event.data.u64 = key;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
    return fd;
}

void SignalWakeup(int wakeFd) {
    // An eventfd takes 8-byte values and adds them up, so several signals before a drain merge
    // into one wake-up.
    const uint64_t one = 1;
    while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void DrainWakeup(int wakeFd) {
    uint64_t count;
    // One successful read returns the whole count and resets it to zero.
    while (::read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

TLookupOutcome Resolve(const std::string& name, TFamily family,
                       std::vector<TIpAddress>& addresses) {
    ::addrinfo hints{};
    hints.ai_family = family == TFamily::IPv4   ? AF_INET
                      : family == TFamily::IPv6 ? AF_INET6
                                                : AF_UNSPEC;
    // Without a socket type the resolver would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    ::addrinfo* found = nullptr;
    const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    switch (result) {
    case 0:
        break;
    case EAI_NONAME:
        return TLookupOutcome::NotFound;
    case EAI_AGAIN:
        return TLookupOutcome::TryAgain;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return TLookupOutcome::NoData;
#endif
    default:
        return TLookupOutcome::Failed;
    }
    for (const ::addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (!entry->ai_addr) continue;
        TIpAddress address;
        if (entry->ai_family == AF_INET) {
            std::memcpy(address.Bytes,
                        &reinterpret_cast<const ::sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
        } else if (entry->ai_family == AF_INET6) {
            address.V6 = true;
            std::memcpy(address.Bytes,
                        &reinterpret_cast<const ::sockaddr_in6*>(entry->ai_addr)->sin6_addr, 16);
        } else {
            continue;
        }
        // Comparing all 16 bytes works for IPv4 too, since a new TIpAddress starts zeroed. The
        // family is compared as well, because equal bytes in different families are different
        // addresses.
        const bool seen = std::any_of(addresses.begin(), addresses.end(), [&](const TIpAddress& a) {
            return a.V6 == address.V6 && std::memcmp(a.Bytes, address.Bytes, 16) == 0;
        });
        if (!seen) addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses.empty() ? TLookupOutcome::NoData : TLookupOutcome::Found;
}

} // namespace platform::posix
