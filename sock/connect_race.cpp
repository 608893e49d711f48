/*
 * Orders addresses for connecting and paces the attempts by tick counts passed in, without reading
 * a clock or touching a socket.
 */
#include "sock/connect_race.h"

std::vector<platform::SOCKADDR_INET>
OrderForConnect(const std::vector<platform::SOCKADDR_INET>& addresses) {
    std::vector<platform::SOCKADDR_INET> v6, v4, ordered;
    for (const auto& address : addresses)
        (address.si_family == platform::AF_INET6 ? v6 : v4).push_back(address);
    // With v6 = {A, B} and v4 = {C} the result is A, C, B: the longer family's remainder follows
    // on.
    for (size_t i = 0; i < v6.size() || i < v4.size(); ++i) {
        if (i < v6.size()) ordered.push_back(v6[i]);
        if (i < v4.size()) ordered.push_back(v4[i]);
    }
    return ordered;
}

TConnectRace::TConnectRace(size_t addressCount, uint32_t attemptDelay)
    : FCount(addressCount), FDelay(attemptDelay) {}

bool TConnectRace::Due(uint32_t now) const {
    // Unsigned subtraction keeps the comparison right across the tick count's wrap.
    return FNext < FCount && (FMoveOn || now - FLastStart >= FDelay);
}

int TConnectRace::TakeDue(uint32_t now) {
    if (!Due(now)) return -1;
    // A failure waives the delay for one start only; the attempt after that waits again.
    FMoveOn = false;
    FLastStart = now;
    ++FRunning;
    return static_cast<int>(FNext++);
}

void TConnectRace::Failed() {
    if (FRunning > 0) --FRunning;
    FMoveOn = true;
}

bool TConnectRace::Exhausted() const {
    return FNext == FCount && FRunning == 0;
}
