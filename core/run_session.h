// A run session: what the window and the command line both drive. Settings and entries (each
// with an id of its own) go in; which slot took which entry, the progress lines, every entry's
// outcome, the run's tally and its end come out, all on the owner's thread.
//
// The session owns the download scheduler and, through it, each slot's transfer (the HTTP
// client's by default) and the page download of the first slot. It knows no window: the
// window shows what it tells, and the command line prints it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/connection_settings.h"
#include "core/download_scheduler.h"
#include "core/entry_request.h"
#include "core/page_scan.h"
#include "core/run_settings.h"
#include "core/run_summary.h"

namespace core {

// What became of a page download.
struct TPageFetch {
    bool Ok = false;                   // the page came whole with a success status
    std::string Failure = "no answer"; // why not, otherwise
    // Where the page came from when redirects led elsewhere, credentials and all; empty when
    // it came from the address asked for.
    std::string RedirectedFrom;
};

// The base address of the names found on the first page: the folder the page came from, which
// is another one when the server redirected (a folder asked for without its final "/", for one).
std::optional<std::string> PageBaseAddress(const TPageScanOptions& options,
                                           const TPageFetch& fetch);

// What a front end hears of a session, on the owner's thread; each does nothing unless the
// watcher wants it. A watcher may close the session from any of them.
class TRunWatcher {
public:
    virtual ~TRunWatcher() = default;
    // The slot's thread has made its transfer, which lives until the session closes.
    virtual void SlotReady(int /*slot*/, TTransfer& /*transfer*/) {}
    // The slot was given an entry (or the page download, whose id is 0).
    virtual void SlotStarted(int /*slot*/, TEntryId /*id*/, const std::string& /*url*/) {}
    virtual void Progress(int /*slot*/, const TProgressLine& /*line*/) {}
    virtual void SlotReset(int /*slot*/) {}
    // Each entry of the run that came to an end, those skipped and aborted included; the
    // tally has counted it. `partialKept`: an aborted entry left what it had received for a
    // resume.
    virtual void EntryFinished(const TEntryOutcome& /*outcome*/, bool /*partialKept*/) {}
    // An entry that Pause stopped has left the run (at once where it waited, once its transfer
    // has stopped otherwise); the tally no longer counts it. `partialKept` as for an aborted
    // entry.
    virtual void EntryPaused(const TEntryOutcome& /*outcome*/, bool /*partialKept*/) {}
    // The figures of an entry in flight (whole file), as often as a slot's line at most.
    virtual void EntryProgress(TEntryId /*id*/, int64_t /*bytesExpected*/,
                               int64_t /*bytesReceived*/) {}
    // Every entry has been given to a slot; the last transfers may still run.
    virtual void DispatchingEnded() {}
    // The run is over: its last transfer has told its end.
    virtual void RunOver() {}
    // The work queue: an entry joined it, a slot took it (or it was withdrawn), the abort
    // emptied it; with auto refresh, the whole queue after each finished entry.
    virtual void Queued(TEntryId /*id*/, const std::string& /*url*/) {}
    virtual void Taken(TEntryId /*id*/) {}
    virtual void QueueCleared() {}
    virtual void QueueRefreshed(const std::vector<TRunEntry>& /*queue*/) {}
    // Something the user should know that stops nothing (a line of a cookies file that holds
    // no cookie), or, with `failure`, a part of the run that failed outside any entry (the
    // cookies could not be saved).
    virtual void Note(const std::string& /*text*/, bool /*failure*/) {}
    // A line of the run for the user: a server that is slowed down for the rest of it.
    virtual void ServerSlowed(const std::string& /*text*/) {}
    // What the run tells once, beside its entries: a server that gives no further connections.
    virtual void Notice(const std::string& /*text*/) {}
};

class TRunSession {
public:
    using TPost = TDownloadScheduler::TPost;
    using TTransferFactory = TDownloadScheduler::TTransferFactory;

    // `post` runs work on the owner's thread, as the scheduler's does. Without `factory`, each
    // slot's transfer is the HTTP client's, with its header file "TempN.txt" (N the slot's
    // number) in the working folder.
    TRunSession(TRunSettings settings, TPost post, TTransferFactory factory = {});
    ~TRunSession();
    TRunSession(const TRunSession&) = delete;
    TRunSession& operator=(const TRunSession&) = delete;

    // --- The settings ---
    const TRunSettings& Settings() const { return FSettings; }
    // Holds for every transfer from its next start on (the time-out, the proxy, the options of
    // the file), for the speed limit at once, and for the number of slots from the next run on.
    void ApplySettings(const TRunSettings& settings);

    // --- The run ---
    // Reads what a run takes as it begins (the checksum list, which a nightly job may have
    // written anew since the last run, the logins file, and the cookies files, each again only
    // once it has changed); returns why the run cannot begin, "" when it can. The lines of a
    // cookies file that hold no cookie are told as notes, and its other lines are used.
    // `ofSites` tells whether the reason lies in the logins or cookies files.
    std::string Prepare(bool* ofSites = nullptr);
    // Begins a run of the entries, in order, with what Prepare read: each is queued, or told
    // skipped where its file is there and skipping is on.
    void Start(std::vector<TRunEntry> entries);
    // Entries added while the run goes on join it, and go to a free slot at once; after the
    // abort, they wait for the next run.
    void Join(std::vector<TRunEntry> entries);
    // Takes an entry that no transfer has started out of the run; false when it has started
    // or is no entry of the run.
    bool Withdraw(TEntryId id);
    // Stops one entry of the run and takes it out of it, told as EntryPaused; what it
    // received stays for a resume, and Join brings it back. False when it is no entry of the
    // run, or its end is on its way already.
    bool Pause(TEntryId id);
    // The front end's tick: gives out the queue, or ends the dispatching once it is empty.
    void Tick();
    // Stops every transfer and empties the queue; what they received stays for a resume. The
    // run ends once the stopped transfers have told their ends.
    void Abort();
    // Stops everything for good and tells nothing any more, as closing the window does.
    void Close();

    // From Start until OnRunOver.
    bool RunGoing() const { return FRunGoing; }
    // Every entry has been given out and every slot has told how its last entry ended.
    bool RunIsOver() const;
    // What the run came to so far, or the last run at its end.
    const TRunTally& Tally() const { return FTally; }
    // The last run's account goes with the queue it counted (not while a run goes on).
    void ForgetTally() {
        if (!FRunGoing) FTally = {};
    }
    // The entries of the run that were queued (those skipped at once were not).
    int Queued() const { return FQueued; }
    // The Referer of its own of an address of the run; "" for none.
    std::string RefererOf(const std::string& url) const { return FReferers->Find(url); }
    // The entries still waiting for a slot: the work queue.
    std::vector<TRunEntry> WorkQueue() const;
    size_t Pending() const;
    int SlotCount() const;
    // The slot holds an entry or a job, or its stopped transfer is still ending.
    bool SlotBusy(int slot) const;
    // The id of the entry the slot fetches now; 0 for none.
    TEntryId SlotEntry(int slot) const;
    bool TransfersIdle() const;

    // --- The page download ---
    // Fetches the page at `url` into `file` with the first slot's transfer; the abort stops
    // it, its progress shows on the first progress line, and `done` follows on this thread.
    // False, without starting anything, while that slot is busy.
    bool FetchPage(const std::string& url, const std::string& file,
                   std::function<void(const TPageFetch&)> done);

    // --- The cookies and the logins ---
    // The run's cookies: those of the cookies files and those the servers set. They live as
    // long as the session, and the settings' SaveCookiesFile gets them at the end of a run.
    const std::shared_ptr<TCookieJar>& Cookies() const { return FCookies; }
    // Who asks the user for a login when a server refuses an entry for want of one (status
    // 401): called on the owner's thread, outside the report of any entry, at most once per
    // server and run, and answered with AnswerLogin, at once or later. Meanwhile the server's
    // entries wait, and the run does not end. Unset: such an entry fails at once.
    using TLoginQuestion = std::function<void(const std::string& server)>;
    void AskForLogins(TLoginQuestion ask) { FAskLogin = std::move(ask); }
    // The login for the server ("host:port"), kept for this run only; the entries that waited
    // for it are fetched again with it. Without one they fail as they did.
    void AnswerLogin(const std::string& server, std::optional<TLogin> login);

    // --- Who hears what it tells ---
    // The watcher hears everything the session tells from now on, after those watching
    // already; it must stop watching before it goes.
    void Watch(TRunWatcher* watcher);
    void Unwatch(TRunWatcher* watcher);

private:
    void ConnectScheduler();
    // Tells every watcher, in order; stops when one of them has closed the session.
    template <class Call> void Tell(Call&& call);
    // What the transfers read of the settings, with the checksum list read at the run's start.
    TConnectionSettings ConnectionSettings() const;
    void EntryFinished(const TEntryOutcome& outcome);
    // The entry's end goes into the tally and to the watchers.
    void Report(const TEntryOutcome& outcome);
    // Keeps a 401 back while its server is asked for a login; true when kept.
    bool HoldForLogin(const TEntryOutcome& outcome);
    // Reports what waits for logins as it ended.
    void ReleaseHeldEntries();
    void RunOver();
    void Enqueue(const TRunEntry& entry);
    // The entries with their own Referers.
    std::vector<TRunEntry> WithReferers(std::vector<TRunEntry> entries) const;
    // The logins file and the cookies files, read for the requests to come.
    std::string PrepareRequests();
    // Reads a cookies file into the jar when it is new or has changed since; a site's gives
    // only the cookies of that site. Returns why it cannot be read, "" when it could.
    std::string LoadCookies(const std::string& file, const std::string& site);
    void SaveCookies();
    void TellNote(const std::string& text, bool failure);

    TRunSettings FSettings;
    const TPost FPost;
    // The connection fields as every slot's transfer reads them.
    const std::shared_ptr<TSharedConnectionSettings> FConnection;
    std::shared_ptr<const TChecksumList> FChecksums; // as the last run began
    std::unique_ptr<TDownloadScheduler> FScheduler;
    bool FRunGoing = false;
    TRunTally FTally;
    int FQueued = 0;
    std::set<TEntryId> FPausing; // entries Pause stopped whose ends have not come yet
    std::vector<TRunWatcher*> FWatchers;
    const std::shared_ptr<TCookieJar> FCookies = std::make_shared<TCookieJar>();
    // The cookies files as they were when they were read: their time (ns) and size.
    std::map<std::string, std::pair<int64_t, int64_t>> FCookieFilesRead;
    std::shared_ptr<const TNetrc> FNetrc; // as the last run began
    const std::shared_ptr<TEntryReferers> FReferers = std::make_shared<TEntryReferers>();
    const std::shared_ptr<TRunLogins> FLogins = std::make_shared<TRunLogins>();
    TLoginQuestion FAskLogin;
    std::set<std::string> FLoginsAsked;   // in this run
    std::set<TEntryId> FRetriedWithLogin; // the entries fetched again with a typed login
    std::map<std::string, std::vector<TEntryOutcome>> FHeldForLogin; // by server, while asked
    // The scheduler's run ended while entries waited for a login: the session's ends once
    // they have been answered.
    bool FRunOverWaits = false;
    // Lives as long as the session: a watcher that closes it ends the telling.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// The working folder as the program found it, where the files go when no folder is chosen.
std::string WorkingFolder();

} // namespace core
