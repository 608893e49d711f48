// The parts of a desktop session a test starts for itself: a private session bus (the dbus
// package's daemon) and a virtual X display (Xvfb), each on a socket of its own, and gone
// with the fixture.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace qbtest {

// A session bus of the test's own, named for this process in DBUS_SESSION_BUS_ADDRESS (for the
// fixture's life) and for child processes by Address().
class TSessionBus {
public:
    // The bus's socket and log go into `folder`.
    explicit TSessionBus(const std::filesystem::path& folder);
    ~TSessionBus();
    TSessionBus(const TSessionBus&) = delete;
    TSessionBus& operator=(const TSessionBus&) = delete;

    const std::string& Address() const { return FAddress; }

private:
    pid_t FDaemon = -1;
    std::string FAddress;
    std::optional<std::string> FOldAddress;
};

// A virtual X display that only the test's programs use.
class TXDisplay {
public:
    explicit TXDisplay(const std::filesystem::path& folder);
    ~TXDisplay();
    TXDisplay(const TXDisplay&) = delete;
    TXDisplay& operator=(const TXDisplay&) = delete;

    // ":N", for DISPLAY.
    const std::string& Name() const { return FName; }

private:
    pid_t FServer = -1;
    std::string FName;
};

} // namespace qbtest
