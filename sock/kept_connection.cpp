#include "sock/kept_connection.h"

#include <mutex>
#include <utility>

#include "platform/sysutils.h"
#include "sock/connection.h"
#include "sock/tcp_client.h"
#include "sock/thread_timer.h"
#include "sock/tls_channel.h"

TKeptConnection::TKeptConnection(TTcpClient& client, TConnection& connection)
    : FClient(client), FConnection(connection) {}

void TKeptConnection::CreateTimer() {
    FTimer = new TThreadTimer(&FClient);
    FTimer->SetEnabled(false);
    FTimer->SetOnTimer([this](platform::TComponent*) { Close(); });
}

void TKeptConnection::DestroyTimer() {
    delete FTimer;
    FTimer = nullptr;
}

void TKeptConnection::Made() {
    FConnectedTo = Target();
}

void TKeptConnection::Forget() {
    std::lock_guard lock(FConnection.CloseLock());
    FKept = false;
}

void TKeptConnection::Keep() {
    if (FClient.KeepAliveTimeOut <= 0 || !FClient.Connected) {
        FClient.Disconnect();
        return;
    }
    {
        std::lock_guard lock(FConnection.CloseLock());
        FKept = true;
    }
    // Off and on again: the countdown starts over even when the interval stays the same. The
    // timer's lock is never taken under the close lock, which its expiry takes under its own.
    FTimer->SetEnabled(false);
    FTimer->SetInterval(static_cast<uint32_t>(FClient.KeepAliveTimeOut));
    FTimer->SetEnabled(true);
}

bool TKeptConnection::Take() {
    {
        std::lock_guard lock(FConnection.CloseLock());
        if (!std::exchange(FKept, false)) return false;
    }
    FTimer->SetEnabled(false);
    if (Target() == FConnectedTo && Sound()) return true;
    if (FClient.Connected)
        FClient.Disconnect();
    else
        FConnection.ForgetSession(); // the peer's close was handled already: nobody to greet
    return false;
}

void TKeptConnection::Close() {
    {
        std::lock_guard lock(FConnection.CloseLock());
        if (!std::exchange(FKept, false)) return;
        FClient.ReportStatus(8, "Closing Kept Connection");
        if (FClient.Connected)
            FConnection.Close();
        else
            FConnection.ForgetSession();
    }
    FTimer->SetEnabled(false);
}

bool TKeptConnection::Kept() const {
    std::lock_guard lock(FConnection.CloseLock());
    return FKept;
}

std::string TKeptConnection::Target() const {
    const TTcpClient& client = FClient;
    // A plain connection through a proxy leads to the proxy, whichever server a request on it
    // names; a secure one is a tunnel to Host, checked against the trust it was made with.
    std::string target = client.Secure ? "tls\n" + TlsTrustKey(client.CaFile) + "\n" : "tcp\n";
    // A tunnel is opened with the proxy's login, and belongs to it.
    if (!client.Proxy.empty())
        target += platform::LowerCase(client.Proxy) + ":" +
                  platform::IntToStr(client.ProxyPort & 0xFFFF) + "\n" + client.ProxyAuthorization +
                  "\n";
    if (client.Proxy.empty() || client.Secure)
        target += platform::LowerCase(client.Host) + ":" + platform::IntToStr(client.Port & 0xFFFF);
    return target;
}

bool TKeptConnection::Sound() const {
    const TTlsChannel* session = FConnection.Session();
    if (!FClient.Connected || (session && session->HasPending())) return false;
    platform::fd_set readable;
    readable.fd_count = 1;
    readable.fd_array[0] = FClient.SocketHandle;
    const platform::timeval now{0, 0};
    // Between an answer and the next request nothing may arrive: a readable socket has been
    // closed or reset by its peer, or carries bytes that belong to no request of ours.
    return platform::select(0, &readable, nullptr, nullptr, &now) == 0;
}
