// Which of a host's addresses a connect tries, and when ("Happy Eyeballs", RFC 8305).
//
// A host with addresses of both families may be reachable on only one of them, and a broken
// route shows itself only as silence. Trying one address after another would make the user
// wait out each silent one; trying all at once would load the server with connections thrown
// away. So the addresses are tried in an order that alternates the families, IPv6 first, and
// each next attempt starts when the one before it has failed or has gone unanswered for a
// quarter of a second; the first attempt to connect wins.
//
// The schedule is plain arithmetic on ticks, apart from the sockets, so that tests can run it
// without waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/winsock.h"

// The addresses in the order they are tried: the families alternate, IPv6 first when there
// are both, each family keeping the resolver's order.
std::vector<platform::SOCKADDR_INET>
OrderForConnect(const std::vector<platform::SOCKADDR_INET>& addresses);

class TConnectRace {
public:
    // How long an attempt may go unanswered before the next one starts beside it.
    static constexpr uint32_t AttemptDelay = 250;

    explicit TConnectRace(size_t addressCount, uint32_t attemptDelay = AttemptDelay);

    // Whether the next attempt should start at tick `now`.
    bool Due(uint32_t now) const;
    // The index of the address to try now, or -1 when no attempt is due; the attempt counts as
    // started at `now`.
    int TakeDue(uint32_t now);
    // One of the started attempts failed: the next one is due at once.
    void Failed();
    // Every address was tried and every attempt failed.
    bool Exhausted() const;

private:
    size_t FCount;
    uint32_t FDelay;
    size_t FNext = 0;
    size_t FRunning = 0;
    uint32_t FLastStart = 0;
    bool FMoveOn = true; // the next attempt need not wait for the delay
};
