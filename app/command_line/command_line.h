// The program's command line: what a batch asks the window to do, read before the window
// exists so that a bad option is refused before anything is shown or downloaded.
#pragma once

#include <QStringList>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace app {

// The five texts of the Sequential Files page, exactly as given.
struct TSequenceOption {
    std::string Address;
    std::string FileName;
    std::string First;
    std::string Last;
    std::string Extension;

    bool operator==(const TSequenceOption&) const = default;
};

// The Page Scanner's page address and the values that replace the page's own.
struct TScanOption {
    std::string PageAddress;
    std::optional<std::string> StartingStr;
    std::optional<std::string> EndingStr;
    std::optional<std::string> Filter;
    std::optional<std::string> Base;

    bool operator==(const TScanOption&) const = default;
};

// Where a queue file named "-" is read from.
inline const std::string StandardInputName = "-";

struct TCommandLine {
    std::optional<std::string> Dest; // an existing folder, absolute, without a final "/"
    // StandardInputName at most once. A `file:` address or the name of a file given as an
    // argument is a queue file too: that is how a file manager hands one over.
    std::vector<std::string> Queues;
    // Addresses given as arguments, queued after the queue files; each one's patterns have
    // been read, and are expanded as it is queued unless NoGlob.
    std::vector<std::string> Addresses;
    bool NoGlob = false; // "[", "]", "{", "}" in the addresses are the characters themselves
    std::optional<TSequenceOption> Sequence;
    std::optional<int> Digits; // 1 to 9, only with Sequence
    std::optional<TScanOption> Scan;
    bool NoSkipExisting = false;
    bool AutoRefresh = false;
    bool Download = false;
    bool Quit = false;
    bool Headless = false;
    // A window of its own beside the one already open, which remembers nothing.
    bool NewInstance = false;
    bool Quiet = false;   // no "ok" lines; failures still print
    bool Summary = false; // one closing line of figures on standard output
    // Set on the Configuration page before the run; without them the page keeps its own
    // values (60 and 2 unless a window saved others).
    std::optional<int> TimeOutSeconds; // silence that fails a transfer; 0 = none
    std::optional<int> Retries;        // further tries of a transient failure
    std::optional<int> Parallel;       // files at once; the window's own value when not given
    std::optional<int> PerHost;        // transfers to one server at once
    // The least time between the starts of two requests to one server, each gap drawn
    // between half and one and a half times it with RandomWait.
    std::optional<int> WaitMs;
    bool RandomWait = false;
    // How transfers reach their servers; they fill the Configuration page's fields.
    std::optional<std::string> CaFile; // an existing readable file, absolute
    std::optional<std::string> Proxy;  // "HOST:PORT"
    // What the runs that come back every night want: only what changed, checked, sharing the
    // line; each fills a field of the Configuration page.
    bool Newer = false;                       // files that are there are fetched if newer
    std::optional<std::string> ChecksumsFile; // a readable checksum list, absolute
    std::optional<std::string> LimitRate;     // as given, a valid speed ("500k", "2M")
    bool ContentDisposition = false;          // the server's names for the files
    bool Http11 = false;                      // no HTTP/2, even where a server offers it
    std::optional<int> Streams;               // requests in flight per HTTP/2 connection
    // What sites want beyond an address; each fills a field of the Sites page.
    std::optional<std::string> LoadCookies; // a readable cookies.txt file, absolute
    std::optional<std::string> SaveCookies; // a file in an existing folder, absolute
    std::optional<std::string> Referer;     // an http or https address
    std::optional<std::string> UserAgent;   // without control characters
    std::vector<std::string> Headers;       // "Name: value" lines a request may carry
    std::optional<std::string> NetrcFile;   // a logins file that is the user's alone
    // The hidden option of scripts/screenshots: save pictures of the window into this folder.
    std::optional<std::string> Screenshots;

    // True when the options ask the window to do anything before the user takes over.
    bool ActsOnWindow() const;
    // True when the options put anything into the queue.
    bool BuildsQueue() const;
    // True when the options only add to the queue of the session's window (addresses, queue
    // files, the destination and --download): what a later start hands to the window that is
    // open already. Every other option asks for a window of its own.
    bool JoinsSessionWindow() const;

    bool operator==(const TCommandLine&) const = default;
};

// The exit status of a command line that cannot be carried out.
constexpr int UsageErrorStatus = 2;

struct TParsedCommandLine {
    enum class TOutcome { Run, Help, Version, Error };
    TOutcome Outcome = TOutcome::Run;
    TCommandLine Options;
    // The help text, the version line, or the error (without the program's name in front).
    std::string Text;
};

// Reads the arguments (the program's name first) and checks every value that can be checked
// without the window: the folder of --dest, the numbers of --digits, which options need which.
// The addresses given as arguments, each pattern made into the addresses it stands for, in
// order (all of them as given with NoGlob).
std::vector<std::string> ArgumentAddresses(const TCommandLine& options);

TParsedCommandLine ParseCommandLine(const QStringList& arguments);

// The error as the command line prints it on standard error, with a hint to the help.
std::string UsageErrorText(const std::string& error);

// True when the program must run on Qt's offscreen platform: asked for with --headless, or no
// display to show a window on (neither DISPLAY nor WAYLAND_DISPLAY, and no platform chosen
// through QT_QPA_PLATFORM).
bool RunsHeadless(const TCommandLine& options);

// The queue of "--queue -", read to its end before anything is queued, as a queue file is.
// Throws when standard input cannot be read.
std::string ReadStandardInput();

// Writes `text` to `stream` at once, byte for byte.
void Print(FILE* stream, const std::string& text);

} // namespace app
