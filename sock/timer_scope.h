// Arms the time-out for one operation and disarms it however the operation ends.
#pragma once

#include "sock/tcp_client.h"

class TTimerScope {
public:
    explicit TTimerScope(TTcpClient& client) : Client(client) { Client.TimerOn(); }
    ~TTimerScope() {
        try {
            Client.TimerOff();
        } catch (...) {
        }
    }
    TTimerScope(const TTimerScope&) = delete;
    TTimerScope& operator=(const TTimerScope&) = delete;

private:
    TTcpClient& Client;
};
