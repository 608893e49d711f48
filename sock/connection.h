// The connection of one TTcpClient: looking the host up, the race over its addresses, the TLS
// session with its tunnel through a proxy, and closing the socket with a fresh one put in its
// place. The component owns one and forwards its Connect and Disconnect here.
//
// The connection works on the component's published state (Host, Proxy, the flags, SocketHandle,
// RemoteAddress, the events) and on its transfer buffer, which holds the host name during a
// lookup. What it keeps of its own is what only the connect in progress needs: the addresses,
// the attempts and which of them won, and the TLS session of the connection that stands.
//
// Threads: Connect, ResolveHost and Disconnect run on the thread doing the transfer. The window's
// thread hands the connect notifications and lookup replies to TakeNotification and
// TakeLookupReply, and closes the socket when the peer has closed it; the close lock keeps each
// close and replacement of the socket whole between the two.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/winsock.h"
#include "sock/tls_channel.h"

class TTcpClient;

class TConnection {
public:
    explicit TConnection(TTcpClient& client);
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // Between connections the component holds an IPv4 socket, the family most hosts answer on.
    // lingerOff: closing it resets the connection at once (the component's first socket).
    void OpenSocket(bool lingerOff);
    // The whole of TTcpClient::Connect: resolve, race the addresses, then TLS when Secure.
    void Connect();
    // Looks up Host (or Proxy), or takes it as an address of either family, and sets the
    // addresses to connect to (none when the lookup failed) and RemoteAddress.
    void ResolveHost();
    // Says goodbye to a TLS peer, then closes the socket and puts a fresh one in its place.
    void Close();
    // Closes the socket and opens a fresh one (not while the component shuts down).
    void RequestCloseSocket();
    // The peer's close, handled on the window's thread: only the socket that is still current.
    void CloseSocketIfCurrent(platform::SOCKET handle);

    // A socket notification, on the window's thread: whether it concerns this connection (one
    // of the attempts of the connect in progress, or the current socket); NotifyOK, and for the
    // first attempt that connected Connected and SocketHandle, are set on the way.
    bool TakeNotification(platform::SOCKET socket, uint16_t event, uint16_t error, bool& connected);
    // A lookup reply, on the window's thread: whether it answers the lookup in progress.
    bool TakeLookupReply(platform::HANDLE lookup, uint16_t error);
    // Ends the lookup or connect wait of the transfer thread early, so it looks at its flags.
    void WakeWaiter();

    // The TLS session of the connection that stands; null for a plain one.
    TTlsChannel* Session() const { return FTls.get(); }
    bool SessionResumed() const { return FSessionResumed; }
    // Sends the closing alert, if there is a session, and ends it.
    void EndSecure();
    // Ends the session without a goodbye: its peer has closed already.
    void ForgetSession() { FTls.reset(); }

    // Held for every close and replacement of the socket, and by whoever decides about a kept
    // connection. Recursive so that an OnDisconnect handler may itself disconnect.
    std::recursive_mutex& CloseLock() const { return FCloseLock; }

private:
    platform::SOCKET NewSocket(int family, bool lingerOff);
    long NotificationEvents() const;
    // Tries the looked-up addresses (see connect_race.h) until one connects, all have failed,
    // or the wait is ended; true when one connected. The socket that connected becomes the
    // component's socket on the window's thread, as its connect notification arrives.
    bool ConnectToAny();
    // Starts one attempt; 0, or the error of a call that failed at once (no notification then).
    int StartAttempt(size_t index);
    // Closes every socket of the attempts but the one that connected.
    void EndAttempts(platform::SOCKET idle);
    // The TLS session of a secure connection: the tunnel through a proxy and the handshake.
    // Only the transfer thread touches the session.
    void StartSecure();
    void OpenTunnel();
    // The lookup and connect waits: the window's thread answers their events, and wakes the
    // waiting thread as soon as it has; a thread that owns the window dispatches them itself.
    template <class Done> void WaitFor(Done done);

    TTcpClient& FClient;
    // The addresses of the Connect in progress, in the order they are tried (its thread only).
    std::vector<platform::SOCKADDR_INET> FAddresses;
    // The attempts of the Connect in progress (under FCloseLock): each socket and its address.
    struct TAttempt {
        platform::SOCKET Socket;
        size_t Address; // in FAddresses
        int Family;
    };
    std::vector<TAttempt> FAttempts;
    int FSocketFamily = platform::AF_INET; // of SocketHandle (under FCloseLock)
    // Set on the window's thread: the attempt that connected first, and how many failed.
    std::atomic<platform::SOCKET> FWinner{platform::INVALID_SOCKET};
    std::atomic<int> FAttemptsFailed{0};
    // A lookup reply of the lookup in progress was accepted (LookupDone alone may also come
    // from an abort or the time-out, which set Canceled or TimedOut as well).
    std::atomic<bool> FLookupAnswered{false};
    // Serializes closing and replacing the socket between the transfer thread (Disconnect)
    // and the window's thread (the peer's close); held only for the close and the new socket.
    mutable std::recursive_mutex FCloseLock;
    std::mutex FWakeLock; // held only around the wait's check and the wake-up
    std::condition_variable FWake;
    std::unique_ptr<TTlsChannel> FTls;
    bool FSessionResumed = false;
};
