// What the scheduler and its slots' threads share: the entries handed to the slots, each slot's
// hand-over and progress line, and the work queue. The owner's side is download_scheduler.cpp,
// the slots' threads are slot_threads.cpp.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/download_scheduler.h"
#include "core/host_pace.h"
#include "platform/messages.h"
#include "platform/sysutils.h"

namespace core {

// Calls a copy of the callback: the callback may close the window, which destroys the
// scheduler and the original with it.
template <class Callback, class... Args> void Tell(const Callback& callback, Args&&... args) {
    if (!callback) return;
    const Callback copy = callback;
    copy(std::forward<Args>(args)...);
}

// One use of a slot's transfer: an entry given to the slot, or a job such as the page
// download. The abort marks it, and every later step of its transfer checks the mark.
struct TAssignment {
    TEntryId Id = 0; // 0 for a job
    std::string URL;
    std::string TargetPath;
    std::string HostKey;
    TDownloadScheduler::TSlotJob Job; // set for a job, which is no queue entry
    std::function<void()> JobEnded;
    // Set under the slot's lock; exactly one of the two wins.
    std::atomic<bool> Aborted{false};  // the abort (or the closing) came first
    std::atomic<bool> Finished{false}; // the transfer had ended first
    bool InRun = false;                // under the slot's lock: the transfer may be running
    int Retries = 0;                   // further tries allowed after a transient failure
    // The owner started its first request as it handed it over, keeping to the server's gap;
    // otherwise the slot's thread waits for the gap itself.
    bool Claimed = false;
    int Tries = 0; // the slot thread's count, told to the owner by its end
};

using TAssignmentPtr = std::shared_ptr<TAssignment>;

struct TSlot {
    // Owner thread only.
    TAssignmentPtr Current; // the entry or job the slot is busy with; null while free
    // The entry handed to the thread behind Current, which it goes on with the moment
    // Current's transfer ends, without waiting for the owner to hear of that end.
    TAssignmentPtr Following;
    // While the slot's transfer carries several entries of one server at once on its
    // connection: up to CarryLimit of CarryHost, the others than Current in Carried (told
    // started as they were handed), in the order handed.
    std::string CarryHost;
    int CarryLimit = 0;
    std::vector<TAssignmentPtr> Carried;
    bool ThreadStarted = false;
    // Current's further connections to its server (see TConnectionHost): as many as its
    // transfer wants, and as many as it was given, which count against the server's limit.
    int ConnectionsWanted = 0;
    int ConnectionsGiven = 0;

    // Shared with the slot's thread.
    std::mutex Lock;
    std::condition_variable Changed; // the abort and the closing end a retry's wait
    platform::TThreadId Thread = 0;  // the slot's thread, once it runs
    TTransfer* Transfer = nullptr;   // the thread's transfer, while the thread lives
    std::deque<TAssignmentPtr> Next; // handed to the thread, not yet taken, in order
    TAssignmentPtr Holder;           // the assignment the thread runs now
    // The assignments the thread's transfer carries on its connection, beyond Holder.
    std::vector<TAssignmentPtr> Carrying;
    bool RunEnded = false; // the transfer is to hear EndOfRun once the thread idles
    // The further connections the thread's transfer may have open now, and what it runs when
    // it is granted more.
    int ConnectionsGranted = 0;
    std::function<void()> OnConnectionsGranted;
    // The connections the entry comes over, for the slot's line; the slot's thread's.
    std::atomic<int> Connections{0};
    // The transfer was aborted for the one entry it ran (Stop), not for the run: should that
    // entry turn out to be the first of several its connection carries, the abort must not
    // reach the others.
    bool StopOnly = false;

    // The measurement behind the progress line; only the slot's thread touches it.
    TProgressMeasure Measure;

    // The newest progress line waits here; one post at a time carries it to the owner, and
    // at most one per ProgressIntervalMs, so a fast transfer neither floods the owner's queue
    // nor wakes its thread for every piece. The end of a transfer carries the line still
    // waiting, so its last figure is always shown.
    std::mutex LineLock;
    bool LinePosted = false;
    bool LineWaiting = false; // a line newer than the last one posted
    uint32_t LinePostTick = 0;
    TProgressLine Line;
    TAssignmentPtr LineOwner;
    // The newest figures of each entry in flight since the last post, (expected, received).
    std::map<TEntryId, std::pair<int64_t, int64_t>> Figures;
};

struct TQueueEntry {
    TEntryId Id = 0;
    std::string URL;
    std::string HostKey;
    // It waited for an entry with the same target to end; the skip rule looks at it again.
    bool Waited = false;
};

struct TDownloadScheduler::TState : std::enable_shared_from_this<TState> {
    TDownloadScheduler* Owner; // null once closed
    const TPost Post;
    const TTransferFactory Factory;
    std::array<TSlot, MaxSlotCount> Slots;
    std::atomic<bool> Closed{false};

    // Owner thread only.
    std::deque<TQueueEntry> Queue;
    std::string DestinationFolder;
    bool SkipExisting = false;
    bool AutoRefresh = false;
    int Retries = 0;
    int Count = 0; // slots that take entries
    int PerHost = 0;
    THostKey HostKeyOf;
    TNameRule NameRule;
    bool Dispatching = false;
    bool RunActive = false;
    // The run was aborted and is winding down: what is queued now waits for the next start.
    bool RunAborted = false;
    // The slots whose connections carry a server's entries, by server: claimed by a slot's
    // thread as its carrying begins, so that only one connection to a server carries them.
    std::mutex CarrierLock;
    std::map<std::string, int> Carriers;
    int InFlight = 0; // entries handed to slots whose end has not yet been taken in
    // The servers that refused a further connection in this run: they are given no more.
    std::set<std::string> RefusedHosts;

    // Shared with the slots' threads and the waker; it has a lock of its own.
    THostPace Pace;
    // The waker: a thread that has the owner dispatch again once the gap of a server whose
    // entries wait has passed, since nothing else may happen on the owner's side until then.
    std::mutex WakeLock;
    std::condition_variable WakeChanged; // a sooner wake-up, or the closing
    std::optional<std::chrono::steady_clock::time_point> WakeAt;
    bool WakerStarted = false; // owner thread only

    TState(TDownloadScheduler* owner, TPost post, TTransferFactory factory)
        : Owner(owner), Post(std::move(post)), Factory(std::move(factory)) {}

    bool Skips(const std::string& target) const {
        return SkipExisting && platform::FileExists(target) &&
               (!NameRule || NameRule(target).empty());
    }
    void StartThreads();
    // Gives the slot the first entry that may go now, as its Current or, while it is busy,
    // as its Following; false when none may.
    bool Start(int index, bool following = false);
    // Gives a slot whose transfer carries several entries at once more of its server's, as
    // long as it has room for them; true when the slot has an entry in flight then.
    bool FillCarrier(int index);
    // The targets that a transfer writes or may write now, and that no other may take.
    std::vector<std::string> BusyTargets();
    // Takes the queue's entry at `position` out for a slot; null when it was skipped instead
    // (or the owner has gone).
    TAssignmentPtr TakeFromQueue(size_t position, const std::string& target);
    // The slot's thread tells that its transfer carries up to `limit` entries of `host` at once
    // from now on (0: no longer).
    void CarryingChanged(int index, const std::string& host, int limit);
    // Gives the slot an entry that waits behind another slot's transfer, which may be a long
    // one: a free slot takes it as its current, a slot that has just gone on to its own next
    // entry as its following. False when there is none.
    bool TakeOver(int index, bool following);
    // Takes a slot's following entry back before its thread has taken it; false when it is
    // no slot's following entry, or its thread has taken it.
    bool TakeBackFollowing(TEntryId id);
    // An entry given out that no transfer began goes back to the head of the queue.
    void PutBack(const TAssignment& assignment);
    // The servers of the entries that the slots hold, each as often as it may be fetched from
    // at once: once per slot, since a slot runs one transfer at a time. A slot's next entry
    // takes the place of its current one, so the slot itself is left out when it is the one
    // given an entry; `except` is left out wherever it is.
    std::vector<std::string> BusyHosts(int exceptSlot, const TAssignment* except) const;
    // The server's limit is reached for the slot `forSlot`, or another slot's connection carries
    // its entries.
    bool HostFull(const std::vector<std::string>& busyHosts, const std::string& host,
                  int forSlot) const;
    // Whether the entry of `host` may go now as a slot's current entry (then its request
    // counts as started) or as a following one, which starts whenever the slot's transfer
    // ends and so only where no gap is kept; `soonest` learns when a held one may go.
    bool MayStart(const std::string& host, bool following, int& soonest);
    // The owner dispatches again in `ms`, or sooner where a wake-up is due sooner already.
    void WakeIn(int ms);
    void StartWaker();
    // The waker's thread, until the closing.
    static void Wake(const std::shared_ptr<TState>& state);
    // On the owner's thread, once a gap has passed.
    void GapPassed();
    // The slot's thread: waits, under the slot's lock, until a request to the server may start,
    // and counts it as started; false when the abort or the closing came first.
    bool WaitForGap(int index, std::unique_lock<std::mutex>& lock, const TAssignment& assignment);
    // Hands the assignment to the slot's thread and wakes it.
    void Hand(int index, const TAssignmentPtr& assignment);
    // Has every slot's thread tell its transfer EndOfRun, once it has no entry to run.
    void EndRunOnSlots();
    // The slot's thread: makes the transfer, then runs what it is handed until the closing.
    static void Serve(const std::shared_ptr<TState>& state, int index);
    static void Work(const std::shared_ptr<TState>& state, int index,
                     const TAssignmentPtr& assignment, TTransfer* transfer,
                     const std::string& noTransfer);
    // The slot's thread, while its transfer carries entries: they run to their ends.
    static void Carry(const std::shared_ptr<TState>& state, int index, TTransfer& transfer);
    // The slot's thread: the end of an assignment goes to the owner, with its last line when
    // its transfer `ran`.
    void PostEnd(int index, const TAssignmentPtr& assignment, TEntryOutcome outcome, bool reset,
                 bool ran);
    // The slot's thread: the slot's line as it is now, shown soon, and the newest figures of
    // the entry `id` (none for a job).
    void ShowLine(int index, const TAssignmentPtr& owner, TProgressLine line, TEntryId id,
                  int64_t expected, int64_t received);
    bool Progress(int index, const TAssignmentPtr& assignment, int64_t expected, int64_t received);
    // Slot threads: posts the slot's waiting line unless a post is on its way already.
    void PostProgress(int index);
    // The slot's thread, as the assignment's transfer ends: its last line where it has not
    // yet been shown, for the end to carry.
    std::optional<TProgressLine> TakeLastLine(int index, const TAssignmentPtr& assignment);
    void ShowProgress(int index);
    // `givenBack`: the slot's transfer never began the entry (another slot's connection
    // carries its server), and it goes back into the queue.
    void Ended(int index, const TAssignmentPtr& assignment, TEntryOutcome outcome, bool reset,
               bool givenBack = false);
    // What a transfer that came to its end does to the slot's progress line (which rests when
    // `resetLine`) and, with auto refresh, to the visible queue.
    void SlotDone(int index, bool resetLine);
    void Report(const TEntryOutcome& outcome);
    // A slot's transfer wants `count` further connections for the assignment (see
    // TConnectionHost::Want).
    void WantConnections(int index, const TAssignmentPtr& assignment, int count);
    // Gives the slots' transfers the further connections they want, as far as their servers'
    // limits allow.
    void GrantConnections();
    // The slot's thread: its transfer hears that it was granted more.
    void TellGranted(int index);
    // A slot's transfer tells that `host` refused a further connection.
    void HostRefused(const std::string& host, const std::string& why);
};

} // namespace core
