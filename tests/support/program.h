// The real quillbatch program as a child process: its arguments, working folder and
// environment come from the test, its standard output and error go to files the test reads.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qbtest {

struct TProgramResult {
    int Status = -1; // the exit status, or 128 + the signal that ended it
    std::string Out;
    std::string Err;
};

class TProgram {
public:
    // Starts the program in `workDir`. `environment` sets variables (a nullopt value removes
    // one) on top of the test's own environment. With `terminalErr` its standard error is a
    // pseudo-terminal whose output is collected like a file. Standard input reads `input`, or
    // nothing at all.
    TProgram(const std::vector<std::string>& arguments, const std::filesystem::path& workDir,
             const std::map<std::string, std::optional<std::string>>& environment = {},
             bool terminalErr = false, const std::optional<std::string>& input = std::nullopt);
    ~TProgram();
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    void Signal(int signal);
    pid_t ProcessId() const { return Pid; }
    // Waits for the end, at most `limitMs`; a program still running then is killed, and the
    // result's status is -1.
    TProgramResult Wait(int limitMs = 120000);
    std::string OutSoFar() const;

private:
    void CollectTerminal();

    pid_t Pid = -1;
    int TerminalFd = -1;
    std::string TerminalText;
    std::filesystem::path OutFile;
    std::filesystem::path ErrFile;
    std::filesystem::path InFile;
    std::filesystem::path Dir;
};

// Runs the program to its end (see TProgram).
TProgramResult RunProgram(const std::vector<std::string>& arguments,
                          const std::filesystem::path& workDir,
                          const std::map<std::string, std::optional<std::string>>& environment = {},
                          bool terminalErr = false,
                          const std::optional<std::string>& input = std::nullopt);

// The lines of a text, without their line ends, sorted: the finishing order of two slots is
// not fixed.
std::vector<std::string> SortedLines(const std::string& text);

} // namespace qbtest
