#include "core/download_scheduler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "core/target_path.h"
#include "platform/sysutils.h"
#include "platform/threads.h"

namespace core {

namespace {

std::atomic<int> liveWorkers{0};

// The window redraws a few times a second at most; more lines than this are not seen.
constexpr uint32_t ProgressIntervalMs = 50;

constexpr int LongestRetryDelayMs = 60000;

// How long a worker whose transfer has ended waits for the slot's next entry before it goes.
// The owner hands the next entry over within a moment, and sends the worker away at once when
// the slot gets none, on abort and on closing; so this bounds only an unusual pause.
constexpr auto IdleWorkerWait = std::chrono::seconds(2);

// Calls a copy of the callback: the callback may close the window, which destroys the
// scheduler and the original with it.
template <class Callback, class... Args> void Tell(const Callback& callback, Args&&... args) {
    if (!callback) return;
    const Callback copy = callback;
    copy(std::forward<Args>(args)...);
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

// One use of a slot's transfer: an entry given to the slot, or the page download. The abort
// marks it, and every later step of its transfer checks the mark.
struct TAssignment {
    std::string URL;
    std::string TargetPath;
    // Set under the slot's lock; exactly one of the two wins.
    std::atomic<bool> Aborted{false};  // the abort (or the closing) came first
    std::atomic<bool> Finished{false}; // the transfer had ended first
    bool InRun = false;                // under the slot's lock: the transfer may be running
    int Retries = 0;                   // further tries allowed after a transient failure
    int Tries = 0;                     // the worker's count, told to the owner by its end
};

using TAssignmentPtr = std::shared_ptr<TAssignment>;

struct TSlot {
    std::unique_ptr<TTransfer> Transfer;

    // Owner thread only.
    TAssignmentPtr Current; // the entry the slot is busy with; null while free

    // Shared with the slot's workers: the transfer runs one assignment at a time.
    std::mutex Lock;
    std::condition_variable TransferFree;
    TAssignmentPtr Holder; // the assignment using the transfer now

    // A worker whose transfer has ended waits here for the slot's next entry, so a run of small
    // files does not make a thread for every file. Under Lock.
    std::condition_variable WorkWaiting;
    int IdleWorkers = 0;
    TAssignmentPtr Next;     // handed to an idle worker, which takes it
    uint64_t Dismissals = 0; // raised to send the idle workers away

    // The measurement behind the progress line; only the holder's thread touches it, and the
    // transfer's hand-over orders one holder after the other.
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
    // It waited for an entry with the same target to end; the skip rule looks at it again.
    bool Waited = false;
};

struct TDownloadScheduler::TState : std::enable_shared_from_this<TState> {
    TDownloadScheduler* Owner; // null once closed
    const TPost Post;
    std::array<TSlot, SlotCount> Slots;
    std::atomic<bool> Closed{false};

    // Owner thread only.
    std::deque<TQueueEntry> Queue;
    std::string DestinationFolder;
    bool SkipExisting = false;
    bool AutoRefresh = false;
    int Retries = 0;
    bool Dispatching = false;
    bool RunActive = false;
    int InFlight = 0; // workers started whose end has not yet been taken in

    TState(TDownloadScheduler* owner, TPost post) : Owner(owner), Post(std::move(post)) {}

    bool Skips(const std::string& target) const {
        return SkipExisting && platform::FileExists(target);
    }
    bool TargetBusy(const std::string& target);
    void Start(int index);
    // Runs the assignment and leaves the worker idle; returns the slot's dismissal count as the
    // worker became idle.
    static uint64_t Work(const std::shared_ptr<TState>& state, int index,
                         const TAssignmentPtr& assignment);
    // Worker threads: the slot's next entry, or null once the worker is to go.
    TAssignmentPtr AwaitNext(int index, uint64_t dismissals);
    // Owner thread: the slot's idle workers go, as the slot has nothing for them now.
    void DismissIdleWorkers(int index);
    bool Progress(int index, const TAssignmentPtr& assignment, int64_t expected, int64_t received);
    // Worker threads: posts the slot's waiting line unless a post is on its way already.
    void PostProgress(int index);
    // Worker threads: true when the slot's waiting line is now the caller's to carry to the
    // owner (no post is on its way with it).
    bool TakeLinePost(int index);
    void ShowProgress(int index);
    void Ended(int index, const TAssignmentPtr& assignment, const TTransferResult& result);
    // What a transfer that came to its end does to the slot's progress line and, with auto
    // refresh, to the visible queue.
    void SlotDone(int index);
    void Report(TEntryOutcome outcome);
};

namespace {

// A worker runs its slot's transfers one after the other, as long as the owner hands it the
// slot's next entry, and then frees itself.
class TSlotWorker : public platform::TThread {
public:
    TSlotWorker(std::shared_ptr<TDownloadScheduler::TState> state, int slot,
                TAssignmentPtr assignment)
        : FState(std::move(state)), FSlot(slot), FAssignment(std::move(assignment)) {
        ++liveWorkers;
    }
    ~TSlotWorker() override { --liveWorkers; }

protected:
    void Execute() override {
        for (TAssignmentPtr assignment = std::move(FAssignment); assignment;) {
            const uint64_t dismissals = TDownloadScheduler::TState::Work(FState, FSlot, assignment);
            assignment = FState->AwaitNext(FSlot, dismissals);
        }
        // The state goes with a last post: its last reference, and the transfers with it, must
        // go on the owner's thread, which owns what the transfers are made of.
        const TDownloadScheduler::TPost post = FState->Post;
        post([state = std::move(FState)] {});
    }

private:
    std::shared_ptr<TDownloadScheduler::TState> FState;
    const int FSlot;
    TAssignmentPtr FAssignment;
};

// Slot 1's worker.
class ThreadType1 : public TSlotWorker {
public:
    using TSlotWorker::TSlotWorker;
};

// Slot 2's worker.
class ThreadType2 : public TSlotWorker {
public:
    using TSlotWorker::TSlotWorker;
};

} // namespace

bool TDownloadScheduler::TState::TargetBusy(const std::string& target) {
    for (TSlot& slot : Slots) {
        if (slot.Current && slot.Current->TargetPath == target) return true;
        std::lock_guard lock(slot.Lock);
        // An aborted transfer may still write one more piece into its file.
        if (slot.Holder && slot.Holder->TargetPath == target) return true;
    }
    return false;
}

void TDownloadScheduler::TState::Start(int index) {
    TSlot& slot = Slots[index];
    if (slot.Current) return;
    // Two transfers never write one file: an entry whose target is being written waits, and
    // the entries behind it go first.
    for (size_t position = 0; position < Queue.size();) {
        TQueueEntry& entry = Queue[position];
        const std::string target = TargetPath(DestinationFolder, entry.URL);
        if (TargetBusy(target)) {
            entry.Waited = true;
            ++position;
            continue;
        }
        const TQueueEntry taken = std::move(entry);
        Queue.erase(Queue.begin() + static_cast<std::ptrdiff_t>(position));
        Tell(Owner->OnTaken, position);
        if (Owner == nullptr) return;
        if (taken.Waited && Skips(target)) {
            Report({taken.URL, target, TEntryState::Skipped, 0, 0, "", 0, 0});
            if (Owner == nullptr) return;
            continue;
        }
        auto assignment = std::make_shared<TAssignment>();
        assignment->URL = taken.URL;
        assignment->TargetPath = target;
        assignment->Retries = Retries;
        slot.Current = assignment;
        ++InFlight;
        {
            std::lock_guard lock(slot.Lock);
            if (slot.IdleWorkers > 0 && !slot.Next) {
                slot.Next = assignment;
                slot.WorkWaiting.notify_one();
                return;
            }
        }
        if (index == 0) {
            platform::TThread::CreateRunning<ThreadType1>(shared_from_this(), index, assignment);
        } else {
            platform::TThread::CreateRunning<ThreadType2>(shared_from_this(), index, assignment);
        }
        return;
    }
}

uint64_t TDownloadScheduler::TState::Work(const std::shared_ptr<TState>& state, int index,
                                          const TAssignmentPtr& assignment) {
    TSlot& slot = state->Slots[index];
    const std::atomic<bool>& Closed = state->Closed;
    bool runs = false;
    {
        // The slot's previous transfer may still be closing its connection: one at a time, so
        // this worker waits for it (the owner never does).
        std::unique_lock lock(slot.Lock);
        slot.TransferFree.wait(lock, [&] { return !slot.Holder || assignment->Aborted || Closed; });
        runs = !assignment->Aborted && !Closed;
        if (runs) {
            slot.Holder = assignment;
            assignment->InRun = true;
        }
    }
    TTransferResult result;
    int tries = 0;
    while (runs) {
        ++tries;
        slot.Measure.Restart();
        result = slot.Transfer->Run(
            assignment->URL, assignment->TargetPath, [&](int64_t expected, int64_t received) {
                return state->Progress(index, assignment, expected, received);
            });
        std::unique_lock lock(slot.Lock);
        assignment->InRun = false;
        const auto stopped = [&] { return assignment->Aborted || Closed; };
        if (!result.Ok && result.Transient && tries <= assignment->Retries && !stopped()) {
            // The wait holds the slot; the abort and the closing wake it through TransferFree.
            const int delay = RetryDelayMs(tries, result.RetryAfterSeconds);
            slot.TransferFree.wait_for(lock, std::chrono::milliseconds(delay), stopped);
            if (!stopped()) {
                assignment->InRun = true;
                continue;
            }
        }
        if (!stopped()) assignment->Finished = true;
        slot.Holder.reset();
        lock.unlock();
        slot.TransferFree.notify_all();
        break;
    }
    assignment->Tries = tries;
    // The end carries the last figure, unless the throttle has posted it already: one post,
    // and so one wake-up of the owner, for both.
    const bool lastLine = runs && state->TakeLinePost(index);
    // Last, after every progress line of this transfer. The worker becomes idle first, so
    // the owner, taking in this end, can hand it the slot's next entry at once.
    uint64_t dismissals = 0;
    {
        std::lock_guard lock(slot.Lock);
        ++slot.IdleWorkers;
        dismissals = slot.Dismissals;
    }
    state->Post([state, index, assignment, result, lastLine] {
        if (lastLine) state->ShowProgress(index);
        state->Ended(index, assignment, result);
    });
    return dismissals;
}

TAssignmentPtr TDownloadScheduler::TState::AwaitNext(int index, uint64_t dismissals) {
    TSlot& slot = Slots[index];
    std::unique_lock lock(slot.Lock);
    // An entry handed over is always taken, even once closed: only its worker tells its end.
    slot.WorkWaiting.wait_for(lock, IdleWorkerWait,
                              [&] { return slot.Next || slot.Dismissals != dismissals || Closed; });
    --slot.IdleWorkers;
    return std::exchange(slot.Next, nullptr);
}

void TDownloadScheduler::TState::DismissIdleWorkers(int index) {
    TSlot& slot = Slots[index];
    {
        std::lock_guard lock(slot.Lock);
        ++slot.Dismissals;
    }
    slot.WorkWaiting.notify_all();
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

bool TDownloadScheduler::TState::TakeLinePost(int index) {
    TSlot& slot = Slots[index];
    std::lock_guard lock(slot.LineLock);
    if (!slot.LineWaiting || slot.LinePosted) return false;
    slot.LinePosted = true;
    slot.LinePostTick = platform::GetTickCount();
    return true;
}

void TDownloadScheduler::TState::ShowProgress(int index) {
    TSlot& slot = Slots[index];
    TProgressLine line;
    TAssignmentPtr owner;
    {
        std::lock_guard lock(slot.LineLock);
        slot.LinePosted = false;
        slot.LineWaiting = false;
        line = std::move(slot.Line);
        owner = std::move(slot.LineOwner);
    }
    // A line from a transfer that has since been aborted must not bring the bar back.
    if (Owner == nullptr || !owner || owner->Aborted) return;
    Tell(Owner->OnProgress, index, line);
}

void TDownloadScheduler::TState::Ended(int index, const TAssignmentPtr& assignment,
                                       const TTransferResult& result) {
    --InFlight;
    if (Owner == nullptr) return;
    TSlot& slot = Slots[index];
    if (slot.Current == assignment) slot.Current.reset();
    if (assignment->Finished) {
        SlotDone(index);
        Report({assignment->URL, assignment->TargetPath,
                result.Ok ? TEntryState::Done : TEntryState::Failed, result.Bytes,
                result.BytesExpected, result.Reason, result.ResumedAt, assignment->Tries});
    } else {
        // What arrived stays beside the target, where the next run resumes it.
        Report({assignment->URL, assignment->TargetPath, TEntryState::Aborted, result.Bytes,
                result.BytesExpected, "aborted", result.ResumedAt, assignment->Tries});
    }
    // The freed slot goes on at once; an entry that waited for this one's target may go now.
    // Once the queue has been given out, the run need not wait for the owner's next tick.
    if (Owner != nullptr && Dispatching) {
        Owner->Dispatch();
        if (Owner != nullptr && Queue.empty()) Owner->EndDispatching();
    }
    // A worker is kept only for the slot's next entry, given to it just now.
    if (!slot.Current) DismissIdleWorkers(index);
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

void TDownloadScheduler::TState::Report(TEntryOutcome outcome) {
    if (Owner != nullptr) Tell(Owner->OnEntryFinished, outcome);
}

// ---------------------------------------------------------------------------------------------

TDownloadScheduler::TDownloadScheduler(std::vector<std::unique_ptr<TTransfer>> transfers,
                                       TPost post)
    : FState(std::make_shared<TState>(this, std::move(post))) {
    for (int i = 0; i < SlotCount; ++i) FState->Slots[i].Transfer = std::move(transfers.at(i));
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

bool TDownloadScheduler::Enqueue(const std::string& url) {
    const std::string target = TargetPath(FState->DestinationFolder, url);
    if (FState->Skips(target)) {
        FState->Report({url, target, TEntryState::Skipped, 0, 0, "", 0, 0});
        return false;
    }
    FState->Queue.push_back({url, false});
    Tell(OnQueued, url);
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
}

void TDownloadScheduler::Dispatch() {
    if (FState->Closed) return;
    // Held: a callback may close the window and destroy this scheduler on the way.
    const std::shared_ptr<TState> state = FState;
    state->Start(0);
    if (state->Owner != nullptr && !state->Queue.empty()) state->Start(1);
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
    FState->Queue.clear();
    Tell(OnQueueCleared);
    for (TSlot& slot : FState->Slots) {
        {
            std::lock_guard lock(slot.Lock);
            // A transfer that has ended is told as it ended.
            if (slot.Current && !slot.Current->Finished) slot.Current->Aborted = true;
            if (slot.Holder && !slot.Holder->Finished) {
                slot.Holder->Aborted = true;
                // Under the lock, so the request reaches only the transfer it is meant for.
                if (slot.Holder->InRun) slot.Transfer->Abort();
            }
        }
        slot.Current.reset();
        slot.TransferFree.notify_all(); // an aborted worker waiting for the transfer gives up
    }
    for (int index = 0; index < SlotCount; ++index) FState->DismissIdleWorkers(index);
}

void TDownloadScheduler::Close() {
    if (FState->Closed.exchange(true)) return;
    FState->Owner = nullptr;
    for (TSlot& slot : FState->Slots) {
        {
            std::lock_guard lock(slot.Lock);
            if (slot.Holder && slot.Holder->InRun) slot.Transfer->Abort();
        }
        slot.TransferFree.notify_all();
        slot.WorkWaiting.notify_all();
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
    return slot.Holder != nullptr;
}

bool TDownloadScheduler::RunOnSlot(int index,
                                   const std::function<bool(const TTransfer::TProgress&)>& fetch) {
    const std::shared_ptr<TState> state = FState;
    TSlot& slot = state->Slots[index];
    auto page = std::make_shared<TAssignment>();
    {
        std::lock_guard lock(slot.Lock);
        if (slot.Current || slot.Holder || state->Closed) return false;
        slot.Holder = page;
        page->InRun = true;
    }
    struct TRelease {
        TSlot& Slot;
        const TAssignmentPtr& Page;
        ~TRelease() {
            {
                std::lock_guard lock(Slot.Lock);
                Page->InRun = false;
                Slot.Holder.reset();
            }
            Slot.TransferFree.notify_all();
        }
    } release{slot, page};
    slot.Measure.Restart();
    const bool reset = fetch([&](int64_t expected, int64_t received) {
        return state->Progress(index, page, expected, received);
    });
    if (reset && state->Owner != nullptr) state->SlotDone(index);
    return true;
}

} // namespace core
