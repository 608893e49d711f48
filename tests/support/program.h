// The real quillbatch program (or another of the programs built beside it) as a child
// process: its arguments, working folder and environment come from the test, its standard
// output and error go to files the test reads.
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

// The path of a program built beside quillbatch ("quillbatch-bridge", "quillbatch-window").
std::string ProgramBeside(const std::string& name);

class TProgram {
public:
    // Starts the program in `workDir`. `environment` sets variables (a nullopt value removes
    // one) on top of the test's own environment. With `terminalErr` its standard error is a
    // pseudo-terminal whose output is collected like a file. Standard input reads `input`, or
    // nothing at all. `executable` is another program than quillbatch, by its path.
    TProgram(const std::vector<std::string>& arguments, const std::filesystem::path& workDir,
             const std::map<std::string, std::optional<std::string>>& environment = {},
             bool terminalErr = false, const std::optional<std::string>& input = std::nullopt,
             const std::string& executable = "");
    ~TProgram();
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    void Signal(int signal);
    pid_t ProcessId() const { return Pid; }
    // Waits for the end, at most `limitMs`; a program still running then is killed, and the
    // result's status is -1.
    TProgramResult Wait(int limitMs = 120000);
    // True once the program has ended; Wait then returns at once. A test whose own event loop
    // must answer the program waits for this while it pumps its events.
    bool Ended();
    std::string OutSoFar() const;

private:
    void CollectTerminal();

    pid_t Pid = -1;
    std::optional<int> EndStatus; // waitpid's, once the program has ended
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
