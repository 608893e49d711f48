// The download scheduler: the one work queue, the transfer slots and the rules that give the
// queue's entries to the slots, apart from any window.
//
// The scheduler lives on one thread, its owner (the GUI thread in the program): every method
// and every callback runs there. Each slot has a thread of its own for as long as the scheduler
// lives: it makes the slot's transfer, so that everything the transfer makes belongs to that
// thread, and runs the entries the owner hands it one after the other. What a slot's thread
// has to say comes back to the owner through the Post function, so the owner never waits for a
// slot, and a slot never calls into the owner's objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/progress_line.h"
#include "core/run_settings.h"
#include "platform/outcome.h"

namespace core {

// What became of one entry of the work queue: the same record from the HTTP client up, so
// that the window and the command line see what each layer added.
using platform::TEntryId;
using platform::TEntryOutcome;
using platform::TEntryState;
using platform::TFailureKind;

// One entry of a run as it goes in: its id and its address.
struct TRunEntry {
    TRunEntry() = default;
    TRunEntry(TEntryId id, std::string url, std::string refusal = {}, std::string referer = {})
        : Id(id), URL(std::move(url)), Refusal(std::move(refusal)), Referer(std::move(referer)) {}

    TEntryId Id = 0;
    std::string URL;
    // Why the entry is not to be fetched at all; a run tells it failed with this reason.
    std::string Refusal;
    // The Referer of its own, such as the page it was found on; empty for none.
    std::string Referer;

    bool operator==(const TRunEntry&) const = default;
};

// An id that no entry of this process has had yet; callable from any thread.
TEntryId NewEntryId();

// The wait before try `retry` + 1 of a failed entry (the first retry is 1): 1 s, then twice as
// long each time, or the server's Retry-After; never longer than a minute.
int RetryDelayMs(int retry, int retryAfterSeconds);

// What a slot gives its transfer while the transfer carries several entries of one server at
// once on its connection (HTTP/2's streams): more entries as the owner hands them, and the way
// back for each one's progress and end. Only the slot's thread calls it.
class TStreamHost {
public:
    struct TEntry {
        TEntryId Id = 0;
        std::string URL;
        std::string TargetPath;
    };
    virtual ~TStreamHost() = default;
    // The entry Run went on with, which the transfer carries from the start.
    virtual TEntry First() const = 0;
    // The connection carries up to `streams` entries at once from now on, so the owner hands
    // the slot that many of its server's.
    virtual void CanCarry(int streams) = 0;
    // The next entry the slot has for this server, if one waits now (a transient failure back
    // for another try among them, once its wait is over); it is the transfer's until Ended.
    virtual std::optional<TEntry> Take() = 0;
    // How a taken entry ended (the one the transfer carried on from Run too).
    virtual void Ended(TEntryId id, TEntryOutcome outcome) = 0;
    // The figures of a taken entry's file as its pieces arrive; false asks the transfer to stop
    // that entry (it has been aborted).
    virtual bool Progress(TEntryId id, int64_t bytesExpected, int64_t bytesReceived) = 0;
    // Milliseconds until an entry waiting for another try is due; -1 when none waits.
    virtual int NextTryMs() const = 0;
    // The slot has nothing more for the connection: another server's entry or a job waits,
    // the run has ended, or the slot closes. Until then, a carrier with nothing in flight waits
    // for what the owner may still hand it.
    virtual bool Done() const = 0;
};

// What a slot gives its transfer for fetching one entry over several connections to its server
// at once: further connections, counted against the server's limit like the slots' own
// transfers (an entry of the queue and a further connection wait alike for a free one), and
// the way to tell that the server will not serve more. Only the slot's thread calls it.
class TConnectionHost {
public:
    virtual ~TConnectionHost() = default;
    // The transfer could use up to `count` connections to the entry's server beside its own
    // from now on; the owner grants them as the server's limit allows, now or as other
    // transfers end. Fewer than it was granted gives the rest back: it has closed them.
    virtual void Want(int count) = 0;
    // How many of those it wants it has been granted, and may have open now.
    virtual int Granted() const = 0;
    // Runs `granted` on the slot's thread, in one of the transfer's waits, whenever more have
    // been granted; an empty function runs nothing.
    virtual void OnGranted(std::function<void()> granted) = 0;
    // The connections the entry comes over now, its own included, for the slot's line.
    virtual void Using(int count) = 0;
    // The server refused a further connection, or gave no range on one: it is granted none in
    // this run any more, and the run tells it once, with `why`.
    virtual void Refused(const std::string& why) = 0;
};

// Whether a failed entry is worth another try: its failure may go away by itself (a refused or
// broken connection, silence, an answer cut short, a busy or failing server: 5xx, 408, 429).
// A name that does not resolve, a refused certificate, an address that cannot be fetched or a
// failure the download found in the file or its name will come again the same way. Read from
// the kind, and from the last answer's status for a failure that came with an answer.
bool WorthAnotherTry(const TEntryOutcome& outcome);

// One slot's way of fetching a whole entry.
class TTransfer {
public:
    // Called on the slot's thread for every piece received, with the figures of the whole
    // file (a resumed transfer counts what was there already); false asks the transfer to stop
    // (its entry has been aborted).
    using TProgress = std::function<bool(int64_t bytesExpected, int64_t bytesReceived)>;

    virtual ~TTransfer() = default;
    // Fetches `url` into `targetPath` on the calling thread and tells how it went (Done or
    // Failed); never throws. Nothing partial may be left under `targetPath`: the scheduler
    // neither deletes nor skips on account of anything else.
    virtual TEntryOutcome Run(const std::string& url, const std::string& targetPath,
                              const TProgress& progress) = 0;
    // Any thread, while Run runs: Run ends soon after.
    virtual void Abort() = 0;
    // On the slot's thread, after Run has returned: an abort that came too late for the call
    // that ended must not stop the slot's next call.
    virtual void ForgetAbort() {}
    // On the slot's thread, before each Run of an entry: where that call may ask for further
    // connections to the entry's server (see TConnectionHost); null once it has returned.
    virtual void OfferConnections(TConnectionHost* host) { (void)host; }
    // On the slot's thread, between entries: the run has ended or was aborted, so whatever the
    // transfer keeps for a next entry (an open connection) is wanted no more.
    virtual void EndOfRun() {}
    // On the slot's thread, right after Run: the transfer goes on with the entry as one of
    // several it carries on its connection, and tells its end through Carry; what Run returned
    // then means nothing.
    virtual bool Carrying() const { return false; }
    // On the slot's thread while Carrying: runs the entries it carries, taking more from the
    // host as it may, until none is in flight and none waits for it.
    virtual void Carry(TStreamHost& host) { (void)host; }
    // On the slot's thread while Carrying, instead of Carry: another slot's connection carries
    // the server's entries already. The transfer lets its own connection go; nothing of the
    // entry had been asked for, and it goes back into the queue.
    virtual void Yield() {}
};

class TDownloadScheduler {
public:
    // Runs `work` later on the owner's thread, in the order posted; callable from any thread,
    // also after the scheduler has gone, and it never waits for the owner.
    using TPost = std::function<void(std::function<void()> work)>;
    // Makes slot `slot`'s transfer, on the slot's own thread, which keeps it until the scheduler
    // closes. May throw: the slot's entries then fail with the error's text.
    using TTransferFactory = std::function<std::unique_ptr<TTransfer>(int slot)>;
    // The server an address goes to ("host:port"); empty where that cannot be told, and such
    // an address is held to no limit.
    using THostKey = std::function<std::string(const std::string& url)>;
    // Why no download can take this target for its file; "" when one can.
    using TNameRule = std::function<std::string(const std::string& target)>;
    // A job on a slot's thread with the slot's transfer (the page download); true when its
    // transfer came to an end that the slot's progress line shows as an entry's end.
    using TSlotJob = std::function<bool(TTransfer& transfer, const TTransfer::TProgress& progress)>;

    TDownloadScheduler(TTransferFactory factory, TPost post, int slots = DefaultSlotCount);
    // Closes the scheduler; the slots' threads end on their own.
    ~TDownloadScheduler();
    TDownloadScheduler(const TDownloadScheduler&) = delete;
    TDownloadScheduler& operator=(const TDownloadScheduler&) = delete;

    // --- Options, read when an entry is queued or dispatched ---
    void SetDestinationFolder(const std::string& folder);
    void SetSkipExisting(bool skip);
    void SetAutoRefresh(bool refresh);
    // How often an entry whose transfer failed for a transient reason is tried again. The
    // waiting entry keeps its slot, so the entries behind it are not reordered and a retry
    // finds the slot's own partial file; Abort and Close end the wait at once.
    void SetRetries(int retries);
    // 1 to MaxSlotCount. More slots start at once; slots beyond a smaller count finish what
    // they hold and take nothing new.
    void SetSlotCount(int slots);
    int SlotCount() const;
    // At most `limit` transfers to one server at once (0: no limit); an entry whose server is
    // at its limit waits, and the entries behind it go first.
    void SetPerHost(int limit, THostKey hostKey);
    // The least time between the starts of two requests to one server, across the slots (each
    // gap drawn between half and one and a half times it with `random`); 0 for none. An entry
    // whose server's gap has not passed waits in the queue while the entries of other servers
    // go first, and the next try of an entry keeps to it too. A server that answers 429 or 503
    // several times in a row gets a longer gap for the rest of the run, told as OnNote.
    void SetWait(int waitMs, bool random);
    // An entry whose target the rule refuses is never skipped, whatever is under its name (a
    // slot's header file, say, which no entry fetched): it goes to a slot, whose transfer
    // fails it with the reason.
    void SetNameRule(TNameRule rule);

    // --- The work queue ---
    // Adds the entry unless its target file exists and skipping is on (then it is reported
    // skipped). True when queued. An entry queued while a run goes on joins it, also once the
    // run's dispatching had ended, and goes to a free slot at once.
    bool Enqueue(TEntryId id, const std::string& url);
    // Takes the entry out of the queue before a slot has it, told as OnTaken, or back from a
    // slot whose thread has not yet begun it; false when it does not wait.
    bool Withdraw(TEntryId id);
    // Stops one entry of the run and nothing else. One that waits leaves the queue at once;
    // one that a slot holds is stopped where it is: its slot's transfer ends when it runs that
    // entry alone, its stream alone ends when a connection carries it among others, and a
    // retry's wait ends. Either way its end is told as aborted (at once for one that waited),
    // with what arrived kept for a resume. False when it is no entry of the run, or its end is
    // on its way already.
    bool Stop(TEntryId id);
    std::vector<TRunEntry> Queue() const;
    size_t Pending() const;

    // --- The run ---
    // A run begins: the end of its dispatching and of its last transfer will be told once.
    void StartRun();
    // Gives the next entries to the free slots, slot 1 first, and then each busy slot the
    // entry it goes on with by itself the moment its transfer ends (told as started once this
    // thread has heard of that end); a slot that becomes free takes over such an entry that
    // another slot has not yet begun. During a run, a slot whose transfer ends takes the next
    // entry at once, and the dispatching ends there by itself once the queue has been given
    // out, so a run of small files never waits for a tick, nor for a busy owner.
    void Dispatch();
    // Nothing more will be dispatched in this run (the queue was found empty).
    void EndDispatching();
    // Empties the queue and stops every transfer in progress or about to start, the page
    // download too. What they received stays where the transfer keeps it, for a later resume.
    // Each slot's transfer hears EndOfRun once the slot is idle, as at the end of a run.
    void Abort();
    // Stops everything for good and tells nothing any more; what arrived stays, as on abort.
    void Close();
    // Tells OnRunOver when the run has come to its end, and each slot's transfer EndOfRun.
    void CheckRunOver();
    // Dispatching has ended, the queue is empty and no transfer's end is still on its way.
    bool RunIsOver() const;

    // --- The slots ---
    // The URL of the entry the slot is busy with; empty while it is free.
    std::string SlotURL(int slot) const;
    // The id of the entry the slot is busy with; 0 while it is free or runs a job.
    TEntryId SlotEntry(int slot) const;
    // The slot has an entry or a job, or its transfer is still in use (an aborted transfer
    // ending).
    bool SlotBusy(int slot) const;
    // Runs `job` on the slot's thread as a transfer of `url` that is no queue entry: the abort
    // stops it, progress is shown as for an entry, and `ended` follows on this thread. False,
    // without running anything, while the slot is busy.
    bool RunOnSlot(int slot, const std::string& url, TSlotJob job, std::function<void()> ended);

    // --- What the owner hears, on its own thread ---
    std::function<void(const TEntryOutcome&)> OnEntryFinished;
    std::function<void()> OnRunOver;
    // The run's dispatching has ended: every entry has been given to a slot.
    std::function<void()> OnDispatchingEnded;
    // The slot has been given an entry (or a job, whose id is 0), whose address this is.
    std::function<void(int slot, TEntryId id, const std::string& url)> OnSlotStarted;
    std::function<void(int slot, const TProgressLine& line)> OnProgress;
    // The figures of an entry in flight, whole file (a resumed one counts what was there
    // already), at the pace of the slots' lines: each of the entries a connection carries too.
    std::function<void(TEntryId id, int64_t bytesExpected, int64_t bytesReceived)> OnEntryProgress;
    std::function<void(int slot)> OnSlotReset;
    // The slot's thread has made its transfer, which lives until the scheduler closes.
    std::function<void(int slot, TTransfer& transfer)> OnSlotReady;
    // The view of the queue follows these three; OnRefreshQueue, with auto refresh on, gives the
    // whole queue after each finished entry.
    std::function<void(TEntryId id, const std::string& url)> OnQueued;
    std::function<void(TEntryId id)> OnTaken;
    std::function<void()> OnQueueCleared;
    std::function<void(const std::vector<TRunEntry>& queue)> OnRefreshQueue;
    // Something of the run the user should know, in a line of its own: a server slowed down.
    std::function<void(const std::string& text)> OnNote;
    // What the run tells once beside its entries: a server that gives no further connections.
    std::function<void(const std::string& notice)> OnNotice;

    struct TState;

private:
    std::shared_ptr<TState> FState;
};

// Slot threads alive in the process (started and not yet gone).
int LiveWorkers();
// Waits until every slot thread has gone, at most that long; false when some are left.
bool WaitForWorkers(int milliseconds);

} // namespace core
