// A run ordered on the command line: the options build the queue in a fixed order (queue
// files, addresses, the numbered series, the page scan), set the run's settings and start it,
// and the session's report of every finished entry becomes a line on standard output.
#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line/batch_front.h"
#include "app/command_line/command_line.h"

namespace app {

class TBatchDialogs;

class TBatchRun : public QObject, private core::TRunWatcher {
public:
    // `windowShown`: a person can see the window and answer its message boxes once the
    // options have been applied (no --quit, not headless).
    TBatchRun(TBatchFront& front, TCommandLine options, bool windowShown);
    ~TBatchRun() override;

    // Applies the options as soon as the event loop runs; the loop ends with the exit status
    // when the run is over (--quit), when an option cannot be carried out, or on a signal.
    void Start();
    // The program's exit status once the event loop has ended with `loopStatus`: a run that
    // the command line ordered and that did not come to its end (the window was closed) is
    // not reported as a success.
    int ExitStatus(int loopStatus) const;

private:
    enum class TState { Waiting, Applying, Scanning, Running, Ending, Idle, Finished };

    void Apply();
    // Runs one option's work; false after an error message or an exception, which has then
    // been printed and has ended the program with the usage error status.
    template <class Action> bool Step(const std::string& option, Action&& action);
    // The addresses given as arguments, each pattern expanded unless --no-glob.
    void AppendSequence();
    // The page scan: the page download starts, and ScanOver builds the queue once it is over.
    void StartScan();
    void ScanOver(const core::TPageFetch& fetch);
    // The options read when the run begins, then the download when asked for.
    void ApplyOptionsAndDownload();
    void StartDownload();
    // The settings as the options make them, over the front's.
    core::TRunSettings Settings(bool all) const;

    void EntryFinished(const core::TEntryOutcome& outcome, bool partialKept) override;
    void RunOver() override;
    void ServerSlowed(const std::string& text) override;
    void Note(const std::string& text, bool failure) override;
    void EndRun();
    void ErrorDuringRun(const std::string& text);
    void Signalled(int signal);
    void Finish(int status);

    TBatchFront& FFront;
    core::TRunSession& FSession;
    const TCommandLine FOptions;
    const bool FWindowShown;
    const bool FProgress; // standard error is a terminal
    std::unique_ptr<TBatchDialogs> FDialogs;
    TState FState = TState::Waiting;
    int FSignal = 0;
    bool FWatching = false;

    // The run's figures, for the exit status and the progress lines.
    int FQueued = 0;          // the entries that went to the work queue
    int FErrorsDuringRun = 0; // messages shown during the run count as failures
    QElapsedTimer FClock;
};

} // namespace app
