// A Windows-Sockets-1.1-shaped API over POSIX non-blocking sockets, grown where the platform's
// later socket API grew: IPv6 sockets, family-neutral addresses and look-ups, TCP_NODELAY.
//
// Call these qualified (platform::recv ...): the names deliberately match the platform's.
// Decisions that the socket layer relies on:
//  - Socket handles are never reused within the process. closesocket on one thread while
//    another is inside recv/send on the same handle is safe: the descriptor is released when
//    the last call using it returns. recv/send on a handle that was closed fail with
//    WSAENOTCONN (10057), the same as on a socket that is not connected.
//  - Every socket is non-blocking. Where recv or send would block, the call first waits on
//    poll() for readiness for at most 10 ms, then fails with WSAEWOULDBLOCK, so polling
//    loops above never burn a core. The first recv after a send on a socket waits before it
//    tries (still once, at most 10 ms): the answer to what was just sent cannot be there yet.
//  - connect never fails with the outcome itself: a refusal or any other failure to connect
//    arrives as FD_CONNECT with the error, as it does on the platform.
//  - Notifications come from one notifier thread: FD_CONNECT once per connect, FD_CLOSE once
//    when the peer has closed, FD_READ when data waits (re-armed by the next recv).
//  - WSAAsyncGetAddrInfo (both families) and WSAAsyncGetHostByName (IPv4 only) resolve
//    (getaddrinfo) off the calling thread and post the reply with the handle in wParam and
//    WSAMAKEASYNCREPLY(buflen, error) in lParam. The handle is stored through `handleOut`
//    before the lookup starts, so a reply can never precede it. The answer is written into
//    the caller's buffer only by the newest lookup into that buffer; a superseded lookup's
//    late reply writes nothing. It is written on the window's own thread just before the
//    reply reaches the window procedure, so a reply to a destroyed window (whose buffer may be
//    gone) writes nothing either. A name over 255 characters or with a label over 63 fails
//    with WSAHOST_NOT_FOUND at once; a buffer too small for the name and one address gives
//    WSAENOBUFS with the size it would need, and one too small for every address keeps the
//    first ones.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "messages.h"

namespace platform {

using SOCKET = uintptr_t;
using HANDLE = uintptr_t; // asynchronous task handle; 0 = none
constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;
constexpr uint32_t INADDR_NONE = 0xFFFFFFFFu;

constexpr int AF_UNSPEC = 0;
constexpr int AF_INET = 2;
constexpr int AF_INET6 = 23;
constexpr int SOCK_STREAM = 1;
constexpr int IPPROTO_TCP = 6;
constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_LINGER = 0x0080;
constexpr int TCP_NODELAY = 0x0001; // level IPPROTO_TCP
constexpr int MSG_PEEK = 0x2;

constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
    uint16_t wVersion = 0;
    uint16_t wHighVersion = 0;
    char szDescription[WSADESCRIPTION_LEN + 1] = {};
    char szSystemStatus[WSASYS_STATUS_LEN + 1] = {};
    uint16_t iMaxSockets = 0;
    uint16_t iMaxUdpDg = 0;
};

struct linger {
    uint16_t l_onoff;
    uint16_t l_linger;
};

// Socket addresses are plain records, as on the platform: zero them with {} before use.
//
// The generic socket address that connect takes; the real one is a sockaddr_in or a
// sockaddr_in6, told apart by the family that all of them start with.
struct sockaddr {
    int16_t sa_family;
    char sa_data[14];
};

// IPv4 socket address as the platform lays it out: family, port and address in network
// order, 8 zero bytes.
struct sockaddr_in {
    int16_t sin_family;
    uint16_t sin_port;
    uint32_t sin_addr;
    char sin_zero[8];
};

struct in6_addr {
    uint8_t s6_addr[16];
};

// IPv6 socket address: family, port in network order, flow information, address, scope.
struct sockaddr_in6 {
    int16_t sin6_family;
    uint16_t sin6_port;
    uint32_t sin6_flowinfo;
    in6_addr sin6_addr;
    uint32_t sin6_scope_id;
};

// An address of either family, as the platform's family-neutral calls hold one: si_family
// tells which member is in use.
union SOCKADDR_INET {
    sockaddr_in Ipv4;
    sockaddr_in6 Ipv6;
    int16_t si_family;
};

// Host entry written into the lookup's buffer; every pointer points into that buffer.
struct hostent {
    char* h_name;
    char** h_aliases;
    int16_t h_addrtype;
    int16_t h_length;
    char** h_addr_list;
};

// One address of a family-neutral lookup; every pointer points into the lookup's buffer.
struct addrinfo {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    size_t ai_addrlen;
    char* ai_canonname; // the name looked up, on the first entry only
    sockaddr* ai_addr;  // a sockaddr_in or sockaddr_in6 with port 0
    addrinfo* ai_next;
};

// The socket sets of select, laid out as the platform lays them out: a count and the sockets.
// (The C library's macros of the same names are why there are no helpers here: fill fd_count
// and fd_array directly.)
constexpr uint32_t FdSetCapacity = 64;
struct fd_set {
    uint32_t fd_count = 0;
    SOCKET fd_array[FdSetCapacity] = {};
};

struct timeval {
    int32_t tv_sec;
    int32_t tv_usec;
};

inline constexpr uint16_t MAKEWORD(uint8_t low, uint8_t high) {
    return static_cast<uint16_t>(low | (high << 8));
}
inline constexpr LPARAM WSAMAKESELECTREPLY(uint16_t event, uint16_t error) {
    return static_cast<LPARAM>((static_cast<uint32_t>(error) << 16) | event);
}
inline constexpr LPARAM WSAMAKEASYNCREPLY(uint16_t buflen, uint16_t error) {
    return static_cast<LPARAM>((static_cast<uint32_t>(error) << 16) | buflen);
}
inline constexpr uint16_t WSAGETSELECTEVENT(LPARAM lParam) {
    return lParam & 0xFFFF;
}
inline constexpr uint16_t WSAGETSELECTERROR(LPARAM lParam) {
    return (lParam >> 16) & 0xFFFF;
}

// Start-up is counted; the notifier thread runs while the count is above 0.
int WSAStartup(uint16_t versionRequested, WSADATA* data);
int WSACleanup();
// The error of the last failed call on the calling thread.
int WSAGetLastError();
void WSASetLastError(int error);

// af is AF_INET or AF_INET6.
SOCKET socket(int af, int type, int protocol);
// SO_LINGER (a linger) and TCP_NODELAY (an int, 0 or not) are the options there are.
int setsockopt(SOCKET s, int level, int optname, const void* optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, void* optval, int* optlen);
// `name` is a sockaddr_in or a sockaddr_in6 of the socket's own family, namelen its size.
int connect(SOCKET s, const sockaddr* name, int namelen);
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
int closesocket(SOCKET s);
// Waits until a socket of the sets is ready, or `timeout` has passed (null: without end; zero:
// only looks), and leaves in each set only the sockets that are ready in its sense: readable
// (data waits, or the peer has closed or reset the connection, so a recv would not block),
// writable (connected, with room to send), or failed (exceptfds: a connect that failed). Returns
// how many memberships are ready, 0 when the time ran out, or SOCKET_ERROR: WSAEINVAL when every
// set is empty or null, WSAENOTSOCK for a handle that names no open socket. nfds is ignored, as on
// the platform.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout);
// Beyond the platform's API: takes up to `len` received bytes straight into the open file `fd`
// at its position, without copying them through the caller's memory. Results and waits as for
// recv, and -1 with WSAEOPNOTSUPP when this socket's data cannot be moved so (use recv then).
// When the file refuses the bytes, the result is -1, `fileError` holds the errno value, and
// the bytes taken off the socket for that write are lost.
int ReceiveToFile(SOCKET s, int fd, int len, int& fileError);
// Selects the notifications posted to `window` as `message`, wParam = the socket,
// lParam = WSAMAKESELECTREPLY(event, error). FD_WRITE is accepted and ignored.
int WSAAsyncSelect(SOCKET s, HWND window, uint32_t message, long events);
// The host entry (hostent) of the name's IPv4 addresses.
HANDLE WSAAsyncGetHostByName(HWND window, uint32_t message, const char* name, char* buf, int buflen,
                             std::atomic<HANDLE>* handleOut = nullptr);
// getaddrinfo's answer for stream sockets, delivered as the host entry is: a chain of addrinfo
// written into `buf`, one entry per address of `family` (AF_UNSPEC for both), in the order the
// resolver gives them.
HANDLE WSAAsyncGetAddrInfo(HWND window, uint32_t message, const char* name, int family, char* buf,
                           int buflen, std::atomic<HANDLE>* handleOut = nullptr);

// The one table from POSIX errno values to Winsock error numbers (EPIPE, which here only
// means the peer's end is gone, becomes WSAECONNRESET; an errno without a counterpart becomes
// WSAEINVAL).
int WinsockErrorFromErrno(int posixError);

// Dotted IPv4 text to an address in network order; INADDR_NONE when it is no such text.
uint32_t inet_addr(const char* text);
// Address text of the family (AF_INET: dotted quad; AF_INET6: the colon form, without brackets
// or a zone) to its bytes in network order at `address` (4 or 16 bytes): 1 when the text is such
// an address, 0 when it is not, -1 with WSAEAFNOSUPPORT for another family.
int inet_pton(int family, const char* text, void* address);
// Parenthesised so the C library's macro of the same name never expands here.
uint16_t(htons)(uint16_t hostShort);

// Test seam: replaces name resolution (host name -> addresses, or an error number such as
// WSAHOST_NOT_FOUND). Empty restores getaddrinfo.
struct TResolveResult {
    TResolveResult(int error = 0, uint32_t address = 0, std::vector<std::string> addresses = {})
        : Error(error), Address(address), Addresses(std::move(addresses)) {}
    int Error;
    uint32_t Address; // one IPv4 address in network order, the answer when Addresses is empty
    // Numeric addresses of either family ("::1", "127.0.0.1"), in the order a resolver gives.
    std::vector<std::string> Addresses;
};
void SetResolverHook(TResolveResult (*resolver)(const char* name));

} // namespace platform
