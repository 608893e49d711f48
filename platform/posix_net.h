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
