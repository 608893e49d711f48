/*
 * Runs a program as a child process and hands back its exit status and its two output texts. The
 * constructor makes a temporary folder for the streams, prepares arguments and environment, and
 * forks; Ended drains the pseudo-terminal and reaps the child without blocking, and Wait repeats
 * it until the end or the time limit. Pid and EndStatus together tell whether the process number
 * still belongs to the child, which Signal and the destructor check before they kill.
 */
#include "tests/support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/user_folders.h"

namespace qbtest {

std::string ProgramBeside(const std::string& name) {
    return (std::filesystem::path(QB_PROGRAM).parent_path() / name).string();
}

TProgram::TProgram(const std::vector<std::string>& arguments, const std::filesystem::path& workDir,
                   const std::map<std::string, std::optional<std::string>>& environment,
                   bool terminalErr, const std::optional<std::string>& input,
                   const std::string& executable) {
    Dir = MakeTempDir("qb-cli-out-");
    OutFile = Dir / "stdout";
    ErrFile = Dir / "stderr";
    InFile = "/dev/null";
    if (input) {
        InFile = Dir / "stdin";
        std::ofstream(InFile, std::ios::binary) << *input;
    }
    int terminalChild = -1;
    if (terminalErr && openpty(&TerminalFd, &terminalChild, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    // The pointers in args lead into the strings of argv, so argv must be complete before the
    // first data() is taken: a later insert could move the strings. execve needs the closing null
    // pointer.
    std::vector<std::string> argv{executable.empty() ? std::string(QB_PROGRAM) : executable};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& argument : argv) args.push_back(argument.data());
    args.push_back(nullptr);
    // Everything the child needs is made before the fork: the test process may have other
    // threads, and after a fork only async-signal-safe calls are allowed.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        // The split is at the first equals sign, so "A=b=c" gives the name "A" and the value
        // "b=c".
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // The program's settings, queue and desktop session are the run's own unless the test
    // gives others.
    for (const auto& [name, value] : TUserFolders::ChildEnvironment(Dir / "user"))
        variables[name] = value;
    // Applied last, so the test's values win over the inherited ones and over those of the run's
    // own folders.
    for (const auto& [name, value] : environment) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    Pid = fork();
    if (Pid < 0) throw std::runtime_error("fork failed");
    if (Pid == 0) {
        // A test that crashes takes the program with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that ends after prctl. If it ended between fork
        // and prctl, the child already has another parent and leaves here.
        if (getppid() != parent) _exit(127);
        const int out = open(OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = terminalChild >= 0
                            ? terminalChild
                            : open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open(InFile.c_str(), O_RDONLY);
        // The folder changes after the files are opened, so their paths are still taken from the
        // test's folder, while a relative executable path is looked up from workDir.
        if (out < 0 || err < 0 || in < 0 || chdir(workDir.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // As long as the test held this side open too, reading TerminalFd would not report that the
    // program has closed its own.
    if (terminalChild >= 0) close(terminalChild);
}

TProgram::~TProgram() {
    if (Pid > 0 && !EndStatus) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
    }
    if (TerminalFd >= 0) close(TerminalFd);
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
}

void TProgram::Signal(int signal) {
    // Once reaped, the number may be another process's.
    if (Pid > 0 && !EndStatus) kill(Pid, signal);
}

void TProgram::CollectTerminal() {
    if (TerminalFd < 0) return;
    char buffer[4096];
    for (;;) {
        // With a zero timeout poll returns at once, so the read below happens only when something
        // is waiting and cannot stall the caller.
        pollfd ready{TerminalFd, POLLIN, 0};
        if (poll(&ready, 1, 0) <= 0) return;
        const ssize_t count = read(TerminalFd, buffer, sizeof buffer);
        if (count <= 0) return; // EIO once the program has closed its side
        TerminalText.append(buffer, static_cast<size_t>(count));
    }
}

bool TProgram::Ended() {
    // The terminal must be drained while the program runs, or its writes would block.
    CollectTerminal();
    if (EndStatus || Pid <= 0) return true;
    int status = 0;
    // waitpid gives 0 while the child still runs. The status can be fetched only once, so it is
    // kept in EndStatus for Wait.
    if (waitpid(Pid, &status, WNOHANG) != Pid) return false;
    EndStatus = status;
    return true;
}

TProgramResult TProgram::Wait(int limitMs) {
    TProgramResult result;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        if (Ended()) break;
        if (std::chrono::steady_clock::now() > limit) {
            kill(Pid, SIGKILL);
            // This wait blocks until the killed child is reaped, so it writes nothing more while
            // its files are read. Status keeps its initial -1.
            waitpid(Pid, nullptr, 0);
            Pid = -1;
            result.Out = ReadFileBytes(OutFile);
            result.Err = "still running after the time limit\n" + ReadFileBytes(ErrFile);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Pid = -1;
    // Ended drains the terminal before it asks for the status, so text written between those two
    // steps is still waiting here.
    CollectTerminal();
    const int status = EndStatus.value_or(0);
    // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.Out = ReadFileBytes(OutFile);
    result.Err = TerminalFd >= 0 ? TerminalText : ReadFileBytes(ErrFile);
    return result;
}

std::string TProgram::OutSoFar() const {
    return ReadFileBytes(OutFile);
}

TProgramResult RunProgram(const std::vector<std::string>& arguments,
                          const std::filesystem::path& workDir,
                          const std::map<std::string, std::optional<std::string>>& environment,
                          bool terminalErr, const std::optional<std::string>& input) {
    TProgram program(arguments, workDir, environment, terminalErr, input);
    return program.Wait();
}

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Text with "\r\n" ends sorts like text with "\n": "b\r\na\r\n" gives "a", "b". Blank
        // lines stay, as empty strings at the front.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace qbtest
