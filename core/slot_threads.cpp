// The slots' threads: each makes its transfer, runs what it is handed one after the other,
// and carries each end and the newest progress line to the owner.
#include <algorithm>
#include <chrono>
#include <climits>

#include "core/scheduler_state.h"
#include "platform/sysutils.h"
#include "platform/threads.h"
#include "sock/tls_channel.h"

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
    void Execute() override {
        FWork();
        EndThreadTls();
    }

private:
    std::function<void()> FWork;
};

} // namespace

int LiveWorkers() {
    // Under the lock, so that nobody sees the last one gone while it still tells so: a process
    // that ends then would destroy what it tells with under it.
    std::lock_guard lock(workersLock);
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
            // The transfer went on with it as one of several on its connection.
            if (transfer && transfer->Carrying()) Carry(state, index, *transfer);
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

namespace {

// The slot's side of the further connections of one call of its transfer (see TConnectionHost):
// what the transfer wants goes to the owner, what the owner grants comes back under the slot's
// lock, and everything is given back when the call ends.
class TSlotConnections : public TConnectionHost {
public:
    TSlotConnections(const std::shared_ptr<TDownloadScheduler::TState>& state, int index,
                     TAssignmentPtr assignment)
        : FState(state), FIndex(index), FSlot(state->Slots[index]),
          FAssignment(std::move(assignment)) {
        std::lock_guard lock(FSlot.Lock);
        FSlot.ConnectionsGranted = 0;
        FSlot.Connections = 1;
    }
    ~TSlotConnections() override {
        Want(0);
        std::lock_guard lock(FSlot.Lock);
        FSlot.OnConnectionsGranted = nullptr;
        FSlot.Connections = 0;
    }
    TSlotConnections(const TSlotConnections&) = delete;
    TSlotConnections& operator=(const TSlotConnections&) = delete;

    void Want(int count) override {
        count = std::max(count, 0);
        if (count == FWanted) return;
        FWanted = count;
        {
            std::lock_guard lock(FSlot.Lock);
            FSlot.ConnectionsGranted = std::min(FSlot.ConnectionsGranted, count);
        }
        FState->Post([state = FState, index = FIndex, assignment = FAssignment, count] {
            state->WantConnections(index, assignment, count);
        });
    }
    int Granted() const override {
        std::lock_guard lock(FSlot.Lock);
        return std::min(FSlot.ConnectionsGranted, FWanted);
    }
    void OnGranted(std::function<void()> granted) override {
        std::lock_guard lock(FSlot.Lock);
        FSlot.OnConnectionsGranted = std::move(granted);
    }
    void Using(int count) override { FSlot.Connections = count; }
    void Refused(const std::string& why) override {
        FState->Post(
            [state = FState, host = FAssignment->HostKey, why] { state->HostRefused(host, why); });
    }

private:
    const std::shared_ptr<TDownloadScheduler::TState> FState;
    const int FIndex;
    TSlot& FSlot;
    const TAssignmentPtr FAssignment;
    int FWanted = 0;
};

} // namespace

void TDownloadScheduler::TState::TellGranted(int index) {
    std::function<void()> granted;
    {
        std::lock_guard lock(Slots[index].Lock);
        granted = Slots[index].OnConnectionsGranted;
    }
    if (granted) granted();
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
            outcome.Kind = TFailureKind::Other;
            outcome.Reason = noTransfer;
        } else if (assignment->Job) {
            try {
                reset = assignment->Job(*transfer, progress);
            } catch (...) {
                // The job keeps its own account of what went wrong.
            }
        } else {
            {
                TSlotConnections connections(state, index, assignment);
                transfer->OfferConnections(&connections);
                outcome = transfer->Run(assignment->URL, assignment->TargetPath, progress);
                transfer->OfferConnections(nullptr);
            }
            const std::string note = state->Pace.Answered(assignment->HostKey, outcome.StatusCode);
            if (!note.empty()) {
                state->Post([state, note] {
                    if (state->Owner != nullptr) Tell(state->Owner->OnNote, note);
                });
            }
            if (transfer->Carrying()) {
                // Its end comes through Carry, with those the connection carries beside it.
                std::lock_guard lock(slot.Lock);
                // A stop meant for this entry alone must not end the connection that goes on
                // to carry others; the entry's own stream stops at its first piece.
                if (std::exchange(slot.StopOnly, false)) transfer->ForgetAbort();
                slot.Holder.reset();
                slot.Carrying.push_back(assignment);
                assignment->Tries = tries;
                return;
            }
        }
        std::unique_lock lock(slot.Lock);
        assignment->InRun = false;
        // Every abort meant for this call has been handed over under the lock by now.
        if (transfer) transfer->ForgetAbort();
        slot.StopOnly = false;
        const auto stopped = [&] { return assignment->Aborted || state->Closed; };
        if (!assignment->Job && WorthAnotherTry(outcome) && tries <= assignment->Retries &&
            !stopped()) {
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
    state->PostEnd(index, assignment, std::move(outcome), reset, runs);
}

void TDownloadScheduler::TState::PostEnd(int index, const TAssignmentPtr& assignment,
                                         TEntryOutcome outcome, bool reset, bool ran) {
    // The end carries the last figure: one post, and so one wake-up of the owner, for both.
    // It is taken now, since the slot goes on with its next entry at once.
    std::optional<TProgressLine> last;
    if (ran) last = TakeLastLine(index, assignment);
    Post(
        [state = shared_from_this(), index, assignment, outcome = std::move(outcome), reset, last] {
            if (last && state->Owner != nullptr && !assignment->Aborted)
                Tell(state->Owner->OnProgress, index, *last);
            state->Ended(index, assignment, outcome, reset);
        });
}

namespace {

// The slot's side of a transfer that carries several entries at once: it hands the transfer
// what the owner handed the slot for the connection's server, keeps each one's tries and
// figures, and tells each end as Work tells one.
class TSlotStreams : public TStreamHost {
public:
    TSlotStreams(const std::shared_ptr<TDownloadScheduler::TState>& state, int index)
        : FState(state), FIndex(index), FSlot(state->Slots[index]) {
        std::lock_guard lock(FSlot.Lock);
        // What Work left to the transfer: the entry it went on with.
        for (const TAssignmentPtr& assignment : FSlot.Carrying) {
            FCarried.emplace_back(assignment, assignment->Tries);
            FHost = assignment->HostKey;
            FFirst = assignment;
        }
        FSlotMeasure.Restart();
    }
    TSlotStreams(const TSlotStreams&) = delete;
    TSlotStreams& operator=(const TSlotStreams&) = delete;

    TEntry First() const override {
        const TAssignment& first = *FFirst;
        return TEntry{first.Id, first.URL, first.TargetPath};
    }

    void CanCarry(int streams) override {
        FState->Post([state = FState, index = FIndex, host = FHost, streams] {
            state->CarryingChanged(index, host, streams);
        });
    }

    std::optional<TEntry> Take() override {
        const uint32_t now = platform::GetTickCount();
        for (auto waiting = FWaiting.begin(); waiting != FWaiting.end(); ++waiting) {
            const bool stopped = Stopped(*waiting->Assignment);
            if (!stopped && static_cast<int32_t>(waiting->Due - now) > 0) continue;
            // Another try is a request like any other: it keeps to the server's gap.
            int gapMs = 0;
            if (!stopped && !FState->Pace.TryStart(FHost, gapMs)) {
                waiting->Due = now + static_cast<uint32_t>(gapMs);
                continue;
            }
            TCarried carried{waiting->Assignment, waiting->Tries + 1};
            FWaiting.erase(waiting);
            if (stopped) {
                Finish(carried, {}, false);
                return Take();
            }
            return Begin(std::move(carried));
        }
        TAssignmentPtr next;
        {
            std::lock_guard lock(FSlot.Lock);
            if (FSlot.Next.empty()) return std::nullopt;
            const TAssignmentPtr& front = FSlot.Next.front();
            // Another server's entry, or a job, waits for the slot's own turn.
            if (front->Job || front->HostKey != FHost) return std::nullopt;
            next = front;
            FSlot.Next.pop_front();
            if (!Stopped(*next)) {
                next->InRun = true;
                FSlot.Carrying.push_back(next);
            }
        }
        if (Stopped(*next)) {
            FState->PostEnd(FIndex, next, {}, false, false);
            return Take();
        }
        FCarried.emplace_back(next, 1);
        return TEntry{next->Id, next->URL, next->TargetPath};
    }

    void Ended(TEntryId id, TEntryOutcome outcome) override {
        const auto found = Find(id);
        if (found == FCarried.end()) return;
        const std::string note = FState->Pace.Answered(FHost, outcome.StatusCode);
        if (!note.empty()) {
            FState->Post([state = FState, note] {
                if (state->Owner != nullptr) Tell(state->Owner->OnNote, note);
            });
        }
        TCarried carried = std::move(*found);
        FCarried.erase(found);
        FDoneBytes += carried.Received;
        TAssignment& assignment = *carried.Assignment;
        {
            std::lock_guard lock(FSlot.Lock);
            assignment.InRun = false;
        }
        if (!Stopped(assignment) && WorthAnotherTry(outcome) &&
            carried.Tries <= assignment.Retries) {
            // The entry keeps its place with the slot while it waits, as Work's retries do.
            const int delay = RetryDelayMs(carried.Tries, outcome.RetryAfterSeconds);
            FWaiting.push_back({carried.Assignment, carried.Tries,
                                platform::GetTickCount() + static_cast<uint32_t>(delay)});
            return;
        }
        Finish(carried, std::move(outcome), true);
    }

    bool Progress(TEntryId id, int64_t expected, int64_t received) override {
        const auto found = Find(id);
        if (found == FCarried.end()) return false;
        if (Stopped(*found->Assignment)) return false;
        found->Expected = expected;
        found->Received = received;
        // The line names the entry the slot has been on longest, at the speed of them all.
        TCarried& oldest = FCarried.front();
        const uint32_t now = platform::GetTickCount();
        int64_t inFlight = 0;
        for (const TCarried& carried : FCarried) inFlight += carried.Received;
        TProgressLine line =
            ProgressOnPacket(oldest.Measure, oldest.Expected, oldest.Received, now);
        line.Speed = ProgressOnPacket(FSlotMeasure, 0, FDoneBytes + inFlight, now).Speed;
        line.Entry = oldest.Assignment->Id;
        line.More = static_cast<int>(FCarried.size()) - 1;
        FState->ShowLine(FIndex, oldest.Assignment, std::move(line), id, expected, received);
        return true;
    }

    bool Done() const override {
        std::lock_guard lock(FSlot.Lock);
        if (FState->Closed || FSlot.RunEnded) return true;
        return !FSlot.Next.empty() &&
               (FSlot.Next.front()->Job || FSlot.Next.front()->HostKey != FHost);
    }

    int NextTryMs() const override {
        if (FWaiting.empty()) return -1;
        const uint32_t now = platform::GetTickCount();
        int32_t soonest = INT32_MAX;
        for (const TWaiting& waiting : FWaiting) {
            if (Stopped(*waiting.Assignment)) return 0;
            soonest =
                std::min(soonest, std::max<int32_t>(0, static_cast<int32_t>(waiting.Due - now)));
        }
        return soonest;
    }

    // The transfer has carried everything it will: what it still held, or what waits for a
    // try it will not make, ends here.
    void EndAll() {
        while (!FCarried.empty()) {
            TCarried carried = std::move(FCarried.front());
            FCarried.erase(FCarried.begin());
            TEntryOutcome outcome;
            outcome.Reason = "no answer";
            Finish(carried, std::move(outcome), true);
        }
        for (TWaiting& waiting : FWaiting) {
            TCarried carried{waiting.Assignment, waiting.Tries};
            TEntryOutcome outcome;
            outcome.Reason = "no answer";
            Finish(carried, std::move(outcome), true);
        }
        FWaiting.clear();
    }

private:
    struct TCarried {
        TCarried(TAssignmentPtr assignment, int tries)
            : Assignment(std::move(assignment)), Tries(tries) {}
        TAssignmentPtr Assignment;
        int Tries = 1;
        int64_t Expected = 0;
        int64_t Received = 0;
        TProgressMeasure Measure;
    };
    struct TWaiting {
        TAssignmentPtr Assignment;
        int Tries;
        uint32_t Due;
    };

    bool Stopped(const TAssignment& assignment) const {
        return assignment.Aborted || FState->Closed;
    }

    std::vector<TCarried>::iterator Find(TEntryId id) {
        return std::find_if(FCarried.begin(), FCarried.end(),
                            [&](const TCarried& carried) { return carried.Assignment->Id == id; });
    }

    std::optional<TEntry> Begin(TCarried carried) {
        {
            std::lock_guard lock(FSlot.Lock);
            carried.Assignment->InRun = true;
        }
        const TAssignmentPtr assignment = carried.Assignment;
        FCarried.push_back(std::move(carried));
        return TEntry{assignment->Id, assignment->URL, assignment->TargetPath};
    }

    // Tells the owner how the entry ended; `ran`: its transfer ran.
    void Finish(TCarried& carried, TEntryOutcome outcome, bool ran) {
        TAssignmentPtr assignment = carried.Assignment;
        {
            std::lock_guard lock(FSlot.Lock);
            if (!Stopped(*assignment)) assignment->Finished = true;
            FSlot.Carrying.erase(
                std::remove(FSlot.Carrying.begin(), FSlot.Carrying.end(), assignment),
                FSlot.Carrying.end());
        }
        assignment->Tries = carried.Tries;
        FState->PostEnd(FIndex, assignment, std::move(outcome), false, ran);
    }

    const std::shared_ptr<TDownloadScheduler::TState> FState;
    const int FIndex;
    TSlot& FSlot;
    std::string FHost;
    TAssignmentPtr FFirst;
    std::vector<TCarried> FCarried; // in flight, the longest first
    std::vector<TWaiting> FWaiting; // waiting for another try
    TProgressMeasure FSlotMeasure;
    int64_t FDoneBytes = 0;
};

} // namespace

void TDownloadScheduler::TState::Carry(const std::shared_ptr<TState>& state, int index,
                                       TTransfer& transfer) {
    TSlot& slot = state->Slots[index];
    TAssignmentPtr first;
    {
        std::lock_guard lock(slot.Lock);
        if (!slot.Carrying.empty()) first = slot.Carrying.front();
    }
    const std::string server = first ? first->HostKey : std::string();
    bool claimed = false;
    if (!server.empty()) {
        std::lock_guard lock(state->CarrierLock);
        const auto [carrier, made] = state->Carriers.emplace(server, index);
        claimed = made;
        // The owner hears of the carrier before it hears of any entry given back for it, so
        // that it hands those to this connection and no other.
        if (made) state->Post([state, index, server] { state->CarryingChanged(index, server, 2); });
        if (!made && carrier->second != index) {
            // Two slots found out at once that the server carries many on one connection: the
            // other's does, and this one lets its own go before asking anything.
            transfer.Yield();
            {
                std::lock_guard slotLock(slot.Lock);
                first->InRun = false;
                slot.Carrying.clear();
            }
            state->Post([state, index, first] { state->Ended(index, first, {}, false, true); });
            return;
        }
    }
    TSlotStreams host(state, index);
    transfer.Carry(host);
    host.EndAll();
    if (claimed) {
        std::lock_guard lock(state->CarrierLock);
        state->Carriers.erase(server);
    }
    state->Post([state, index] { state->CarryingChanged(index, "", 0); });
}

bool TDownloadScheduler::TState::Progress(int index, const TAssignmentPtr& assignment,
                                          int64_t expected, int64_t received) {
    if (assignment->Aborted || Closed) return false;
    TSlot& slot = Slots[index];
    TProgressLine line =
        ProgressOnPacket(slot.Measure, expected, received, platform::GetTickCount());
    line.Connections = slot.Connections;
    ShowLine(index, assignment, std::move(line), assignment->Id, expected, received);
    return true;
}

void TDownloadScheduler::TState::ShowLine(int index, const TAssignmentPtr& owner,
                                          TProgressLine line, TEntryId id, int64_t expected,
                                          int64_t received) {
    TSlot& slot = Slots[index];
    {
        std::lock_guard lock(slot.LineLock);
        if (id != 0) slot.Figures[id] = {expected, received};
        slot.Line = std::move(line);
        slot.LineOwner = owner;
        slot.LineWaiting = true;
    }
    PostProgress(index);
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
    std::optional<TProgressLine> line;
    TAssignmentPtr owner;
    std::map<TEntryId, std::pair<int64_t, int64_t>> figures;
    {
        std::lock_guard lock(slot.LineLock);
        slot.LinePosted = false;
        figures.swap(slot.Figures);
        // The line of a following entry waits until the owner has heard that it started.
        if (slot.LineWaiting && slot.LineOwner && slot.LineOwner == slot.Current) {
            slot.LineWaiting = false;
            line = std::move(slot.Line);
            owner = std::move(slot.LineOwner);
        }
    }
    // A line from a transfer that has since been aborted must not bring the bar back.
    if (line && Owner != nullptr && !owner->Aborted) Tell(Owner->OnProgress, index, *line);
    for (const auto& [id, figure] : figures) {
        if (Owner == nullptr) return;
        Tell(Owner->OnEntryProgress, id, figure.first, figure.second);
    }
}

} // namespace core
