// A real HTTP proxy (tinyproxy) on a free loopback port (on 127.0.0.1, on ::1, or on both),
// started and stopped by the test itself, with its own configuration and log under a temporary
// folder. It accepts clients from the addresses it listens on only, and is killed like the nginx
// fixture if the test never destroys it.
//
//   TNginxFixture nginx;
//   TProxyFixture proxy;
//   client.Proxy = "127.0.0.1"; client.ProxyPort = proxy.Port();
//   client.Get(nginx.Url("/a.bin"));
//
//   TProxyFixture guarded(TLoopback::Ipv4, TProxyLogin{"user", "pw"}); // 407 without the login
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/scripted_peer.h"

namespace qbtest {

// A login that the proxy asks of every request, CONNECT included (Basic). The proxy takes only
// letters, digits, "-", "." and "_" in either part.
struct TProxyLogin {
    std::string User;
    std::string Password;
};

class TProxyFixture {
public:
    // Starts the proxy and returns once its port answers; throws std::runtime_error with the log
    // if it does not come up. With a login, a request without it gets 407.
    explicit TProxyFixture(TLoopback listen = TLoopback::Ipv4,
                           std::optional<TProxyLogin> login = std::nullopt);
    ~TProxyFixture();
    TProxyFixture(const TProxyFixture&) = delete;
    TProxyFixture& operator=(const TProxyFixture&) = delete;

    uint16_t Port() const { return PortNumber; }
    const std::filesystem::path& Dir() const { return TempDir; }
    std::string Log() const;

private:
    std::filesystem::path TempDir;
    uint16_t PortNumber = 0;
    pid_t Pid = -1;
};

} // namespace qbtest
