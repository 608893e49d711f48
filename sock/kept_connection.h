// The connection a TTcpClient keeps open between operations, so that the next request to the
// same place saves the connect and, over TLS, the handshake: whether it may serve that request,
// and its end once it has stayed unused too long.
//
// A kept connection belongs to nobody between operations: the window's thread may close it
// (its idle time is up, or the peer closed it) while the transfer thread takes it for the next
// request. The kept flag, under the connection's close lock, says who has it: whoever clears it
// may use or close it.
#pragma once

#include <string>

class TConnection;
class TTcpClient;
class TThreadTimer;

class TKeptConnection {
public:
    TKeptConnection(TTcpClient& client, TConnection& connection);
    TKeptConnection(const TKeptConnection&) = delete;
    TKeptConnection& operator=(const TKeptConnection&) = delete;

    // The timer that closes an idle connection is a component of the client, made and freed
    // with the client's other windows.
    void CreateTimer();
    void DestroyTimer();

    // A connection was made: it leads where the client's properties point now.
    void Made();
    // The connection is closed or given to an operation: it is no longer kept.
    void Forget();

    // The operations of the same names of TTcpClient.
    void Keep();
    bool Take();
    void Close();
    bool Kept() const;

private:
    // Where a connection made now would lead, as a key that tells connections apart.
    std::string Target() const;
    // The connection is open and nothing waits to be read on it (a peer's close or reset counts).
    bool Sound() const;

    TTcpClient& FClient;
    TConnection& FConnection;
    bool FKept = false; // under the connection's close lock
    std::string FConnectedTo;
    TThreadTimer* FTimer = nullptr; // owned by the client
};
