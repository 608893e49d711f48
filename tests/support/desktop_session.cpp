#include "tests/support/desktop_session.h"

#include <cstdlib>
#include <stdexcept>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/wait.h"

namespace qbtest {

namespace {

// The line a server prints once it is ready, from its log: the text from `start` to the end
// of that line.
std::string WaitForLine(const std::filesystem::path& log, const std::string& start, pid_t pid) {
    std::string line;
    const bool ready = WaitUntil([&] {
        const std::string text = ReadFileBytes(log);
        const size_t at = text.find(start);
        const size_t end = at == std::string::npos ? at : text.find('\n', at);
        if (end == std::string::npos) return !ChildRunning(pid);
        line = text.substr(at, end - at);
        return true;
    });
    if (!ready || line.empty()) {
        StopChild(pid);
        throw std::runtime_error("did not start: " + ReadFileBytes(log));
    }
    return line;
}

} // namespace

TSessionBus::TSessionBus(const std::filesystem::path& folder) {
    const std::string listen = "unix:path=" + (folder / "bus").string();
    const std::filesystem::path log = folder / "bus.log";
    FDaemon = SpawnChild({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                          "--address=" + listen},
                         log);
    // The daemon prints its address once it listens; its socket file is there a moment before,
    // when a connection is still refused.
    FAddress = WaitForLine(log, listen + ",", FDaemon);
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) FOldAddress = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", FAddress.c_str(), 1);
}

TSessionBus::~TSessionBus() {
    if (FOldAddress) {
        setenv("DBUS_SESSION_BUS_ADDRESS", FOldAddress->c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    StopChild(FDaemon);
}

TXDisplay::TXDisplay(const std::filesystem::path& folder) {
    const std::filesystem::path log = folder / "xvfb.log";
    // The server picks a free display and prints its number; it never listens on the network.
    FServer = SpawnChild({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                          "-nolisten", "tcp", "-noreset"},
                         log);
    // Its warnings share the log: the number is the line of digits alone.
    std::string number;
    WaitUntil([&] {
        const std::string text = ReadFileBytes(log);
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = text.substr(at, end - at);
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                number = line;
                return true;
            }
        }
        return !ChildRunning(FServer);
    });
    if (number.empty()) {
        StopChild(FServer);
        throw std::runtime_error("Xvfb did not start: " + ReadFileBytes(log));
    }
    FName = ":" + number;
}

TXDisplay::~TXDisplay() {
    StopChild(FServer);
}

} // namespace qbtest
