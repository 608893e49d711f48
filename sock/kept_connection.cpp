// Connections kept open between operations, so that the next request to the same place saves
// the connect and, over TLS, the handshake; and their end once they have stayed unused too long.
//
// A kept connection belongs to nobody between operations: the window's thread may close it
// (its idle time is up, or the peer closed it) while the transfer thread takes it for the next
// request. FKept, under the close lock, says who has it: whoever clears it may use or close it.
#include <utility>

#include "platform/sysutils.h"
#include "sock/tcp_client.h"
#include "sock/tls_channel.h"

void TTcpClient::KeepConnection() {
    if (KeepAliveTimeOut <= 0 || !Connected) {
        Disconnect();
        return;
    }
    {
        std::lock_guard lock(FCloseLock);
        FKept = true;
    }
    // Off and on again: the countdown starts over even when the interval stays the same. The
    // timer's lock is never taken under the close lock, which its expiry takes under its own.
    FKeepTimer->SetEnabled(false);
    FKeepTimer->SetInterval(static_cast<uint32_t>(KeepAliveTimeOut));
    FKeepTimer->SetEnabled(true);
}

bool TTcpClient::TakeKeptConnection() {
    {
        std::lock_guard lock(FCloseLock);
        if (!std::exchange(FKept, false)) return false;
    }
    FKeepTimer->SetEnabled(false);
    if (ConnectionTarget() == FConnectedTo && ConnectionSound()) return true;
    if (Connected)
        Disconnect();
    else
        FTls.reset(); // the peer's close was handled already; there is nobody to say goodbye to
    return false;
}

void TTcpClient::CloseKeptConnection() {
    {
        std::lock_guard lock(FCloseLock);
        if (!std::exchange(FKept, false)) return;
        ReportStatus(8, "Closing Kept Connection");
        if (Connected) {
            EndSecure();
            RequestCloseSocket();
        } else {
            FTls.reset();
        }
    }
    FKeepTimer->SetEnabled(false);
}

bool TTcpClient::ConnectionKept() const {
    std::lock_guard lock(FCloseLock);
    return FKept;
}

std::string TTcpClient::ConnectionTarget() const {
    // A plain connection through a proxy leads to the proxy, whichever server a request on it
    // names; a secure one is a tunnel to Host, checked against the trust it was made with.
    std::string target = Secure ? "tls\n" + TlsTrustKey(CaFile) + "\n" : "tcp\n";
    // A tunnel is opened with the proxy's login, and belongs to it.
    if (!Proxy.empty())
        target += platform::LowerCase(Proxy) + ":" + platform::IntToStr(ProxyPort & 0xFFFF) + "\n" +
                  ProxyAuthorization + "\n";
    if (Proxy.empty() || Secure)
        target += platform::LowerCase(Host) + ":" + platform::IntToStr(Port & 0xFFFF);
    return target;
}

bool TTcpClient::ConnectionSound() {
    if (!Connected || (FTls && FTls->HasPending())) return false;
    platform::fd_set readable;
    readable.fd_count = 1;
    readable.fd_array[0] = SocketHandle;
    const platform::timeval now{0, 0};
    // Between an answer and the next request nothing may arrive: a readable socket has been
    // closed or reset by its peer, or carries bytes that belong to no request of ours.
    return platform::select(0, &readable, nullptr, nullptr, &now) == 0;
}
