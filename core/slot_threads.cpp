// The slots' threads: each makes its transfer, runs what it is handed one after the other,
// and carries each end and the newest progress line to the owner.
#include <chrono>

#include "core/scheduler_state.h"
#include "platform/sysutils.h"
#include "platform/threads.h"

namespace core {

namespace {

std::atomic<int> liveWorkers{0};
std::mutex workersLock;
std::condition_variable workersGone;

// The window redraws a few times a second at most; more lines than this are not seen.
constexpr uint32_t ProgressIntervalMs = 50;

// An idle slot's thread is woken when work comes; this only bounds how long a lost wake-up
// could keep it asleep.
constexpr uint32_t IdleWaitMs = 5000;

// Every slot has one of these for the scheduler's life, and so has the waker once a gap first
// holds an entry back; it frees itself once it is done.
class TWorkerThread : public platform::TThread {
public:
    explicit TWorkerThread(std::function<void()> work) : FWork(std::move(work)) { ++liveWorkers; }
    ~TWorkerThread() override {
        std::lock_guard lock(workersLock);
        if (--liveWorkers == 0) workersGone.notify_all();
    }

protected:
    void Execute() override { FWork(); }

private:
    std::function<void()> FWork;
};

} // namespace

int LiveWorkers() {
    return liveWorkers.load();
}

bool WaitForWorkers(int milliseconds) {
    std::unique_lock lock(workersLock);
    return workersGone.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [] { return liveWorkers == 0; });
}

void TDownloadScheduler::TState::StartThreads() {
    for (int index = 0; index < Count; ++index) {
        TSlot& slot = Slots[index];
        if (slot.ThreadStarted) continue;
        slot.ThreadStarted = true;
        platform::TThread::CreateRunning<TWorkerThread>(
            [state = shared_from_this(), index] { Serve(state, index); });
    }
}

void TDownloadScheduler::TState::StartWaker() {
    if (Closed) return;
    platform::TThread::CreateRunning<TWorkerThread>([state = shared_from_this()] { Wake(state); });
}

void TDownloadScheduler::TState::Wake(const std::shared_ptr<TState>& state) {
    std::unique_lock lock(state->WakeLock);
    while (!state->Closed) {
        if (!state->WakeAt) {
            state->WakeChanged.wait(lock);
            continue;
        }
        const auto at = *state->WakeAt;
        if (std::chrono::steady_clock::now() < at) {
            // A sooner wake-up or the closing ends the wait early; the loop looks again.
            state->WakeChanged.wait_until(lock, at);
            continue;
        }
        state->WakeAt.reset();
        lock.unlock();
        state->Post([state] { state->GapPassed(); });
        lock.lock();
    }
}

bool TDownloadScheduler::TState::WaitForGap(int index, std::unique_lock<std::mutex>& lock,
                                            const TAssignment& assignment) {
    const auto stopped = [&] { return assignment.Aborted || Closed; };
    for (;;) {
        if (stopped()) return false;
        int waitMs = 0;
        if (Pace.TryStart(assignment.HostKey, waitMs)) return true;
        // The abort and the closing wake it, as they wake a retry's wait.
        Slots[index].Changed.wait_for(lock, std::chrono::milliseconds(waitMs), stopped);
    }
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
        std::unique_lock lock(slot.Lock);
        runs = assignment->InRun;
        // An entry the owner did not start itself keeps to its server's gap here. No call runs
        // while it waits, so the abort only marks it; one that came before it marked the
        // transfer too, which must not stop the slot's next call.
        if (runs && !assignment->Job && !assignment->Claimed) {
            assignment->InRun = false;
            runs = state->WaitForGap(index, lock, *assignment);
            assignment->InRun = runs;
            if (!runs) {
                if (transfer) transfer->ForgetAbort();
                slot.Holder.reset();
            }
        }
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
            const std::string note = state->Pace.Answered(assignment->HostKey, outcome.StatusCode);
            if (!note.empty()) {
                state->Post([state, note] {
                    if (state->Owner != nullptr) Tell(state->Owner->OnNote, note);
                });
            }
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
            // The next try is another request to the server, and keeps to its gap as well.
            if (state->WaitForGap(index, lock, *assignment)) {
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

} // namespace core
