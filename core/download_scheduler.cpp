#include "core/download_scheduler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "core/target_path.h"
#include "platform/messages.h"
#include "platform/sysutils.h"
#include "platform/threads.h"

namespace core {

namespace {

std::atomic<int> liveWorkers{0};

// The window redraws a few times a second at most; more lines than this are not seen.
constexpr uint32_t ProgressIntervalMs = 50;

constexpr int LongestRetryDelayMs = 60000;

// An idle slot's thread is woken when work comes; this only bounds how long a lost wake-up
// could keep it asleep.
constexpr uint32_t IdleWaitMs = 5000;

// Calls a copy of the callback: the callback may close the window, which destroys the
// scheduler and the original with it.
template <class Callback, class... Args> void Tell(const Callback& callback, Args&&... args) {
    if (!callback) return;
    const Callback copy = callback;
    copy(std::forward<Args>(args)...);
}

// An entry whose file is already there.
TEntryOutcome Skipped(const std::string& url, const std::string& target) {
    TEntryOutcome outcome;
    outcome.URL = url;
    outcome.TargetPath = target;
    outcome.State = TEntryState::Skipped;
    return outcome;
}

} // namespace

int LiveWorkers() {
    return liveWorkers.load();
}

int RetryDelayMs(int retry, int retryAfterSeconds) {
    if (retryAfterSeconds >= 0)
        return static_cast<int>(
            std::min<int64_t>(int64_t{retryAfterSeconds} * 1000, LongestRetryDelayMs));
    return std::min(1000 << std::clamp(retry - 1, 0, 6), LongestRetryDelayMs);
}

// One use of a slot's transfer: an entry given to the slot, or a job such as the page
// download. The abort marks it, and every later step of its transfer checks the mark.
struct TAssignment {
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
    int Tries = 0;                     // the slot thread's count, told to the owner by its end
};

using TAssignmentPtr = std::shared_ptr<TAssignment>;

struct TSlot {
    // Owner thread only.
    TAssignmentPtr Current; // the entry or job the slot is busy with; null while free
    // The entry handed to the thread behind Current, which it goes on with the moment
    // Current's transfer ends, without waiting for the owner to hear of that end.
    TAssignmentPtr Following;
    bool ThreadStarted = false;

    // Shared with the slot's thread.
    std::mutex Lock;
    std::condition_variable Changed; // the abort and the closing end a retry's wait
    platform::TThreadId Thread = 0;  // the slot's thread, once it runs
    TTransfer* Transfer = nullptr;   // the thread's transfer, while the thread lives
    std::deque<TAssignmentPtr> Next; // handed to the thread, not yet taken, in order
    TAssignmentPtr Holder;           // the assignment the thread runs now
    bool RunEnded = false;           // the transfer is to hear EndOfRun once the thread idles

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
};

struct TQueueEntry {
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
    bool Dispatching = false;
    bool RunActive = false;
    // The run was aborted and is winding down: what is queued now waits for the next start.
    bool RunAborted = false;
    int InFlight = 0; // entries handed to slots whose end has not yet been taken in

    TState(TDownloadScheduler* owner, TPost post, TTransferFactory factory)
        : Owner(owner), Post(std::move(post)), Factory(std::move(factory)) {}

    bool Skips(const std::string& target) const {
        return SkipExisting && platform::FileExists(target);
    }
    void StartThreads();
    // Gives the slot the first entry that may go now, as its Current or, while it is busy,
    // as its Following; false when none may.
    bool Start(int index, bool following = false);
    // Gives the free slot an entry that waits behind another slot's transfer; false when none
    // does.
    bool TakeOver(int index);
    // Takes a slot's following entry of `url` back before its thread has taken it; false when
    // there is none.
    bool TakeBackFollowing(const std::string& url);
    // The servers of the entries that the slots hold, each as often as it may be fetched from
    // at once: once per slot, since a slot runs one transfer at a time. A slot's next entry
    // takes the place of its current one, so the slot itself is left out when it is the one
    // given an entry; `except` is left out wherever it is.
    std::vector<std::string> BusyHosts(int exceptSlot, const TAssignment* except) const;
    bool HostFull(const std::vector<std::string>& busyHosts, const std::string& host) const;
    // Hands the assignment to the slot's thread and wakes it.
    void Hand(int index, const TAssignmentPtr& assignment);
    // Has every slot's thread tell its transfer EndOfRun, once it has no entry to run.
    void EndRunOnSlots();
    // The slot's thread: makes the transfer, then runs what it is handed until the closing.
    static void Serve(const std::shared_ptr<TState>& state, int index);
    static void Work(const std::shared_ptr<TState>& state, int index,
                     const TAssignmentPtr& assignment, TTransfer* transfer,
                     const std::string& noTransfer);
    bool Progress(int index, const TAssignmentPtr& assignment, int64_t expected, int64_t received);
    // Slot threads: posts the slot's waiting line unless a post is on its way already.
    void PostProgress(int index);
    // The slot's thread, as the assignment's transfer ends: its last line where it has not
    // yet been shown, for the end to carry.
    std::optional<TProgressLine> TakeLastLine(int index, const TAssignmentPtr& assignment);
    void ShowProgress(int index);
    void Ended(int index, const TAssignmentPtr& assignment, TEntryOutcome outcome, bool reset);
    // What a transfer that came to its end does to the slot's progress line and, with auto
    // refresh, to the visible queue.
    void SlotDone(int index);
    void Report(const TEntryOutcome& outcome);
};

namespace {

// Every slot has one of these for the scheduler's life; it frees itself once it is done.
class TSlotThread : public platform::TThread {
public:
    TSlotThread(std::shared_ptr<TDownloadScheduler::TState> state, int slot)
        : FState(std::move(state)), FSlot(slot) {
        ++liveWorkers;
    }
    ~TSlotThread() override { --liveWorkers; }

protected:
    void Execute() override { TDownloadScheduler::TState::Serve(FState, FSlot); }

private:
    std::shared_ptr<TDownloadScheduler::TState> FState;
    const int FSlot;
};

} // namespace

void TDownloadScheduler::TState::StartThreads() {
    for (int index = 0; index < Count; ++index) {
        TSlot& slot = Slots[index];
        if (slot.ThreadStarted) continue;
        slot.ThreadStarted = true;
        platform::TThread::CreateRunning<TSlotThread>(shared_from_this(), index);
    }
}

bool TDownloadScheduler::TState::Start(int index, bool following) {
    TSlot& slot = Slots[index];
    // Two transfers never write one file, and a server gets no more than its share: an entry
    // that would break either rule waits, and the entries behind it go first.
    std::vector<std::string> busyTargets;
    for (TSlot& busy : Slots) {
        for (const TAssignmentPtr& held : {busy.Current, busy.Following}) {
            if (held) busyTargets.push_back(held->TargetPath);
        }
        std::lock_guard lock(busy.Lock);
        // An aborted transfer may still write one more piece into its file.
        if (busy.Holder) busyTargets.push_back(busy.Holder->TargetPath);
    }
    const auto busyTarget = [&](const std::string& target) {
        return std::find(busyTargets.begin(), busyTargets.end(), target) != busyTargets.end();
    };
    const std::vector<std::string> busyHosts = BusyHosts(index, nullptr);
    const auto hostFull = [&](const std::string& host) { return HostFull(busyHosts, host); };
    for (size_t position = 0; position < Queue.size();) {
        TQueueEntry& entry = Queue[position];
        const std::string target = TargetPath(DestinationFolder, entry.URL);
        if (busyTarget(target)) {
            entry.Waited = true;
            ++position;
            continue;
        }
        if (hostFull(entry.HostKey)) {
            ++position;
            continue;
        }
        const TQueueEntry taken = std::move(entry);
        Queue.erase(Queue.begin() + static_cast<std::ptrdiff_t>(position));
        Tell(Owner->OnTaken, position);
        if (Owner == nullptr) return false;
        if (taken.Waited && Skips(target)) {
            Report(Skipped(taken.URL, target));
            if (Owner == nullptr) return false;
            continue;
        }
        auto assignment = std::make_shared<TAssignment>();
        assignment->URL = taken.URL;
        assignment->TargetPath = target;
        assignment->HostKey = taken.HostKey;
        assignment->Retries = Retries;
        ++InFlight;
        if (following) {
            slot.Following = assignment;
            Hand(index, assignment);
            return true;
        }
        slot.Current = assignment;
        Hand(index, assignment);
        Tell(Owner->OnSlotStarted, index, assignment->URL);
        return true;
    }
    return false;
}

bool TDownloadScheduler::TState::TakeBackFollowing(const std::string& url) {
    for (TSlot& slot : Slots) {
        if (!slot.Following || slot.Following->URL != url) continue;
        {
            std::lock_guard lock(slot.Lock);
            const auto handed = std::find(slot.Next.begin(), slot.Next.end(), slot.Following);
            if (handed == slot.Next.end()) continue;
            slot.Next.erase(handed);
        }
        slot.Following.reset();
        --InFlight;
        return true;
    }
    return false;
}

std::vector<std::string> TDownloadScheduler::TState::BusyHosts(int exceptSlot,
                                                               const TAssignment* except) const {
    std::vector<std::string> busyHosts;
    for (int index = 0; index < MaxSlotCount; ++index) {
        if (index == exceptSlot) continue;
        const TSlot& busy = Slots[index];
        std::vector<std::string> hosts;
        for (const TAssignmentPtr& held : {busy.Current, busy.Following}) {
            if (held && held.get() != except && !held->HostKey.empty() &&
                std::find(hosts.begin(), hosts.end(), held->HostKey) == hosts.end())
                hosts.push_back(held->HostKey);
        }
        busyHosts.insert(busyHosts.end(), hosts.begin(), hosts.end());
    }
    return busyHosts;
}

bool TDownloadScheduler::TState::HostFull(const std::vector<std::string>& busyHosts,
                                          const std::string& host) const {
    return PerHost > 0 && !host.empty() &&
           std::count(busyHosts.begin(), busyHosts.end(), host) >= PerHost;
}

bool TDownloadScheduler::TState::TakeOver(int index) {
    for (int other = 0; other < MaxSlotCount; ++other) {
        TSlot& busy = Slots[other];
        if (other == index || !busy.Following) continue;
        // Beside its slot's current transfer rather than after it, it must keep to the limit.
        if (HostFull(BusyHosts(-1, busy.Following.get()), busy.Following->HostKey)) continue;
        {
            std::lock_guard lock(busy.Lock);
            // Once its thread has taken it, it runs there.
            const auto handed = std::find(busy.Next.begin(), busy.Next.end(), busy.Following);
            if (handed == busy.Next.end()) continue;
            busy.Next.erase(handed);
        }
        const TAssignmentPtr assignment = std::exchange(busy.Following, nullptr);
        Slots[index].Current = assignment;
        Hand(index, assignment);
        Tell(Owner->OnSlotStarted, index, assignment->URL);
        return true;
    }
    return false;
}

void TDownloadScheduler::TState::Hand(int index, const TAssignmentPtr& assignment) {
    TSlot& slot = Slots[index];
    platform::TThreadId thread = 0;
    {
        std::lock_guard lock(slot.Lock);
        slot.Next.push_back(assignment);
        thread = slot.Thread;
    }
    // A thread that has not yet begun to serve looks for its work once it does.
    if (thread != 0) platform::PostThreadTask(thread, [] {});
}

void TDownloadScheduler::TState::EndRunOnSlots() {
    for (TSlot& slot : Slots) {
        platform::TThreadId thread = 0;
        {
            std::lock_guard lock(slot.Lock);
            thread = slot.Thread;
            slot.RunEnded = thread != 0;
        }
        if (thread != 0) platform::PostThreadTask(thread, [] {});
    }
}

void TDownloadScheduler::TState::Serve(const std::shared_ptr<TState>& state, int index) {
    TSlot& slot = state->Slots[index];
    std::unique_ptr<TTransfer> transfer;
    std::string noTransfer;
    try {
        transfer = state->Factory(index);
    } catch (const std::exception& error) {
        noTransfer = error.what();
    } catch (...) {
        noTransfer = "Unknown error";
    }
    if (transfer) {
        state->Post([state, index, made = transfer.get()] {
            if (state->Owner != nullptr) Tell(state->Owner->OnSlotReady, index, *made);
        });
    }
    {
        std::lock_guard lock(slot.Lock);
        slot.Transfer = transfer.get();
        slot.Thread = platform::GetCurrentThreadId();
    }
    for (;;) {
        TAssignmentPtr assignment;
        bool runEnded = false;
        {
            std::lock_guard lock(slot.Lock);
            // An assignment handed over is always taken, even once closed: only this thread
            // tells its end.
            if (!slot.Next.empty()) {
                assignment = std::move(slot.Next.front());
                slot.Next.pop_front();
            }
            if (!assignment && state->Closed) break;
            if (assignment && !assignment->Aborted && !state->Closed) {
                slot.Holder = assignment;
                assignment->InRun = true;
            }
            // An entry of the next run that is here already wants what the transfer kept.
            runEnded = std::exchange(slot.RunEnded, false) && !assignment;
        }
        if (assignment) {
            Work(state, index, assignment, transfer.get(), noTransfer);
            continue;
        }
        if (runEnded && transfer) transfer->EndOfRun();
        // While idle, the thread still takes in what its transfer's windows are sent.
        platform::WaitMessage(IdleWaitMs);
        platform::DispatchThreadMessages();
    }
    {
        std::lock_guard lock(slot.Lock);
        slot.Transfer = nullptr;
    }
    // On this thread, which owns what the transfer is made of.
    transfer.reset();
}

void TDownloadScheduler::TState::Work(const std::shared_ptr<TState>& state, int index,
                                      const TAssignmentPtr& assignment, TTransfer* transfer,
                                      const std::string& noTransfer) {
    TSlot& slot = state->Slots[index];
    bool runs = false;
    {
        std::lock_guard lock(slot.Lock);
        runs = assignment->InRun;
    }
    const TTransfer::TProgress progress = [&](int64_t expected, int64_t received) {
        return state->Progress(index, assignment, expected, received);
    };
    TEntryOutcome outcome;
    bool reset = false;
    int tries = 0;
    while (runs) {
        ++tries;
        slot.Measure.Restart();
        if (!transfer) {
            outcome.Reason = noTransfer;
        } else if (assignment->Job) {
            try {
                reset = assignment->Job(*transfer, progress);
            } catch (...) {
                // The job keeps its own account of what went wrong.
            }
        } else {
            outcome = transfer->Run(assignment->URL, assignment->TargetPath, progress);
        }
        std::unique_lock lock(slot.Lock);
        assignment->InRun = false;
        // Every abort meant for this call has been handed over under the lock by now.
        if (transfer) transfer->ForgetAbort();
        const auto stopped = [&] { return assignment->Aborted || state->Closed; };
        if (!assignment->Job && !outcome.Ok() && outcome.Transient &&
            tries <= assignment->Retries && !stopped()) {
            // The wait holds the slot; the abort and the closing wake it.
            const int delay = RetryDelayMs(tries, outcome.RetryAfterSeconds);
            slot.Changed.wait_for(lock, std::chrono::milliseconds(delay), stopped);
            if (!stopped()) {
                assignment->InRun = true;
                continue;
            }
        }
        if (!stopped()) assignment->Finished = true;
        slot.Holder.reset();
        break;
    }
    assignment->Tries = tries;
    // The end carries the last figure: one post, and so one wake-up of the owner, for both.
    // It is taken now, since the slot goes on with its next entry at once.
    std::optional<TProgressLine> last;
    if (runs) last = state->TakeLastLine(index, assignment);
    state->Post([state, index, assignment, outcome = std::move(outcome), reset, last] {
        if (last && state->Owner != nullptr && !assignment->Aborted)
            Tell(state->Owner->OnProgress, index, *last);
        state->Ended(index, assignment, outcome, reset);
    });
}

bool TDownloadScheduler::TState::Progress(int index, const TAssignmentPtr& assignment,
                                          int64_t expected, int64_t received) {
    if (assignment->Aborted || Closed) return false;
    TSlot& slot = Slots[index];
    const TProgressLine line =
        ProgressOnPacket(slot.Measure, expected, received, platform::GetTickCount());
    {
        std::lock_guard lock(slot.LineLock);
        slot.Line = line;
        slot.LineOwner = assignment;
        slot.LineWaiting = true;
    }
    PostProgress(index);
    return true;
}

void TDownloadScheduler::TState::PostProgress(int index) {
    TSlot& slot = Slots[index];
    {
        std::lock_guard lock(slot.LineLock);
        const uint32_t now = platform::GetTickCount();
        if (!slot.LineWaiting || slot.LinePosted) return;
        if (now - slot.LinePostTick < ProgressIntervalMs) return;
        slot.LinePosted = true;
        slot.LinePostTick = now;
    }
    Post([state = shared_from_this(), index] { state->ShowProgress(index); });
}

std::optional<TProgressLine>
TDownloadScheduler::TState::TakeLastLine(int index, const TAssignmentPtr& assignment) {
    TSlot& slot = Slots[index];
    std::lock_guard lock(slot.LineLock);
    if (!slot.LineWaiting || slot.LineOwner != assignment) return std::nullopt;
    slot.LineWaiting = false;
    slot.LineOwner.reset();
    return std::move(slot.Line);
}

void TDownloadScheduler::TState::ShowProgress(int index) {
    TSlot& slot = Slots[index];
    TProgressLine line;
    TAssignmentPtr owner;
    {
        std::lock_guard lock(slot.LineLock);
        slot.LinePosted = false;
        // The line of a following entry waits until the owner has heard that it started.
        if (!slot.LineWaiting || !slot.LineOwner || slot.LineOwner != slot.Current) return;
        slot.LineWaiting = false;
        line = std::move(slot.Line);
        owner = std::move(slot.LineOwner);
    }
    // A line from a transfer that has since been aborted must not bring the bar back.
    if (Owner == nullptr || owner->Aborted) return;
    Tell(Owner->OnProgress, index, line);
}

void TDownloadScheduler::TState::Ended(int index, const TAssignmentPtr& assignment,
                                       TEntryOutcome outcome, bool reset) {
    if (!assignment->Job) --InFlight;
    if (Owner == nullptr) return;
    TSlot& slot = Slots[index];
    // The slot's thread went on with its following entry as this one ended; the owner hears
    // of its start once it has heard of this end.
    TAssignmentPtr next;
    if (slot.Current == assignment) {
        slot.Current = std::exchange(slot.Following, nullptr);
        next = slot.Current;
    }
    if (slot.Following == assignment) slot.Following.reset();
    if (assignment->Job) {
        if (reset) SlotDone(index);
        if (Owner != nullptr) Tell(assignment->JobEnded);
    } else {
        outcome.URL = assignment->URL;
        if (outcome.TargetPath.empty()) outcome.TargetPath = assignment->TargetPath;
        outcome.Tries = assignment->Tries;
        if (assignment->Finished) {
            SlotDone(index);
            if (outcome.State == TEntryState::Aborted) outcome.State = TEntryState::Failed;
        } else {
            // What arrived stays beside the target, where the next run resumes it.
            outcome.State = TEntryState::Aborted;
            outcome.Reason = "aborted";
        }
        if (Owner != nullptr) Report(outcome);
    }
    if (next && Owner != nullptr && slot.Current == next)
        Tell(Owner->OnSlotStarted, index, next->URL);
    // The freed slot goes on at once; an entry that waited for this one's target or server
    // may go now. Once the queue has been given out, the run need not wait for a tick.
    if (Owner != nullptr && !slot.Current && index < Count) TakeOver(index);
    if (Owner != nullptr && Dispatching) {
        Owner->Dispatch();
        if (Owner != nullptr && Queue.empty()) Owner->EndDispatching();
    }
    if (Owner != nullptr) Owner->CheckRunOver();
}

void TDownloadScheduler::TState::SlotDone(int index) {
    Tell(Owner->OnSlotReset, index);
    if (Owner != nullptr && AutoRefresh) {
        std::vector<std::string> queue;
        for (const TQueueEntry& entry : Queue) queue.push_back(entry.URL);
        Tell(Owner->OnRefreshQueue, queue);
    }
}

void TDownloadScheduler::TState::Report(const TEntryOutcome& outcome) {
    if (Owner != nullptr) Tell(Owner->OnEntryFinished, outcome);
}

// ---------------------------------------------------------------------------------------------

TDownloadScheduler::TDownloadScheduler(TTransferFactory factory, TPost post, int slots)
    : FState(std::make_shared<TState>(this, std::move(post), std::move(factory))) {
    SetSlotCount(slots);
}

TDownloadScheduler::~TDownloadScheduler() {
    Close();
}

void TDownloadScheduler::SetDestinationFolder(const std::string& folder) {
    FState->DestinationFolder = folder;
}

void TDownloadScheduler::SetSkipExisting(bool skip) {
    FState->SkipExisting = skip;
}

void TDownloadScheduler::SetAutoRefresh(bool refresh) {
    FState->AutoRefresh = refresh;
}

void TDownloadScheduler::SetRetries(int retries) {
    FState->Retries = retries;
}

void TDownloadScheduler::SetSlotCount(int slots) {
    FState->Count = std::clamp(slots, 1, MaxSlotCount);
    if (!FState->Closed) FState->StartThreads();
}

int TDownloadScheduler::SlotCount() const {
    return FState->Count;
}

void TDownloadScheduler::SetPerHost(int limit, THostKey hostKey) {
    FState->PerHost = std::max(limit, 0);
    FState->HostKeyOf = std::move(hostKey);
}

bool TDownloadScheduler::Enqueue(const std::string& url) {
    const std::string target = TargetPath(FState->DestinationFolder, url);
    if (FState->Skips(target)) {
        FState->Report(Skipped(url, target));
        return false;
    }
    // Worked out once here: the dispatch looks at it for every entry it passes over.
    FState->Queue.push_back({url, FState->HostKeyOf ? FState->HostKeyOf(url) : "", false});
    // Held: the callbacks may close the window and destroy this scheduler on the way.
    const std::shared_ptr<TState> state = FState;
    Tell(OnQueued, url);
    if (state->Owner != nullptr && state->RunActive && !state->RunAborted) {
        state->Dispatching = true;
        state->Owner->Dispatch();
    }
    return true;
}

bool TDownloadScheduler::Withdraw(const std::string& url) {
    std::deque<TQueueEntry>& queue = FState->Queue;
    const auto last = std::find_if(queue.rbegin(), queue.rend(),
                                   [&](const TQueueEntry& entry) { return entry.URL == url; });
    if (last == queue.rend()) return FState->TakeBackFollowing(url);
    const auto position = static_cast<size_t>(std::distance(queue.begin(), last.base()) - 1);
    queue.erase(std::next(last).base());
    Tell(OnTaken, position);
    return true;
}

std::vector<std::string> TDownloadScheduler::Queue() const {
    std::vector<std::string> urls;
    urls.reserve(FState->Queue.size());
    for (const TQueueEntry& entry : FState->Queue) urls.push_back(entry.URL);
    return urls;
}

size_t TDownloadScheduler::Pending() const {
    return FState->Queue.size();
}

void TDownloadScheduler::StartRun() {
    FState->Dispatching = true;
    FState->RunActive = true;
    FState->RunAborted = false;
}

void TDownloadScheduler::Dispatch() {
    if (FState->Closed) return;
    // Held: a callback may close the window and destroy this scheduler on the way.
    const std::shared_ptr<TState> state = FState;
    for (int index = 0; index < state->Count; ++index) {
        if (state->Owner == nullptr) return;
        if (state->Slots[index].Current) continue;
        if (state->Queue.empty()) {
            // The last entries are not left waiting behind a long transfer.
            if (!state->TakeOver(index)) return;
            continue;
        }
        // What one free slot may not take, no other may either.
        if (!state->Start(index)) return;
    }
    // Each busy slot holds its next entry already, so that a run of small files goes on from
    // one to the next on the slots' threads, however busy this thread is.
    for (int index = 0; index < state->Count; ++index) {
        if (state->Owner == nullptr || state->Queue.empty()) return;
        const TSlot& slot = state->Slots[index];
        if (slot.Current && !slot.Current->Job && !slot.Following) state->Start(index, true);
    }
}

void TDownloadScheduler::EndDispatching() {
    // Held: the callbacks may close the window and destroy this scheduler on the way.
    const std::shared_ptr<TState> state = FState;
    if (state->Dispatching) {
        state->Dispatching = false;
        Tell(OnDispatchingEnded);
        if (state->Owner == nullptr) return;
    }
    CheckRunOver();
}

void TDownloadScheduler::Abort() {
    const std::shared_ptr<TState>& state = FState;
    state->RunAborted = true;
    state->Queue.clear();
    Tell(OnQueueCleared);
    for (int index = 0; index < MaxSlotCount; ++index) {
        TSlot& slot = state->Slots[index];
        std::deque<TAssignmentPtr> unstarted;
        {
            std::lock_guard lock(slot.Lock);
            // A transfer that has ended is told as it ended.
            if (slot.Current && !slot.Current->Finished) slot.Current->Aborted = true;
            if (slot.Holder && !slot.Holder->Finished) {
                slot.Holder->Aborted = true;
                // Under the lock, so the request reaches only the transfer it is meant for.
                if (slot.Holder->InRun && slot.Transfer) slot.Transfer->Abort();
            }
            unstarted.swap(slot.Next);
        }
        // A following entry the thread never took was never told as started: it goes with
        // the queue. A current one ends here, told like any other stopped entry.
        for (const TAssignmentPtr& assignment : unstarted) {
            if (assignment == slot.Following) {
                --state->InFlight;
            } else {
                state->Post(
                    [state, index, assignment] { state->Ended(index, assignment, {}, false); });
            }
        }
        slot.Current.reset();
        slot.Following.reset();
        slot.Changed.notify_all();
    }
    state->EndRunOnSlots();
}

void TDownloadScheduler::Close() {
    if (FState->Closed.exchange(true)) return;
    FState->Owner = nullptr;
    for (TSlot& slot : FState->Slots) {
        platform::TThreadId thread = 0;
        {
            std::lock_guard lock(slot.Lock);
            if (slot.Holder && slot.Holder->InRun && slot.Transfer) slot.Transfer->Abort();
            thread = slot.Thread;
        }
        slot.Changed.notify_all();
        if (thread != 0) platform::PostThreadTask(thread, [] {});
    }
}

bool TDownloadScheduler::RunIsOver() const {
    // A transfer counts until its end has been taken in here, so its outcome is always told
    // before the end of the run.
    return !FState->Closed && !FState->Dispatching && FState->Queue.empty() &&
           FState->InFlight == 0;
}

void TDownloadScheduler::CheckRunOver() {
    if (!FState->RunActive || !RunIsOver()) return;
    FState->RunActive = false;
    FState->EndRunOnSlots();
    Tell(OnRunOver);
}

std::string TDownloadScheduler::SlotURL(int slot) const {
    const TAssignmentPtr& current = FState->Slots[slot].Current;
    return current ? current->URL : std::string();
}

bool TDownloadScheduler::SlotBusy(int index) const {
    TSlot& slot = FState->Slots[index];
    if (slot.Current) return true;
    std::lock_guard lock(slot.Lock);
    return slot.Holder != nullptr || !slot.Next.empty();
}

bool TDownloadScheduler::RunOnSlot(int index, const std::string& url, TSlotJob job,
                                   std::function<void()> ended) {
    if (FState->Closed || index >= FState->Count || SlotBusy(index)) return false;
    auto assignment = std::make_shared<TAssignment>();
    assignment->URL = url;
    assignment->Job = std::move(job);
    assignment->JobEnded = std::move(ended);
    FState->Slots[index].Current = assignment;
    FState->Hand(index, assignment);
    Tell(OnSlotStarted, index, url);
    return true;
}

} // namespace core
