// A loopback listener whose accept queue is full, so that a connect to it stays pending.
//
// The listener has a backlog of 0 and one connection of its own parked in the queue; it never
// accepts. The system then drops every further SYN, and a client's connect waits in SYN_SENT,
// retransmitting, until the client gives up or is stopped: the deterministic way to hold a
// transfer in its connect phase without sending anything off the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qbtest {

class TFullListener {
public:
    // On "127.0.0.1" or "::1", at a port the system picks or the one given (std::runtime_error
    // when it is taken).
    explicit TFullListener(const std::string& address = "127.0.0.1", uint16_t port = 0);
    ~TFullListener();
    TFullListener(const TFullListener&) = delete;
    TFullListener& operator=(const TFullListener&) = delete;

    uint16_t Port() const { return PortNumber; }
    std::string Url(const std::string& path = "/", const std::string& host = "127.0.0.1") const;
    // Connects to this port that are still waiting for an answer (sockets in SYN_SENT), as the
    // system lists them.
    size_t PendingConnects() const;

private:
    int ListenFd = -1;
    int ParkedFd = -1;
    uint16_t PortNumber = 0;
    bool V6 = false;
};

} // namespace qbtest
