// The window's run of the visible queue, over the run session: "&Download" (Button3Click),
// the 400 ms tick (Timer1Timer) and Abort (BitBtn1Click) hand it to the session, and what the
// session tells marks the queue's entries, fills the status area and sums the run up. With
// "Auto refresh download queue" the entries that failed or were aborted stay at the top of the
// queue, so that Download tries them again.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/window/page_host.h"
#include "app/window/throttle.h"
#include "core/run_progress.h"
#include "core/run_session.h"
#include "http/http_client.h"

class QWidget;
class TForm1;

namespace app {

class TConfigurationPage;
class TDownloadQueuePage;
class TRunNotifier;
class TTaskbarProgress;

// Shows a run of the sample queue for the pictures of the window (screenshots.cpp).
void ShowSampleRun(TForm1& form, bool finished);

// DownloadQueue1, the work queue: the entries of the run that no slot has taken yet, as the
// session holds them. It is never shown.
class TWorkQueue {
public:
    explicit TWorkQueue(const TPageHost& host) : FHost(host) {}
    std::vector<core::TRunEntry> Entries() const {
        const core::TRunSession* session = FHost.Session();
        return session ? session->WorkQueue() : std::vector<core::TRunEntry>{};
    }
    std::vector<std::string> Items() const {
        std::vector<std::string> items;
        for (const core::TRunEntry& entry : Entries()) items.push_back(entry.URL);
        return items;
    }
    int Count() const {
        const core::TRunSession* session = FHost.Session();
        return session ? static_cast<int>(session->Pending()) : 0;
    }

private:
    const TPageHost& FHost;
};

class TDownloadRun : public QObject {
    Q_OBJECT
    // The pictures of a run show it the way the run's own handlers draw it.
    friend void ShowSampleRun(TForm1& form, bool finished);

public:
    TDownloadRun(QWidget* window, TPageHost& host, TDownloadQueuePage& queue,
                 TConfigurationPage& configuration);
    ~TDownloadRun() override;
    // The window's side of the session: what it tells goes to the run's own handlers.
    void Watch(core::TRunSession& session);
    // The session has closed: its timer stops, and its clients are gone.
    void SessionClosed();

    // "&Download" checks the destination folder (DownloadClick) before the run starts
    // (Button3Click). A run of some rows of the visible queue ("Try again") fetches and counts
    // those alone; the other entries keep their marks.
    void DownloadClick(QObject* Sender);
    void Button3Click(QObject* Sender, const std::optional<std::vector<int>>& rows = std::nullopt);
    void BitBtn1Click(QObject* Sender);
    void Timer1Timer(QObject* Sender);

    // What the run started by "&Download" came to so far, or the last run at its end.
    const core::TRunTally& RunTally() const {
        return FSampleTally ? *FSampleTally : FHost.Session()->Tally();
    }
    // A run is over when every entry of the work queue has been given out and every slot has
    // told how its last entry ended.
    bool RunIsOver() const;
    // No slot holds an entry or a job, and no stopped transfer is still ending.
    bool TransfersIdle() const;
    // Called on the GUI thread once when a run started by "&Download" is over.
    std::function<void()> OnRunOver;
    // Closing during a run asks first; false keeps the window open.
    bool CloseAllowed();
    static std::string FileNameFromURL(const std::string& URL);

    // The "Files at a time" field's value goes to the scheduler and the progress lines.
    void ApplySlotCount();
    // The rows of the visible queue from `first` on were just added: during a run they join
    // it; after the abort, they wait for the next one.
    void Added(int first);
    // Rows (ascending) of entries that no transfer has started yet, whose entries are taken out
    // of the run; the rest of `rows` is left alone.
    std::vector<int> WithdrawFromRun(const std::vector<int>& rows);
    // The row's entry waits in the run's queue: no transfer has started it.
    bool WaitsInRun(int row) const;
    // Fetches the rows (failed or aborted entries) again.
    void TryAgain(const std::vector<int>& rows);
    // Stops one entry of the run, keeping what it received; false when it is no entry of the
    // run that can still stop.
    bool Pause(core::TEntryId id);
    // The paused rows are fetched again: in the run that goes on, or in a run of their own.
    void Resume(const std::vector<int>& rows);
    // The line below the queue, the window's title and the taskbar tell the run as a whole.
    void ShowRunFigures();
    // The counter and the summary of the last run go with the queue they counted.
    void ForgetRun();
    // Label8: the run's entries that are there (done or skipped) of all its entries, or the
    // visible queue's size with auto refresh.
    void ShowDownloadCount();
    // The end of an entry sets Label8 at most every LineIntervalMs, later when it comes
    // sooner: sizing the label anew was a large part of the GUI thread's work for a small file.
    void ShowDownloadCountSoon();

    QTimer* Timer1;
    // The first two slots' clients, once their threads have made them (null before, and once
    // the slots have closed); HttpClient1 also fetches the Page Scanner's pages.
    THttpClient* HttpClient1 = nullptr;
    THttpClient* HttpClient2 = nullptr;
    const TWorkQueue DownloadQueue1;

private:
    class TSessionView;
    // The slot was given an entry or a job: its line names it, and the entry's row is marked
    // running and kept in view.
    void SlotStarted(int slot, core::TEntryId id, const std::string& url);
    void ShowEntryInView();
    // The rows of the visible queue from `first` on, just added, join the run.
    void JoinRun(int first);
    void JoinRun(std::vector<core::TRunEntry> entries);
    void NumberForRun(const std::vector<core::TRunEntry>& entries);
    // A run of the given rows begins: the counts start at zero and the rows' marks go.
    void BeginRunTally(const std::vector<int>& rows);
    void EntryFinished(const core::TEntryOutcome& outcome, bool partialKept);
    void EntryPaused(const core::TEntryOutcome& outcome, bool partialKept);
    void EntryProgress(core::TEntryId id, int64_t expected, int64_t received);
    // Marks the entry's row in the visible queue; with auto refresh keeps a failed, aborted
    // or paused entry there for another try.
    void MarkEntry(const core::TEntryOutcome& outcome, bool partialKept, bool paused = false);
    void RefreshQueue(const std::vector<core::TRunEntry>& queue);
    void RunOver();
    // A line of the run for the user: it shows on the status line now, and the run's summary
    // tells of it once the run is over.
    void Note(const std::string& text);
    bool AutoRefresh() const;
    // A server wants a login: the question, and its answer to the session.
    void AskLogin(const std::string& server);
    // What the session tells beside the entries (a cookies file's bad lines) on the status line.
    void ShowSessionNote(const std::string& text);
    std::string SessionNotesText() const;

    QWidget* FWindow;
    TPageHost& FHost;
    TDownloadQueuePage& FQueue;
    TConfigurationPage& FConfiguration;
    std::unique_ptr<TSessionView> FSessionView;
    // A desktop notification at the end of a run that nobody watched.
    TRunNotifier* FRunNotifier;
    TTaskbarProgress* FTaskbar;
    // The run as a whole, for the line below the queue, the title and the taskbar.
    core::TRunProgress FFigures;
    core::TEntryId FEntryToShow = 0; // the entry that started last, kept in view
    // The place of each of the run's entries in the visible queue as the run found it, and of
    // those added since after them: the order in which failed entries are kept at the top.
    std::unordered_map<core::TEntryId, int> FRunOrder;
    // With auto refresh: the failed and aborted entries kept at the top of the visible queue,
    // in the order of the run's queue, so that they can be tried again.
    struct TKeptEntry {
        core::TEntryOutcome Outcome;
        bool PartialKept = false;
        bool Paused = false;
        int Order = 0;       // in the run, see FRunOrder
        std::string Referer; // the entry's own, for the next try
    };
    std::vector<TKeptEntry> FKeptEntries;
    bool FQueueRefreshed = false;       // auto refresh has rewritten the visible queue in this run
    std::vector<std::string> FRunNotes; // what the run told the user, in order
    // The account of the sample run that the pictures of the window show.
    std::optional<core::TRunTally> FSampleTally;
    TThrottle FCountThrottle;
    std::vector<std::string> FSessionNotes; // since the last Download
    std::string FSessionNote;
};

} // namespace app
