// Resolving and connecting, closing, cancelling and aborting.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/sysutils.h"
#include "sock/tcp_client.h"
#include "sock/timer_scope.h"

namespace {

// How long one pass of a wait lasts when no wake-up comes: the events of a window this thread
// owns are only seen when it dispatches them.
constexpr auto WaitPass = std::chrono::milliseconds(2);

} // namespace

template <class Done> void TTcpClient::WaitFor(Done done) {
    do {
        {
            std::unique_lock lock(FWakeLock);
            FWake.wait_for(lock, WaitPass, done);
        }
        platform::ProcessMessages();
    } while (!done());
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
            // A failed lookup leaves the address 0, which is dealt with below.
        }
        if (RemoteAddress.sin_addr != 0) break;
        if (attempts > 0 || !OnInvalidHost) throw ESockError("Null Remote Address");
        bool handled = false;
        OnInvalidHost(handled);
        // A handler that corrected Host or Proxy gets exactly one more lookup.
        if (!handled) throw ESockError("Null Remote Address");
    }

    RemoteAddress.sin_family = platform::AF_INET;
    int32_t port = Proxy.empty() ? Port : ProxyPort;
    RemoteAddress.sin_port = platform::htons(static_cast<uint16_t>(port & 0xFFFF));
    LookupDone = false;
    NotifyOK = true;
    // A peer that accepts and closes at once can have its connect and close notifications
    // handled before this thread looks: Connected is then false again and the socket replaced.
    // The connect did succeed, and waiting for a Connected that never comes would hang the
    // caller, so a replaced socket ends the wait too; the next read meets the close.
    const platform::SOCKET connecting = SocketHandle;
    // OnDataArrival may have been set since the socket was made.
    platform::WSAAsyncSelect(connecting, FNotifyWindow, WM_SOCKETNOTIFY, NotificationEvents());
    if (platform::connect(connecting, &RemoteAddress, sizeof RemoteAddress) ==
        platform::SOCKET_ERROR)
        CheckSocketError(platform::WSAEWOULDBLOCK);

    {
        TTimerScope timer(*this);
        WaitFor([this, connecting] {
            return Connected || TimedOut || Canceled || !NotifyOK || SocketHandle != connecting;
        });
    }
    if (!TimedOut && !Canceled && NotifyOK) {
        if (Secure) StartSecure();
        return;
    }

    if (OnConnectionFailed) OnConnectionFailed(this);
    if (TimedOut) throw ESockError("Connection Timed out");
    if (Canceled) throw ESockError("Connection Canceled");
    throw ESockError("Connection Failed");
}

void TTcpClient::ResolveHost() {
    ReportStatus(8, "Resolve Host");
    const std::string& name = Proxy.empty() ? Host : Proxy;
    // The name is cut to the buffer, so an absurdly long one fails its lookup instead of
    // overrunning anything.
    size_t length = std::min<size_t>(name.size(), TransferBufferData);
    std::memcpy(TransferBuffer, name.data(), length);
    TransferBuffer[length] = 0;

    RemoteAddress.sin_addr = platform::inet_addr(TransferBuffer);
    if (RemoteAddress.sin_addr != platform::INADDR_NONE) return;

    RemoteAddress.sin_addr = 0;
    {
        // Disarmed also when the lookup could not start, or the countdown would later abort
        // whatever wait comes next.
        TTimerScope timer(*this);
        LookupDone = false;
        FLookupAnswered = false;
        // The handle is stored through the last argument before the lookup starts, so the
        // reply can never be handled while LookupHandle still names another lookup.
        platform::HANDLE handle =
            platform::WSAAsyncGetHostByName(FNotifyWindow, WM_LOOKUPREPLY, TransferBuffer,
                                            HostEntryBuffer, HostEntryBufferSize, &LookupHandle);
        if (handle == 0) {
            NotifyOK = false;
        } else {
            LookupHandle = handle;
            // LookupDone alone may come from an abort that is about to set Canceled; the host
            // entry is only read once the reply itself has been accepted.
            WaitFor([this] { return (LookupDone && FLookupAnswered) || TimedOut || Canceled; });
        }
    }
    if (!FLookupAnswered) LookupHandle = 0; // abandoned: its late reply must change nothing

    if (TimedOut) throw ESockError("Host Lookup Timed Out");
    if (Canceled) throw ESockError("Host Lookup Canceled");
    if (!NotifyOK) throw ESockError("Host Lookup Failed");

    const auto* entry = reinterpret_cast<const platform::hostent*>(HostEntryBuffer);
    if (entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr)
        throw ESockError("Host Lookup Failed");
    std::memcpy(&RemoteAddress.sin_addr, entry->h_addr_list[0], sizeof RemoteAddress.sin_addr);
    if (OnHostResolved) OnHostResolved(this);
}

void TTcpClient::Disconnect() {
    ReportStatus(8, "Disconnecting");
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
