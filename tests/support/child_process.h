// Starting and stopping the server processes of the fixtures.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qbtest {

// Starts argv[0] (a full path) with these arguments; its output goes to `logFile`. The child gets
// SIGKILL if the thread that started it ends first, so a crashed test leaves no server behind.
// Returns its process id; throws std::runtime_error on failure.
pid_t SpawnChild(const std::vector<std::string>& argv, const std::filesystem::path& logFile);
// Stops a child: SIGTERM, then SIGKILL if it is still there after a short grace, and reaps it.
// Never hangs.
void StopChild(pid_t pid);
// True while the child has not exited; reaps it if it has.
bool ChildRunning(pid_t pid);
// Waits until the child answers on address:port (true), exits (false) or the limit passes
// (false).
bool WaitUntilAnswers(pid_t pid, uint16_t port, int limitMs,
                      const std::string& address = "127.0.0.1");

} // namespace qbtest
