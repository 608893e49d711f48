/*
 * Starts, watches and stops the server processes that tests talk to. SpawnChild returns as soon as
 * the fork succeeds, so a failed exec shows up only later, as a child that has exited.
 * ChildRunning reaps a child it finds finished, and StopChild and WaitUntilAnswers both poll
 * through it, so the exit status is dropped and the pid must not be signalled afterwards.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/support/scripted_peer.h"
#include "tests/support/wait.h"

namespace qbtest {

pid_t SpawnChild(const std::vector<std::string>& argv, const std::filesystem::path& logFile) {
    // Everything the child needs is prepared before fork: after it, in a process with threads,
    // the child may only make async-signal-safe calls until exec.
    std::vector<char*> args;
    // These pointers borrow the strings in argv, which outlive the fork; execv needs the null
    // entry that follows.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int logFd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        if (logFd >= 0) close(logFd);
        if (nullFd >= 0) close(nullFd);
        throw std::runtime_error("cannot open " + logFile.string());
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A test process that dies without running destructors must not leave a server behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, the death signal would never come; a changed
        // parent id reveals that.
        if (getppid() != parent) _exit(127);
        dup2(nullFd, 0);
        dup2(logFd, 1);
        dup2(logFd, 2);
        // Descriptors 0 to 2 stay open across exec because dup2 copies lack close-on-exec;
        // everything from 3 up is closed, however it was opened.
        syscall(SYS_close_range, 3U, ~0U, 0U);
        // A blocked signal mask and an ignored SIGPIPE both survive exec, so the server would
        // otherwise inherit them from the test process.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction deflt {};
        deflt.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &deflt, nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // Saved first, since the close calls may overwrite errno.
    int forkErrno = errno;
    close(logFd);
    close(nullFd);
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(forkErrno));
    return pid;
}

bool ChildRunning(pid_t pid) {
    int status;
    pid_t r;
    do {
        r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // Zero means still running. The pid (reaped just now) and -1 (for example, reaped earlier)
    // both count as stopped, so asking again is harmless.
    return r == 0;
}

void StopChild(pid_t pid) {
    // kill treats 0 and negative values as process groups, so such a pid must never reach it.
    if (pid <= 0 || !ChildRunning(pid)) return;
    kill(pid, SIGTERM);
    if (WaitUntil([pid] { return !ChildRunning(pid); }, std::chrono::seconds(3))) return;
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

bool WaitUntilAnswers(pid_t pid, uint16_t port, int limitMs, const std::string& address) {
    bool answers = false;
    WaitUntil(
        [&] {
            // An exited child ends the wait early, with answers still false.
            if (!ChildRunning(pid)) return true;
            answers = PortAnswers(port, address);
            return answers;
        },
        std::chrono::milliseconds(limitMs),
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
    return answers;
}

} // namespace qbtest
