// Resolving and connecting (to the first of the host's addresses that answers), and closing.
#include "sock/connection.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/sysutils.h"
#include "sock/connect_race.h"
#include "sock/tcp_client.h"
#include "sock/timer_scope.h"

using platform::TFailureKind;

namespace {

// How long one pass of a wait lasts when no wake-up comes: the events of a window this thread
// owns are only seen when it dispatches them.
constexpr auto WaitPass = std::chrono::milliseconds(2);
constexpr uint32_t WaitPassMs = 2;

// FD_READ | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE. Writes are never announced: the send
// loops simply retry while the socket would block.
constexpr long SelectedEvents = platform::FD_READ | platform::FD_OOB | platform::FD_ACCEPT |
                                platform::FD_CONNECT | platform::FD_CLOSE;
static_assert(SelectedEvents == 0x3D);

} // namespace

TConnection::TConnection(TTcpClient& client) : FClient(client) {}

// A fresh socket registered with the window for every notification but writes. Nagle's
// algorithm would hold a small write back until the one before it is acknowledged, and a peer
// that delays its acknowledgements would then stall a request sent in more than one piece: every
// socket sends at once. INVALID_SOCKET, with the error set, when none can be made.
platform::SOCKET TConnection::NewSocket(int family, bool lingerOff) {
    platform::SOCKET handle =
        platform::socket(family, platform::SOCK_STREAM, lingerOff ? platform::IPPROTO_TCP : 0);
    if (handle == platform::INVALID_SOCKET) return handle;
    if (lingerOff) {
        platform::linger option{1, 0};
        platform::setsockopt(handle, platform::SOL_SOCKET, platform::SO_LINGER, &option,
                             sizeof option);
    }
    const int noDelay = 1;
    platform::setsockopt(handle, platform::IPPROTO_TCP, platform::TCP_NODELAY, &noDelay,
                         sizeof noDelay);
    platform::WSAAsyncSelect(handle, FClient.NotifyWindow(), WM_SOCKETNOTIFY, NotificationEvents());
    return handle;
}

void TConnection::OpenSocket(bool lingerOff) {
    FClient.SocketHandle = NewSocket(platform::AF_INET, lingerOff);
    FSocketFamily = platform::AF_INET;
}

// FD_READ does nothing but call OnDataArrival, and while data streams in it comes after every
// chunk a reader takes, waking the window's thread each time. So it is asked for only while
// someone listens; the other notifications are always selected.
long TConnection::NotificationEvents() const {
    return FClient.OnDataArrival ? SelectedEvents : SelectedEvents & ~platform::FD_READ;
}

template <class Done> void TConnection::WaitFor(Done done) {
    // Where the notification window belongs to this thread, its notifications arrive in this
    // thread's own queue, which ends the wait the moment one comes; elsewhere the window's
    // thread wakes this one as it handles them.
    const bool ownWindow = platform::GetWindowThreadProcessId(FClient.NotifyWindow()) ==
                           platform::GetCurrentThreadId();
    for (;;) {
        if (ownWindow) {
            if (!done()) platform::WaitMessage(WaitPassMs);
        } else {
            std::unique_lock lock(FWakeLock);
            FWake.wait_for(lock, WaitPass, done);
        }
        platform::ProcessMessages();
        if (done()) return;
    }
}

void TConnection::WakeWaiter() {
    // Through the lock, so a waiter between its check and its wait cannot miss the wake-up.
    { std::lock_guard lock(FWakeLock); }
    FWake.notify_all();
}

void TConnection::Connect() {
    TTcpClient& client = FClient;
    client.ReportStatus(8, "Connecting");
    // A cancel from before this call belongs to an earlier operation.
    client.Canceled = false;
    if (client.Connected) throw ESockError(TFailureKind::Other, "Already connected");
    // A session whose peer closed without a Disconnect of ours ends here.
    FTls.reset();

    for (int attempts = 0;; ++attempts) {
        try {
            ResolveHost();
        } catch (const ESockError& error) {
            // A time-out or an abort ends the call; a failed lookup leaves no address, which is
            // dealt with below.
            if (error.Kind() == TFailureKind::LookupTimedOut ||
                error.Kind() == TFailureKind::Aborted)
                throw;
        }
        if (!FAddresses.empty()) break;
        if (attempts > 0 || !client.OnInvalidHost)
            throw ESockError(TFailureKind::LookupFailed, "Null Remote Address");
        bool handled = false;
        client.OnInvalidHost(handled);
        // A handler that corrected Host or Proxy gets exactly one more lookup.
        if (!handled) throw ESockError(TFailureKind::LookupFailed, "Null Remote Address");
    }

    const int32_t port = client.Proxy.empty() ? client.Port : client.ProxyPort;
    const uint16_t networkPort = platform::htons(static_cast<uint16_t>(port & 0xFFFF));
    for (auto& address : FAddresses) {
        if (address.si_family == platform::AF_INET6)
            address.Ipv6.sin6_port = networkPort;
        else
            address.Ipv4.sin_port = networkPort;
    }
    client.RemoteAddress = FAddresses.front();
    client.LookupDone = false;
    client.NotifyOK = true;
    bool connected;
    {
        TTimerScope timer(client);
        connected = ConnectToAny();
    }
    if (connected) {
        FSessionResumed = false;
        if (client.Secure) StartSecure();
        return;
    }

    if (client.OnConnectionFailed) client.OnConnectionFailed(&client);
    if (client.TimedOut) throw ESockError(TFailureKind::ConnectTimedOut, "Connection Timed out");
    if (client.Canceled) throw ESockError(TFailureKind::Aborted, "Connection Canceled");
    // The error the connect notification brought tells a refusal from a host out of reach.
    const int error = client.LastErrorCode;
    throw ESockError(error == platform::WSAECONNREFUSED ? TFailureKind::Refused
                                                        : TFailureKind::ConnectFailed,
                     "Connection Failed", error);
}

bool TConnection::ConnectToAny() {
    TConnectRace race(FAddresses.size());
    FWinner = platform::INVALID_SOCKET;
    FAttemptsFailed = 0;
    int failuresSeen = 0;
    int callFailures = 0;
    int callError = 0;
    const platform::SOCKET idle = FClient.SocketHandle;
    const auto ended = [this] { return FClient.TimedOut || FClient.Canceled; };
    try {
        for (;;) {
            for (int index; (index = race.TakeDue(platform::GetTickCount())) >= 0;) {
                if (const int error = StartAttempt(static_cast<size_t>(index))) {
                    callError = error;
                    ++callFailures;
                    race.Failed();
                }
            }
            if (FWinner != platform::INVALID_SOCKET || ended() || race.Exhausted()) break;
            // A peer that accepts and closes at once can have its connect and close
            // notifications handled before this thread looks: Connected is then false again
            // and the socket replaced. The connect did succeed, so the winner ends the wait.
            WaitFor([&] {
                return FWinner != platform::INVALID_SOCKET || ended() ||
                       FAttemptsFailed != failuresSeen || race.Due(platform::GetTickCount());
            });
            for (; failuresSeen < FAttemptsFailed; ++failuresSeen) race.Failed();
        }
    } catch (...) {
        EndAttempts(idle);
        throw;
    }
    EndAttempts(idle);
    if (FWinner != platform::INVALID_SOCKET) return !ended();
    FClient.NotifyOK = false;
    // Calls that failed outright are mistakes of ours or of the system (no sockets left), not
    // an answer of the host: they are raised with their own text, as a single connect's were.
    if (callFailures == static_cast<int>(FAddresses.size()) && !ended()) {
        platform::WSASetLastError(callError);
        FClient.CheckSocketError(platform::WSAEWOULDBLOCK);
    }
    return false;
}

int TConnection::StartAttempt(size_t index) {
    const platform::SOCKADDR_INET& address = FAddresses[index];
    std::lock_guard lock(FCloseLock);
    // The component's own socket serves the first attempt when its family fits; every other
    // attempt gets a socket of its own.
    platform::SOCKET socket = FClient.SocketHandle;
    const bool own = FAttempts.empty() && socket != platform::INVALID_SOCKET &&
                     FSocketFamily == address.si_family;
    if (own) {
        // OnDataArrival may have been set since the socket was made.
        platform::WSAAsyncSelect(socket, FClient.NotifyWindow(), WM_SOCKETNOTIFY,
                                 NotificationEvents());
    } else {
        socket = NewSocket(address.si_family, false);
        if (socket == platform::INVALID_SOCKET) return platform::WSAGetLastError();
    }
    // Listed before the connect, whose outcome may be posted before it returns.
    FAttempts.push_back(TAttempt{socket, index, address.si_family});
    const int length =
        address.si_family == platform::AF_INET6 ? sizeof address.Ipv6 : sizeof address.Ipv4;
    if (platform::connect(socket, reinterpret_cast<const platform::sockaddr*>(&address), length) ==
            platform::SOCKET_ERROR &&
        platform::WSAGetLastError() != platform::WSAEWOULDBLOCK)
        return platform::WSAGetLastError();
    return 0;
}

void TConnection::EndAttempts(platform::SOCKET idle) {
    std::lock_guard lock(FCloseLock);
    const platform::SOCKET winner = FWinner;
    for (const TAttempt& attempt : FAttempts) {
        if (attempt.Socket == winner) FClient.RemoteAddress = FAddresses[attempt.Address];
        // The component's socket is the winner, or the idle socket that tried first and failed:
        // that one is replaced below.
        if (attempt.Socket != winner && attempt.Socket != FClient.SocketHandle)
            platform::closesocket(attempt.Socket);
    }
    const bool idleTried = !FAttempts.empty() && FAttempts.front().Socket == idle;
    FAttempts.clear();
    if (winner != platform::INVALID_SOCKET) {
        // The idle socket sat the race out while a socket of the other family won.
        if (!idleTried && idle != winner) platform::closesocket(idle);
    } else if (idleTried && !FClient.ShuttingDown) {
        // A socket whose connect failed or was left unfinished cannot connect again; it never
        // connected, so nobody is told of its close.
        platform::closesocket(idle);
        OpenSocket(false);
    }
}

bool TConnection::TakeNotification(platform::SOCKET socket, uint16_t event, uint16_t error,
                                   bool& connected) {
    // Checked and acted on under the close lock: a Disconnect on the transfer thread must not
    // slip in between, or a late connect notification would mark the fresh socket connected.
    std::lock_guard lock(FCloseLock);
    const bool ok = error == 0;
    if (event != platform::FD_CONNECT) {
        // A notification about a socket that has since been closed and replaced belongs to a
        // finished connection. Acting on it would close the fresh socket that the next Connect
        // is already using.
        if (socket != FClient.SocketHandle) return false;
        FClient.NotifyOK = ok;
        return true;
    }
    // Only the attempts of the Connect in progress connect anything, and only the first of
    // them to succeed; the others are closed by Connect.
    const auto attempt = std::find_if(FAttempts.begin(), FAttempts.end(),
                                      [&](const TAttempt& a) { return a.Socket == socket; });
    if (attempt == FAttempts.end() || FWinner != platform::INVALID_SOCKET) return false;
    FClient.NotifyOK = ok;
    if (ok) {
        FWinner = attempt->Socket;
        FClient.SocketHandle = attempt->Socket;
        FSocketFamily = attempt->Family;
        FClient.Connected = true;
        connected = true;
    } else {
        // Kept, so that a failed connect can tell a refusal from a host out of reach.
        FClient.LastErrorCode = error;
        ++FAttemptsFailed;
    }
    return true;
}

bool TConnection::TakeLookupReply(platform::HANDLE lookup, uint16_t error) {
    // Only the reply of the lookup in progress counts; a late reply of an abandoned lookup
    // carries another handle.
    if (lookup == 0 || lookup != FClient.LookupHandle) return false;
    FClient.NotifyOK = error == 0;
    FLookupAnswered = true;
    FClient.LookupDone = true;
    return true;
}

void TConnection::ResolveHost() {
    TTcpClient& client = FClient;
    client.ReportStatus(8, "Resolve Host");
    const std::string& name = client.Proxy.empty() ? client.Host : client.Proxy;
    // The name is cut to the buffer, so an absurdly long one fails its lookup instead of
    // overrunning anything.
    char* const buffer = client.TransferBuffer;
    size_t length = std::min<size_t>(name.size(), TransferBufferData);
    std::memcpy(buffer, name.data(), length);
    buffer[length] = 0;

    FAddresses.clear();
    client.RemoteAddress = platform::SOCKADDR_INET{};
    platform::SOCKADDR_INET literal{};
    // Addresses are taken as they are: no lookup, and no query leaves the machine for them.
    const uint32_t dotted = platform::inet_addr(buffer);
    if (dotted != platform::INADDR_NONE) {
        literal.Ipv4.sin_family = platform::AF_INET;
        literal.Ipv4.sin_addr = dotted;
    } else if (platform::inet_pton(platform::AF_INET6, buffer, literal.Ipv6.sin6_addr.s6_addr) ==
               1) {
        literal.Ipv6.sin6_family = platform::AF_INET6;
    }
    if (literal.si_family != 0) {
        FAddresses.push_back(literal);
        client.RemoteAddress = literal;
        return;
    }

    {
        // Disarmed also when the lookup could not start, or the countdown would later abort
        // whatever wait comes next.
        TTimerScope timer(client);
        client.LookupDone = false;
        FLookupAnswered = false;
        // The handle is stored through the last argument before the lookup starts, so the
        // reply can never be handled while LookupHandle still names another lookup.
        platform::HANDLE handle = platform::WSAAsyncGetAddrInfo(
            client.NotifyWindow(), WM_LOOKUPREPLY, buffer, platform::AF_UNSPEC,
            client.HostEntryBuffer, HostEntryBufferSize, &client.LookupHandle);
        if (handle == 0) {
            client.NotifyOK = false;
        } else {
            client.LookupHandle = handle;
            // LookupDone alone may come from an abort that is about to set Canceled; the
            // answer is only read once the reply itself has been accepted.
            WaitFor([&] {
                return (client.LookupDone && FLookupAnswered) || client.TimedOut || client.Canceled;
            });
        }
    }
    if (!FLookupAnswered) client.LookupHandle = 0; // abandoned: its late reply must change nothing

    if (client.TimedOut) throw ESockError(TFailureKind::LookupTimedOut, "Host Lookup Timed Out");
    if (client.Canceled) throw ESockError(TFailureKind::Aborted, "Host Lookup Canceled");
    if (!client.NotifyOK) throw ESockError(TFailureKind::LookupFailed, "Host Lookup Failed");

    std::vector<platform::SOCKADDR_INET> found;
    for (auto* entry = reinterpret_cast<const platform::addrinfo*>(client.HostEntryBuffer); entry;
         entry = entry->ai_next) {
        platform::SOCKADDR_INET address{};
        if (entry->ai_family == platform::AF_INET6 && entry->ai_addrlen >= sizeof address.Ipv6)
            std::memcpy(&address.Ipv6, entry->ai_addr, sizeof address.Ipv6);
        else if (entry->ai_family == platform::AF_INET && entry->ai_addrlen >= sizeof address.Ipv4)
            std::memcpy(&address.Ipv4, entry->ai_addr, sizeof address.Ipv4);
        else
            continue;
        found.push_back(address);
    }
    if (found.empty()) throw ESockError(TFailureKind::LookupFailed, "Host Lookup Failed");
    FAddresses = OrderForConnect(found);
    client.RemoteAddress = FAddresses.front();
    if (client.OnHostResolved) client.OnHostResolved(&client);
}

void TConnection::Close() {
    EndSecure();
    RequestCloseSocket();
}

void TConnection::RequestCloseSocket() {
    TTcpClient& client = FClient;
    client.ReportStatus(4, "Request Close Socket");
    // The transfer thread's Disconnect and the window thread's handling of the peer's close can
    // meet here; each close and replacement happens whole.
    std::lock_guard lock(FCloseLock);
    client.Connected = false;
    platform::SOCKET handle = client.SocketHandle;
    if (handle == platform::INVALID_SOCKET) return;
    if (platform::closesocket(handle) == platform::SOCKET_ERROR) {
        client.CheckSocketError(platform::WSAEWOULDBLOCK);
        return;
    }
    if (client.OnDisconnect && !client.Destroying()) client.OnDisconnect(&client);
    if (!client.ShuttingDown) OpenSocket(false);
}

void TConnection::CloseSocketIfCurrent(platform::SOCKET handle) {
    std::lock_guard lock(FCloseLock);
    if (FClient.SocketHandle == handle) RequestCloseSocket();
}
