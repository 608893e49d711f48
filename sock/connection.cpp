// Resolving and connecting (to the first of the host's addresses that answers), closing,
// cancelling and aborting.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/sysutils.h"
#include "sock/connect_race.h"
#include "sock/tcp_client.h"
#include "sock/timer_scope.h"

namespace {

// How long one pass of a wait lasts when no wake-up comes: the events of a window this thread
// owns are only seen when it dispatches them.
constexpr auto WaitPass = std::chrono::milliseconds(2);
constexpr uint32_t WaitPassMs = 2;

} // namespace

template <class Done> void TTcpClient::WaitFor(Done done) {
    // Where the notification window belongs to this thread, its notifications arrive in this
    // thread's own queue, which ends the wait the moment one comes; elsewhere the window's
    // thread wakes this one as it handles them.
    const bool ownWindow =
        platform::GetWindowThreadProcessId(FNotifyWindow) == platform::GetCurrentThreadId();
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

void TTcpClient::WakeWaiter() {
    // Through the lock, so a waiter between its check and its wait cannot miss the wake-up.
    { std::lock_guard lock(FWakeLock); }
    FWake.notify_all();
}

void TTcpClient::Connect() {
    ReportStatus(8, "Connecting");
    // A cancel from before this call belongs to an earlier operation.
    Canceled = false;
    if (Connected) throw ESockError("Already connected");
    // A session whose peer closed without a Disconnect of ours ends here.
    FTls.reset();

    for (int attempts = 0;; ++attempts) {
        try {
            ResolveHost();
        } catch (const ESockError& error) {
            if (error.message() == "Host Lookup Timed Out" ||
                error.message() == "Host Lookup Canceled")
                throw;
            // A failed lookup leaves no address, which is dealt with below.
        }
        if (!FAddresses.empty()) break;
        if (attempts > 0 || !OnInvalidHost) throw ESockError("Null Remote Address");
        bool handled = false;
        OnInvalidHost(handled);
        // A handler that corrected Host or Proxy gets exactly one more lookup.
        if (!handled) throw ESockError("Null Remote Address");
    }

    const int32_t port = Proxy.empty() ? Port : ProxyPort;
    const uint16_t networkPort = platform::htons(static_cast<uint16_t>(port & 0xFFFF));
    for (auto& address : FAddresses) {
        if (address.si_family == platform::AF_INET6)
            address.Ipv6.sin6_port = networkPort;
        else
            address.Ipv4.sin_port = networkPort;
    }
    RemoteAddress = FAddresses.front();
    LookupDone = false;
    NotifyOK = true;
    bool connected;
    {
        TTimerScope timer(*this);
        connected = ConnectToAny();
    }
    if (connected) {
        FSessionResumed = false;
        if (Secure) StartSecure();
        FConnectedTo = ConnectionTarget();
        return;
    }

    if (OnConnectionFailed) OnConnectionFailed(this);
    if (TimedOut) throw ESockError("Connection Timed out");
    if (Canceled) throw ESockError("Connection Canceled");
    throw ESockError("Connection Failed");
}

bool TTcpClient::ConnectToAny() {
    TConnectRace race(FAddresses.size());
    FWinner = platform::INVALID_SOCKET;
    FAttemptsFailed = 0;
    int failuresSeen = 0;
    int callFailures = 0;
    int callError = 0;
    const platform::SOCKET idle = SocketHandle;
    try {
        for (;;) {
            for (int index; (index = race.TakeDue(platform::GetTickCount())) >= 0;) {
                if (const int error = StartAttempt(static_cast<size_t>(index))) {
                    callError = error;
                    ++callFailures;
                    race.Failed();
                }
            }
            if (FWinner != platform::INVALID_SOCKET || TimedOut || Canceled || race.Exhausted())
                break;
            // A peer that accepts and closes at once can have its connect and close
            // notifications handled before this thread looks: Connected is then false again
            // and the socket replaced. The connect did succeed, so the winner ends the wait.
            WaitFor([&] {
                return FWinner != platform::INVALID_SOCKET || TimedOut || Canceled ||
                       FAttemptsFailed != failuresSeen || race.Due(platform::GetTickCount());
            });
            for (; failuresSeen < FAttemptsFailed; ++failuresSeen) race.Failed();
        }
    } catch (...) {
        EndAttempts(idle);
        throw;
    }
    EndAttempts(idle);
    if (FWinner != platform::INVALID_SOCKET) return !TimedOut && !Canceled;
    NotifyOK = false;
    // Calls that failed outright are mistakes of ours or of the system (no sockets left), not
    // an answer of the host: they are raised with their own text, as a single connect's were.
    if (callFailures == static_cast<int>(FAddresses.size()) && !TimedOut && !Canceled) {
        platform::WSASetLastError(callError);
        CheckSocketError(platform::WSAEWOULDBLOCK);
    }
    return false;
}

int TTcpClient::StartAttempt(size_t index) {
    const platform::SOCKADDR_INET& address = FAddresses[index];
    std::lock_guard lock(FCloseLock);
    // The component's own socket serves the first attempt when its family fits; every other
    // attempt gets a socket of its own.
    platform::SOCKET socket = SocketHandle;
    const bool own = FAttempts.empty() && socket != platform::INVALID_SOCKET &&
                     FSocketFamily == address.si_family;
    if (own) {
        // OnDataArrival may have been set since the socket was made.
        platform::WSAAsyncSelect(socket, FNotifyWindow, WM_SOCKETNOTIFY, NotificationEvents());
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

void TTcpClient::EndAttempts(platform::SOCKET idle) {
    std::lock_guard lock(FCloseLock);
    const platform::SOCKET winner = FWinner;
    for (const TAttempt& attempt : FAttempts) {
        if (attempt.Socket == winner) RemoteAddress = FAddresses[attempt.Address];
        // The component's socket is the winner, or the idle socket that tried first and failed:
        // that one is replaced below.
        if (attempt.Socket != winner && attempt.Socket != SocketHandle)
            platform::closesocket(attempt.Socket);
    }
    const bool idleTried = !FAttempts.empty() && FAttempts.front().Socket == idle;
    FAttempts.clear();
    if (winner != platform::INVALID_SOCKET) {
        // The idle socket sat the race out while a socket of the other family won.
        if (!idleTried && idle != winner) platform::closesocket(idle);
    } else if (idleTried && !ShuttingDown) {
        // A socket whose connect failed or was left unfinished cannot connect again; it never
        // connected, so nobody is told of its close.
        platform::closesocket(idle);
        OpenSocket(false);
    }
}

void TTcpClient::ResolveHost() {
    ReportStatus(8, "Resolve Host");
    const std::string& name = Proxy.empty() ? Host : Proxy;
    // The name is cut to the buffer, so an absurdly long one fails its lookup instead of
    // overrunning anything.
    size_t length = std::min<size_t>(name.size(), TransferBufferData);
    std::memcpy(TransferBuffer, name.data(), length);
    TransferBuffer[length] = 0;

    FAddresses.clear();
    RemoteAddress = platform::SOCKADDR_INET{};
    platform::SOCKADDR_INET literal{};
    // Addresses are taken as they are: no lookup, and no query leaves the machine for them.
    const uint32_t dotted = platform::inet_addr(TransferBuffer);
    if (dotted != platform::INADDR_NONE) {
        literal.Ipv4.sin_family = platform::AF_INET;
        literal.Ipv4.sin_addr = dotted;
    } else if (platform::inet_pton(platform::AF_INET6, TransferBuffer,
                                   literal.Ipv6.sin6_addr.s6_addr) == 1) {
        literal.Ipv6.sin6_family = platform::AF_INET6;
    }
    if (literal.si_family != 0) {
        FAddresses.push_back(literal);
        RemoteAddress = literal;
        return;
    }

    {
        // Disarmed also when the lookup could not start, or the countdown would later abort
        // whatever wait comes next.
        TTimerScope timer(*this);
        LookupDone = false;
        FLookupAnswered = false;
        // The handle is stored through the last argument before the lookup starts, so the
        // reply can never be handled while LookupHandle still names another lookup.
        platform::HANDLE handle = platform::WSAAsyncGetAddrInfo(
            FNotifyWindow, WM_LOOKUPREPLY, TransferBuffer, platform::AF_UNSPEC, HostEntryBuffer,
            HostEntryBufferSize, &LookupHandle);
        if (handle == 0) {
            NotifyOK = false;
        } else {
            LookupHandle = handle;
            // LookupDone alone may come from an abort that is about to set Canceled; the
            // answer is only read once the reply itself has been accepted.
            WaitFor([this] { return (LookupDone && FLookupAnswered) || TimedOut || Canceled; });
        }
    }
    if (!FLookupAnswered) LookupHandle = 0; // abandoned: its late reply must change nothing

    if (TimedOut) throw ESockError("Host Lookup Timed Out");
    if (Canceled) throw ESockError("Host Lookup Canceled");
    if (!NotifyOK) throw ESockError("Host Lookup Failed");

    std::vector<platform::SOCKADDR_INET> found;
    for (auto* entry = reinterpret_cast<const platform::addrinfo*>(HostEntryBuffer); entry;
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
    if (found.empty()) throw ESockError("Host Lookup Failed");
    FAddresses = OrderForConnect(found);
    RemoteAddress = FAddresses.front();
    if (OnHostResolved) OnHostResolved(this);
}

void TTcpClient::Disconnect() {
    ReportStatus(8, "Disconnecting");
    {
        std::lock_guard lock(FCloseLock);
        FKept = false;
    }
    EndSecure();
    RequestCloseSocket();
}

void TTcpClient::RequestCloseSocket() {
    ReportStatus(4, "Request Close Socket");
    // The transfer thread's Disconnect and the window thread's handling of the peer's close can
    // meet here; each close and replacement happens whole.
    std::lock_guard lock(FCloseLock);
    Connected = false;
    platform::SOCKET handle = SocketHandle;
    if (handle == platform::INVALID_SOCKET) return;
    if (platform::closesocket(handle) == platform::SOCKET_ERROR) {
        CheckSocketError(platform::WSAEWOULDBLOCK);
        return;
    }
    if (OnDisconnect && !Destroying()) OnDisconnect(this);
    if (!ShuttingDown) OpenSocket(false);
}

void TTcpClient::CloseSocketIfCurrent(platform::SOCKET handle) {
    std::lock_guard lock(FCloseLock);
    if (SocketHandle == handle) RequestCloseSocket();
}

void TTcpClient::Cancel() {
    ReportStatus(8, "Canceling");
    Canceled = true;
    WakeWaiter();
}

void TTcpClient::Abort() {
    ReportStatus(8, "Abort");
    Cancel();
}
