// Arms the time-out for one operation and disarms it however the operation ends. Scopes nest:
// only the outermost one arms and disarms the window timer.
#pragma once

#include "sock/tcp_client.h"

class TTimerScope {
public:
    explicit TTimerScope(TTcpClient& client) : Client(client) { Client.BeginTimedOperation(); }
    ~TTimerScope() {
        try {
            Client.EndTimedOperation();
        } catch (...) {
        }
    }
    TTimerScope(const TTimerScope&) = delete;
    TTimerScope& operator=(const TTimerScope&) = delete;

private:
    TTcpClient& Client;
};
