// Internal to the platform layer: the POSIX calls behind the Winsock-shaped API. They live in a
// file of their own because the POSIX headers define macros (AF_INET, SOL_SOCKET, INADDR_NONE,
// ...) that would rewrite the platform's names of the same spelling in winsock.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::posix {

// An IP address of either family, its bytes in network order (the first 4 for IPv4).
struct TIpAddress {
    bool V6 = false;
    uint8_t Bytes[16] = {};
};

// Results are 0 / a byte count on success, or -1 with the errno value in `error`.
int OpenTcpSocket(bool v6, int& error); // non-blocking, close-on-exec
void CloseDescriptor(int fd);
int SetLinger(int fd, bool on, int seconds); // 0 or errno
int GetLinger(int fd, bool& on, int& seconds);
int SetNoDelay(int fd, bool on); // 0 or errno
int GetNoDelay(int fd, bool& on);
int StartConnect(int fd, const TIpAddress& address, uint16_t portNetworkOrder); // 0 or errno
// The address that `text` spells in the family's numeric form, if it is one.
bool ParseAddress(bool v6, const char* text, TIpAddress& address);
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
// Waits at most `timeoutMs` for the descriptor to become readable (or writable), or for
// `wakeFd` (when not -1) to become readable; true when it was `wakeFd`.
bool WaitReady(int fd, bool forWrite, int timeoutMs, int wakeFd = -1);
int BytesWaiting(int fd);
// One descriptor of a readiness poll: what is asked, and what was found.
struct TPollEntry {
    int Fd = -1;
    bool Read = false;
    bool Write = false;
    bool Readable = false; // data waits, the peer has closed, or the socket failed
    bool Writable = false;
    bool Failed = false; // a pending error, such as a refused connect
};
// Waits at most `timeoutMs` (-1: until one is ready) for any entry to be ready as asked; the
// number of ready entries, or -1 with errno in `error`.
int PollReadiness(std::vector<TPollEntry>& entries, int timeoutMs, int& error);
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
enum class TFamily { Any, IPv4, IPv6 };
// The addresses of `name` for stream sockets, in the resolver's order, without duplicates.
TLookupOutcome Resolve(const std::string& name, TFamily family, std::vector<TIpAddress>& addresses);

} // namespace platform::posix
