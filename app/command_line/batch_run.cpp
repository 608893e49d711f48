#include "app/command_line/batch_run.h"

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/gui_thread/dialogs.h"
#include "app/gui_thread/gui_bridge.h"
#include "core/queue_format.h"
#include "core/rate_text.h"
#include "core/sequence.h"
#include "core/size_text.h"
#include "core/target_path.h"
#include "core/url_glob.h"
#include "http/address.h"
#include "platform/classes.h"
#include "platform/sysutils.h"

namespace app {

namespace {

// Addresses and names come from queue files and scanned pages, so a control character in one
// could move the cursor, retitle the terminal or break the one-line-per-entry output: such
// bytes are written as \xNN. Line feeds stay only where our own texts have them.
std::string Printable(const std::string& text, bool keepLineFeeds = false) {
    std::string printable;
    printable.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && !(keepLineFeeds && c == '\n')) || byte == 0x7f) {
            static const char digits[] = "0123456789abcdef";
            printable += "\\x";
            printable += digits[byte >> 4];
            printable += digits[byte & 15];
        } else {
            printable += c;
        }
    }
    return printable;
}

void PrintError(const std::string& text) {
    Print(stderr, "quillbatch: " + Printable(text, true) + "\n");
}

// The tail of an ok line that tells a resumed file apart: its size counts what an earlier run
// had left, which a script comparing sizes and times should know.
std::string ResumedText(const core::TEntryOutcome& outcome) {
    if (outcome.ResumedAt <= 0) return "";
    return ", resumed at " + std::to_string(outcome.ResumedAt);
}

// A file checked against its checksum list says so.
std::string CheckedText(const core::TEntryOutcome& outcome) {
    return outcome.Checked ? ", checked" : "";
}

// A failure that was tried more than once says so.
std::string TriesText(int tries) {
    return tries > 1 ? " (" + core::TriesText(tries) + ")" : std::string();
}

} // namespace

// Answers the window's message boxes for the command line: the clear-or-append question is
// answered "append", and errors are kept for the step that caused them. Nothing modal ever
// opens, so an unattended run cannot hang on a question.
class TBatchDialogs : public TDialogs {
public:
    explicit TBatchDialogs(TBatchFront& front) : FFront(front) {}

    std::vector<std::string> Errors;
    std::function<void(const std::string&)> OnErrorDuringRun;
    bool PersonAtTheWindow = false;

    TMsgResult MessageBox(TMsgKind kind, const std::string& caption, const std::string& text,
                          TMsgButtons buttons, TMsgResult safe) override {
        // The window's texts break lines with CR LF; one message is one line here.
        std::string line = text;
        for (size_t at = 0; (at = line.find_first_of("\r\n", at)) != std::string::npos;) {
            line.replace(at, line.find_first_not_of("\r\n", at) - at, 1, ' ');
        }
        if (text == CloseDuringRunQuestion) {
            // Closing the window is the person's own act: they are asked as always, and a
            // window nobody answers for just closes, stopping the run as it did before.
            return PersonAtTheWindow ? FFront.AskPerson(kind, caption, text, buttons, safe)
                                     : TMsgResult::Yes;
        }
        if (kind == TMsgKind::Confirmation) {
            // "No" appends to the queue (or, asked whether to clear it, keeps it).
            return TMsgResult::No;
        }
        if (kind == TMsgKind::Information) {
            PrintError(line);
        } else if (OnErrorDuringRun) {
            OnErrorDuringRun(line);
        } else {
            Errors.push_back(line);
        }
        return buttons == TMsgButtons::Ok ? TMsgResult::Ok : TMsgResult::Cancel;
    }
    std::optional<std::string> OpenFileName() override { return std::nullopt; }
    std::optional<std::string> SaveFileName() override { return std::nullopt; }
    std::optional<std::string> SelectFolder(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    bool ShellOpen(const std::string&) override { return false; }
    // A run nobody watches fails the entries a server refuses without a login.
    std::optional<TLoginAnswer> AskLogin(const std::string& server) override {
        if (!PersonAtTheWindow) return std::nullopt;
        return FFront.AskPersonForLogin(server);
    }

private:
    TBatchFront& FFront;
};

TBatchRun::TBatchRun(TBatchFront& front, TCommandLine options, bool windowShown)
    : FFront(front), FSession(front.Session()), FOptions(std::move(options)),
      FWindowShown(windowShown), FProgress(isatty(STDERR_FILENO) == 1),
      FDialogs(std::make_unique<TBatchDialogs>(front)) {
    FDialogs->PersonAtTheWindow = FWindowShown;
}

TBatchRun::~TBatchRun() {
    SetDialogs(nullptr);
    if (FWatching) FSession.Unwatch(this);
    WatchSignals(nullptr);
}

void TBatchRun::Start() {
    WatchSignals([this](int signal) { Signalled(signal); });
    // From the start: the page download of a scan tells what its cookies files held.
    FSession.Watch(this);
    FWatching = true;
    if (FOptions.ActsOnWindow()) SetDialogs(FDialogs.get());
    QTimer::singleShot(0, this, [this] { Apply(); });
}

template <class Action> bool TBatchRun::Step(const std::string& option, Action&& action) {
    FDialogs->Errors.clear();
    std::string error;
    try {
        std::forward<Action>(action)();
    } catch (const std::exception& exception) {
        error = exception.what();
    }
    if (FSignal != 0) {
        Finish(128 + FSignal);
        return false;
    }
    if (error.empty() && !FDialogs->Errors.empty()) error = FDialogs->Errors.front();
    if (error.empty()) return true;
    PrintError(option + ": " + error);
    Finish(UsageErrorStatus);
    return false;
}

core::TRunSettings TBatchRun::Settings(bool all) const {
    core::TRunSettings settings = FFront.BaseSettings();
    if (FOptions.Dest) settings.DestinationFolder = *FOptions.Dest;
    if (FOptions.CaFile) settings.CaFile = *FOptions.CaFile;
    if (FOptions.Proxy) settings.Proxy = *FOptions.Proxy;
    // The page download of a scan goes to the site as the files do.
    if (FOptions.LoadCookies) settings.CookiesFile = *FOptions.LoadCookies;
    if (FOptions.SaveCookies) settings.SaveCookiesFile = *FOptions.SaveCookies;
    if (FOptions.Referer) settings.Referer = *FOptions.Referer;
    if (FOptions.UserAgent) settings.UserAgent = *FOptions.UserAgent;
    if (!FOptions.Headers.empty()) settings.Headers = FOptions.Headers;
    if (FOptions.NetrcFile) settings.NetrcFile = *FOptions.NetrcFile;
    // The reasons of a run that prints its lines point to the options, not to the window's
    // pages; a window left to a person keeps its own words.
    if (!FWindowShown) settings.FrontEnd = core::TFrontEnd::CommandLine;
    if (!all) return settings;
    if (FOptions.NoSkipExisting) settings.SkipExisting = false;
    if (FOptions.AutoRefresh) settings.AutoRefresh = true;
    if (FOptions.TimeOutSeconds) settings.TimeOutSeconds = *FOptions.TimeOutSeconds;
    if (FOptions.Retries) settings.Retries = *FOptions.Retries;
    if (FOptions.Parallel) settings.Slots = *FOptions.Parallel;
    if (FOptions.PerHost) settings.PerHost = *FOptions.PerHost;
    if (FOptions.WaitMs) settings.WaitMs = *FOptions.WaitMs;
    if (FOptions.RandomWait) settings.RandomWait = true;
    if (FOptions.Newer) settings.Newer = true;
    if (FOptions.ChecksumsFile) settings.ChecksumsFile = *FOptions.ChecksumsFile;
    if (FOptions.LimitRate) settings.RateLimit = core::ParseRate(*FOptions.LimitRate).value_or(0);
    if (FOptions.ContentDisposition) settings.ServerNames = true;
    if (FOptions.Http11) settings.Http2 = false;
    if (FOptions.Streams) settings.StreamsPerConnection = *FOptions.Streams;
    if (FOptions.Split) settings.ConnectionsPerFile = *FOptions.Split;
    if (FOptions.MinSplitSize) settings.MinSplitSize = *FOptions.MinSplitSize;
    return settings;
}

void TBatchRun::Apply() {
    if (FState != TState::Waiting) return;
    FState = TState::Applying;
    // Before the page scan, whose page download goes through them too.
    if (!Step("--dest", [this] { FFront.TakeSettings(Settings(false)); })) return;
    for (const std::string& queue : FOptions.Queues) {
        // Read as "&Load" reads, but appended: the dialog's replace would lose earlier files.
        if (!Step("--queue " + queue, [this, &queue] {
                FFront.Append(core::ParseQueueFile(queue == StandardInputName
                                                       ? ReadStandardInput()
                                                       : platform::ReadFileBytes(queue)));
            })) {
            return;
        }
    }
    if (!FOptions.Addresses.empty() &&
        !Step("arguments", [this] { FFront.Append(ArgumentAddresses(FOptions)); })) {
        return;
    }
    if (FOptions.Sequence && !Step("--sequence", [this] { AppendSequence(); })) return;
    if (FOptions.Scan) {
        // The page download goes on while the event loop runs; the rest follows once it is over.
        Step("--scan", [this] { StartScan(); });
        return;
    }
    ApplyOptionsAndDownload();
}

void TBatchRun::ApplyOptionsAndDownload() {
    if (!Step("options", [this] { FFront.TakeSettings(Settings(true)); })) return;
    if (FOptions.Download) {
        StartDownload();
        return;
    }
    FState = TState::Idle;
    FSession.Unwatch(this);
    FWatching = false;
    // From here on a person answers the window's questions.
    if (FWindowShown) SetDialogs(nullptr);
}

void TBatchRun::AppendSequence() {
    const TSequenceOption& sequence = *FOptions.Sequence;
    // Build does nothing at all for an empty address, which would pass for success.
    if (sequence.Address.empty()) throw std::runtime_error("the address is empty");
    core::TSequencePattern pattern;
    pattern.Address = sequence.Address;
    pattern.FileName = sequence.FileName;
    pattern.First = sequence.First;
    pattern.Last = sequence.Last;
    pattern.Extension = sequence.Extension;
    pattern.LeadingZeros = FOptions.Digits.has_value();
    if (FOptions.Digits) pattern.DigitCount = *FOptions.Digits;
    if (const auto problem = core::BuildProblem(pattern))
        throw std::runtime_error(problem->Message);
    if (core::PreviewLines(pattern).empty()) throw std::runtime_error("No files!");
    pattern.Address = core::WithTrailingSlash(pattern.Address);
    FFront.Append(core::SequenceURLs(pattern));
}

void TBatchRun::StartScan() {
    const TScanOption& scan = *FOptions.Scan;
    core::TScanOptions options = FFront.BaseScanOptions();
    if (scan.StartingStr) options.StartingStr = *scan.StartingStr;
    if (scan.EndingStr) options.EndingStr = *scan.EndingStr;
    if (scan.Filter) options.Filter = *scan.Filter;
    const core::TPageScanOptions page =
        core::PageScanOptions(scan.PageAddress, false, options, false);
    // A page that did not come whole is no page to scan.
    if (platform::FileExists(core::PageFileName)) platform::DeleteFile(core::PageFileName);
    FState = TState::Scanning;
    const bool started =
        !page.Pages.empty() &&
        FSession.FetchPage(
            page.Pages.front(), core::PageFileName, [this, page](const core::TPageFetch& fetch) {
                // Outside the session's report of the end, still on the stack.
                QTimer::singleShot(0, this, [this, page, fetch] {
                    if (FState != TState::Scanning) return;
                    FState = TState::Applying;
                    const bool scanned = Step("--scan", [&] {
                        // An error page, or a page that could not be had at
                        // all, ends the run.
                        if (!fetch.Ok) {
                            if (platform::FileExists(core::PageFileName))
                                platform::DeleteFile(core::PageFileName);
                            throw std::runtime_error(fetch.Failure);
                        }
                        std::vector<std::string> names = core::ScanIntoList(page, {});
                        if (names.empty())
                            throw std::runtime_error("No files found - Scan page first!");
                        std::string base = core::PageBaseAddress(page, fetch).value_or("");
                        if (FOptions.Scan->Base) base = *FOptions.Scan->Base;
                        if (base.size() < 9) throw std::runtime_error("Specify a base address!");
                        // Asked for as a browser would, from the page they were found on.
                        const std::string foundOn = fetch.RedirectedFrom.empty()
                                                        ? page.Pages.front()
                                                        : fetch.RedirectedFrom;
                        FFront.Append(core::EntriesUnder(base, std::move(names)), foundOn);
                    });
                    if (scanned) ApplyOptionsAndDownload();
                });
            });
    if (!started) throw std::runtime_error("the page cannot be downloaded now");
}

void TBatchRun::StartDownload() {
    FState = TState::Running;
    if (!FWatching) FSession.Watch(this);
    FWatching = true;
    FDialogs->OnErrorDuringRun = [this](const std::string& text) { ErrorDuringRun(text); };
    FClock.start();
    try {
        FFront.StartRun();
    } catch (const std::exception& error) {
        ErrorDuringRun(error.what());
    }
    FQueued = FSession.Queued();
    if (FProgress) {
        std::string text = "quillbatch: " + std::to_string(FQueued) + " files to download";
        const int skipped = FSession.Tally().Skipped;
        if (skipped > 0) text += ", " + std::to_string(skipped) + " already there";
        Print(stderr, text + "\n");
    }
    if (FSession.RunIsOver()) RunOver();
}

void TBatchRun::EntryFinished(const core::TEntryOutcome& outcome, bool) {
    // Skipped and aborted entries are only counted; an unchanged one asked the server too.
    const bool ranToItsEnd = outcome.State == core::TEntryState::Done ||
                             outcome.State == core::TEntryState::Failed ||
                             outcome.State == core::TEntryState::Unchanged;
    if (!ranToItsEnd) return;
    const bool ok = outcome.Ok();
    // The file that the server had no newer copy of is there: it is told as an arrival is,
    // and --quiet, which keeps to the failures, leaves it out as well.
    const bool unchanged = outcome.State == core::TEntryState::Unchanged;
    const bool quietOk = (ok || unchanged) && FOptions.Quiet;
    if (FOptions.Quit && !quietOk) {
        const std::string url = Printable(RedactedAddress(outcome.URL));
        if (unchanged) {
            Print(stdout, "unchanged " + url + " (" + Printable(outcome.TargetPath) + ")\n");
        } else {
            Print(stdout, ok ? "ok " + url + " -> " + Printable(outcome.TargetPath) + " (" +
                                   std::to_string(outcome.Bytes) + " bytes" + ResumedText(outcome) +
                                   CheckedText(outcome) + ")\n"
                             : "failed " + url + ": " + Printable(outcome.Reason) +
                                   TriesText(outcome.Tries) + "\n");
        }
    }
    // The terminal's lines count the files that arrived or failed; one that was there already
    // is in the totals at the end.
    if (unchanged) return;
    if (FProgress && !quietOk) {
        const std::string name = Printable(core::FileNameFromURL(outcome.URL));
        const core::TRunTally& tally = FSession.Tally();
        // Appended piece by piece: g++ 12 mistakes "literal" + temporary for an overlapping
        // copy in release builds and warns.
        std::string line(1, '[');
        line += std::to_string(tally.Done + tally.Failed);
        line += '/';
        line += std::to_string(FQueued);
        line += ok ? "] ok " : "] failed ";
        line += name;
        if (ok) {
            line += " (";
            line += core::SizeText(outcome.Bytes);
            line += ')';
        } else {
            line += ": ";
            line += Printable(outcome.Reason);
            line += TriesText(outcome.Tries);
        }
        line += '\n';
        Print(stderr, line);
    }
}

void TBatchRun::ServerSlowed(const std::string& text) {
    // Among the lines of the entries, which a window left open shows in its own way.
    if (FOptions.Quit) Print(stdout, Printable(text) + "\n");
}

void TBatchRun::Notice(const std::string& text) {
    ServerSlowed(text);
}

void TBatchRun::Note(const std::string& text, bool failure) {
    if (failure && FState == TState::Running) {
        ErrorDuringRun(text);
    } else {
        PrintError(text);
    }
}

void TBatchRun::ErrorDuringRun(const std::string& text) {
    // Nothing in a run should show a message; if something does, the run did not go as
    // asked, and the exit status says so.
    ++FErrorsDuringRun;
    PrintError(text);
}

void TBatchRun::RunOver() {
    if (FState != TState::Running) return;
    FState = TState::Ending;
    // Outside the session's report of the end, which is still on the stack.
    QTimer::singleShot(0, this, [this] { EndRun(); });
}

void TBatchRun::EndRun() {
    if (FState != TState::Ending) return;
    FState = TState::Idle;
    FSession.Unwatch(this);
    FWatching = false;
    const double seconds = static_cast<double>(FClock.elapsed()) / 1000;
    core::TRunTally tally = FSession.Tally();
    tally.Failed += FErrorsDuringRun;
    const std::string counts = core::CountsText(tally, FOptions.Newer || tally.Unchanged > 0);
    if (FProgress) {
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
        Print(stderr, "quillbatch: " + counts + "; " + core::SizeText(tally.Bytes) + " in " +
                          elapsed + "\n");
    }
    if (FOptions.Summary) {
        // Exact figures for a script to read, where the terminal line rounds for a person.
        char figures[64];
        std::snprintf(figures, sizeof figures, ", %lld bytes in %.2f s\n",
                      static_cast<long long>(tally.Bytes), seconds);
        Print(stdout, counts + figures);
    }
    if (FSignal != 0) {
        Finish(128 + FSignal);
    } else if (FOptions.Quit) {
        Finish(tally.Failed > 0 ? 1 : 0);
    } else if (FWindowShown) {
        SetDialogs(nullptr);
    }
}

void TBatchRun::Signalled(int signal) {
    if (FState == TState::Finished || FSignal != 0) return;
    FSignal = signal;
    StopWatchingSignals();
    switch (FState) {
    case TState::Scanning:
        // The abort ends the page download, and the step that waits for it ends the program.
        FFront.Abort();
        break;
    case TState::Running:
        // The abort stops the transfers, whose .part files stay for the next run to resume;
        // the program ends once the session reports that its transfers have stopped.
        FFront.Abort();
        if (FSession.RunIsOver()) RunOver();
        break;
    default:
        Finish(128 + signal);
        break;
    }
}

int TBatchRun::ExitStatus(int loopStatus) const {
    if (FState == TState::Finished || !FOptions.Quit) return loopStatus;
    return 1;
}

void TBatchRun::Finish(int status) {
    if (FState == TState::Finished) return;
    FState = TState::Finished;
    if (FWatching) FSession.Unwatch(this);
    FWatching = false;
    QCoreApplication::exit(status);
}

} // namespace app
