// Internal to the platform layer: the POSIX calls behind the Winsock-shaped API. They live in a
// file of their own because the POSIX headers define macros (AF_INET, SOL_SOCKET, INADDR_NONE,
// ...) that would rewrite the platform's names of the same spelling in winsock.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::posix {

// Results are 0 / a byte count on success, or -1 with the errno value in `error`.
int OpenTcpSocket(int& error); // non-blocking, close-on-exec
void CloseDescriptor(int fd);
int SetLinger(int fd, bool on, int seconds);                                       // 0 or errno
int StartConnect(int fd, uint32_t addressNetworkOrder, uint16_t portNetworkOrder); // 0 or errno
long Receive(int fd, char* buffer, int length, bool peek, int& error);
long Transmit(int fd, const char* buffer, int length, int& error); // never raises SIGPIPE
// Moves up to `length` received bytes of socket `fd` into the pipe's write end without
// copying them through user memory (non-blocking); the count, 0 at the end of the data, or -1.
long SpliceIn(int fd, int pipeWrite, int length, int& error);
// Writes exactly `length` bytes waiting in the pipe to `file` at its position; 0 or errno.
int SpliceOut(int pipeRead, int file, long length);
// A pipe for the two calls above, as large as the system allows a pipe to be made (up to
// 1 MiB), so that one call moves many segments; false with errno in `error` when none can be made.
bool OpenSplicePipe(int& readEnd, int& writeEnd, int& error);
// Waits at most `timeoutMs` for the descriptor to become readable (or writable).
void WaitReady(int fd, bool forWrite, int timeoutMs);
int BytesWaiting(int fd);
// The pending error of the socket (SO_ERROR), which reading clears.
int TakeSocketError(int fd);
uint16_t MaxSockets();

// The notifier's readiness set (epoll). Sockets are watched one-shot: after each report a socket
// stays silent until it is watched again.
enum : unsigned { kWantRead = 1, kWantWrite = 2, kWantPeerClose = 4 };
struct TReadiness {
    uint64_t Key;
    bool Readable;
    bool Writable;
    bool PeerClosed; // the peer's FIN, or a hang-up
    bool Error;      // a pending socket error, such as a reset
};
int CreatePoller();
bool Watch(int poller, int fd, uint64_t key, unsigned interest, bool alreadyWatched);
void Unwatch(int poller, int fd);
// Blocks until something is ready; returns how many entries were filled (0 after a signal).
int WaitReadiness(int poller, TReadiness* out, int capacity);
// An eventfd watched (level-triggered, under `key`) to wake the notifier.
int CreateWakeup(int poller, uint64_t key);
void SignalWakeup(int wakeFd);
void DrainWakeup(int wakeFd);

enum class TLookupOutcome { Found, NotFound, TryAgain, NoData, Failed };
// IPv4 addresses of `name` in network order, without duplicates.
TLookupOutcome ResolveIPv4(const std::string& name, std::vector<uint32_t>& addresses);

} // namespace platform::posix
