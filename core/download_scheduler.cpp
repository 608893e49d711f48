#include "core/download_scheduler.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include "core/scheduler_state.h"
#include "core/target_path.h"
#include "platform/messages.h"
#include "platform/sysutils.h"

namespace core {

namespace {

constexpr int LongestRetryDelayMs = 60000;

// An entry whose file is already there.
TEntryOutcome Skipped(TEntryId id, const std::string& url, const std::string& target) {
    TEntryOutcome outcome;
    outcome.Id = id;
    outcome.URL = url;
    outcome.TargetPath = target;
    outcome.State = TEntryState::Skipped;
    return outcome;
}

} // namespace

TEntryId NewEntryId() {
    static std::atomic<TEntryId> last{0};
    return ++last;
}

int RetryDelayMs(int retry, int retryAfterSeconds) {
    if (retryAfterSeconds >= 0)
        return static_cast<int>(
            std::min<int64_t>(int64_t{retryAfterSeconds} * 1000, LongestRetryDelayMs));
    return std::min(1000 << std::clamp(retry - 1, 0, 6), LongestRetryDelayMs);
}

bool WorthAnotherTry(const TEntryOutcome& outcome) {
    if (outcome.State != TEntryState::Failed) return false;
    switch (outcome.Kind) {
    case TFailureKind::Refused:
    case TFailureKind::ConnectFailed:
    case TFailureKind::ConnectionLost:
    case TFailureKind::CutShort:
    case TFailureKind::LookupTimedOut:
    case TFailureKind::ConnectTimedOut:
    case TFailureKind::HandshakeTimedOut:
    case TFailureKind::TimedOut:
        return true;
    // The file or its name is at fault, whatever the server answered last.
    case TFailureKind::LocalFile:
    case TFailureKind::Mismatch:
    case TFailureKind::Aborted:
        return false;
    default:
        break;
    }
    // A busy or failing server, or one that gave up waiting for the request: also where the
    // answer it sent was broken.
    const int status = outcome.StatusCode;
    return status >= 500 || status == 408 || status == 429;
}

std::vector<std::string> TDownloadScheduler::TState::BusyTargets() {
    std::vector<std::string> busyTargets;
    for (TSlot& busy : Slots) {
        for (const TAssignmentPtr& held : {busy.Current, busy.Following}) {
            if (held) busyTargets.push_back(held->TargetPath);
        }
        for (const TAssignmentPtr& held : busy.Carried) busyTargets.push_back(held->TargetPath);
        std::lock_guard lock(busy.Lock);
        // An aborted transfer may still write one more piece into its file.
        if (busy.Holder) busyTargets.push_back(busy.Holder->TargetPath);
        for (const TAssignmentPtr& held : busy.Carrying) busyTargets.push_back(held->TargetPath);
    }
    return busyTargets;
}

TAssignmentPtr TDownloadScheduler::TState::TakeFromQueue(size_t position,
                                                         const std::string& target) {
    const TQueueEntry taken = std::move(Queue[position]);
    Queue.erase(Queue.begin() + static_cast<std::ptrdiff_t>(position));
    Tell(Owner->OnTaken, taken.Id);
    if (Owner == nullptr) return nullptr;
    if (taken.Waited && Skips(target)) {
        Report(Skipped(taken.Id, taken.URL, target));
        return nullptr;
    }
    auto assignment = std::make_shared<TAssignment>();
    assignment->Id = taken.Id;
    assignment->URL = taken.URL;
    assignment->TargetPath = target;
    assignment->HostKey = taken.HostKey;
    assignment->Retries = Retries;
    ++InFlight;
    return assignment;
}

bool TDownloadScheduler::TState::Start(int index, bool following) {
    TSlot& slot = Slots[index];
    // Two transfers never write one file, and a server gets no more than its share: an entry
    // that would break either rule waits, and the entries behind it go first.
    const std::vector<std::string> busyTargets = BusyTargets();
    const auto busyTarget = [&](const std::string& target) {
        return std::find(busyTargets.begin(), busyTargets.end(), target) != busyTargets.end();
    };
    const std::vector<std::string> busyHosts = BusyHosts(index, nullptr);
    const auto hostFull = [&](const std::string& host) { return HostFull(busyHosts, host, index); };
    // A server whose gap has not passed holds back its own entries only.
    int soonest = -1;
    const auto wakeForHeld = [&] {
        if (soonest >= 0) WakeIn(soonest);
    };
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
        // An entry that is skipped sends no request.
        const bool skips = entry.Waited && Skips(target);
        if (!skips && !MayStart(entry.HostKey, following, soonest)) {
            ++position;
            continue;
        }
        const TAssignmentPtr assignment = TakeFromQueue(position, target);
        if (Owner == nullptr) return false;
        if (!assignment) continue;
        wakeForHeld();
        assignment->Claimed = !following;
        if (following) {
            slot.Following = assignment;
            Hand(index, assignment);
            return true;
        }
        slot.Current = assignment;
        Hand(index, assignment);
        Tell(Owner->OnSlotStarted, index, assignment->Id, assignment->URL);
        return true;
    }
    wakeForHeld();
    return false;
}

bool TDownloadScheduler::TState::FillCarrier(int index) {
    TSlot& slot = Slots[index];
    if (slot.CarryLimit <= 1 || (slot.Current && slot.Current->Job)) return false;
    std::vector<std::string> busyTargets = BusyTargets();
    const auto room = [&] {
        return (slot.Current ? 1 : 0) + slot.Carried.size() < static_cast<size_t>(slot.CarryLimit);
    };
    // A server whose gap has not passed gets one request per gap, on its connection as
    // anywhere.
    int soonest = -1;
    for (size_t position = 0; position < Queue.size() && room();) {
        TQueueEntry& entry = Queue[position];
        // Only the server whose connection carries them; the others wait for their own.
        if (entry.HostKey != slot.CarryHost) {
            ++position;
            continue;
        }
        const std::string target = TargetPath(DestinationFolder, entry.URL);
        if (std::find(busyTargets.begin(), busyTargets.end(), target) != busyTargets.end()) {
            entry.Waited = true;
            ++position;
            continue;
        }
        const bool skips = entry.Waited && Skips(target);
        if (!skips && !MayStart(entry.HostKey, false, soonest)) break;
        const TAssignmentPtr assignment = TakeFromQueue(position, target);
        if (Owner == nullptr) return true;
        if (!assignment) continue;
        assignment->Claimed = true;
        busyTargets.push_back(target);
        // A carrier whose entries have all ended goes on with its server's first.
        if (slot.Current) {
            slot.Carried.push_back(assignment);
        } else {
            slot.Current = assignment;
        }
        Hand(index, assignment);
        Tell(Owner->OnSlotStarted, index, assignment->Id, assignment->URL);
        if (Owner == nullptr) return true;
    }
    if (soonest >= 0) WakeIn(soonest);
    return slot.Current != nullptr;
}

void TDownloadScheduler::TState::CarryingChanged(int index, const std::string& host, int limit) {
    if (Owner == nullptr) return;
    TSlot& slot = Slots[index];
    slot.CarryHost = host;
    slot.CarryLimit = limit;
    // One connection to a server carries its entries: where another slot's connection carries
    // them already, this one ends what it has and takes no more.
    for (int other = 0; other < MaxSlotCount && limit > 1; ++other) {
        if (other != index && Slots[other].CarryLimit > 1 && Slots[other].CarryHost == host)
            slot.CarryLimit = 1;
    }
    if (limit > 1 && slot.Following && slot.Following->HostKey == host) {
        // The transfer takes it as one of those it carries, at once: it has started.
        slot.Carried.push_back(std::exchange(slot.Following, nullptr));
        Tell(Owner->OnSlotStarted, index, slot.Carried.back()->Id, slot.Carried.back()->URL);
        if (Owner == nullptr) return;
    }
    // The server's entries that other slots hold for next come back for this connection,
    // where their threads have not begun them: each would only open a connection to find
    // this one carrying them.
    for (int other = 0; other < MaxSlotCount && limit > 1; ++other) {
        const TAssignmentPtr following = Slots[other].Following;
        if (other == index || !following || following->HostKey != host) continue;
        if (TakeBackFollowing(following->Id)) PutBack(*following);
    }
    if (Dispatching) Owner->Dispatch();
}

void TDownloadScheduler::TState::PutBack(const TAssignment& assignment) {
    Queue.push_front({assignment.Id, assignment.URL, assignment.HostKey, false});
    // Given out once, it is the run's again, however far its dispatching had got.
    if (RunActive && !RunAborted) Dispatching = true;
}

bool TDownloadScheduler::TState::MayStart(const std::string& host, bool following, int& soonest) {
    if (following) return !Pace.Paced(host);
    int waitMs = 0;
    if (Pace.TryStart(host, waitMs)) return true;
    soonest = soonest < 0 ? waitMs : std::min(soonest, waitMs);
    return false;
}

void TDownloadScheduler::TState::WakeIn(int ms) {
    const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    {
        std::lock_guard lock(WakeLock);
        if (WakeAt && *WakeAt <= at) return;
        WakeAt = at;
    }
    WakeChanged.notify_all();
    if (!std::exchange(WakerStarted, true)) StartWaker();
}

void TDownloadScheduler::TState::GapPassed() {
    if (Owner == nullptr || !Dispatching) return;
    Owner->Dispatch();
    if (Owner != nullptr && Queue.empty()) Owner->EndDispatching();
}

bool TDownloadScheduler::TState::TakeBackFollowing(TEntryId id) {
    for (TSlot& slot : Slots) {
        if (!slot.Following || slot.Following->Id != id) continue;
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
        std::vector<TAssignmentPtr> held = busy.Carried;
        held.push_back(busy.Current);
        held.push_back(busy.Following);
        for (const TAssignmentPtr& one : held) {
            if (one && one.get() != except && !one->HostKey.empty() &&
                std::find(hosts.begin(), hosts.end(), one->HostKey) == hosts.end())
                hosts.push_back(one->HostKey);
        }
        // The further connections of one entry fetched over several count each.
        if (busy.Current && busy.Current.get() != except && !busy.Current->HostKey.empty())
            hosts.insert(hosts.end(), static_cast<size_t>(busy.ConnectionsGiven),
                         busy.Current->HostKey);
        busyHosts.insert(busyHosts.end(), hosts.begin(), hosts.end());
    }
    return busyHosts;
}

bool TDownloadScheduler::TState::HostFull(const std::vector<std::string>& busyHosts,
                                          const std::string& host, int forSlot) const {
    if (host.empty()) return false;
    // A slot whose connection carries the server's entries takes them all: a second
    // connection to it would only go against the server's wishes.
    for (int index = 0; index < MaxSlotCount; ++index) {
        const TSlot& slot = Slots[index];
        if (index != forSlot && slot.CarryLimit > 1 && slot.CarryHost == host) return true;
    }
    return PerHost > 0 && std::count(busyHosts.begin(), busyHosts.end(), host) >= PerHost;
}

bool TDownloadScheduler::TState::TakeOver(int index, bool following) {
    for (int other = 0; other < MaxSlotCount; ++other) {
        TSlot& busy = Slots[other];
        if (other == index || !busy.Following) continue;
        // Beside the slot's current transfer rather than after it, it must keep to the limit; as
        // the slot's following entry it takes the current one's place.
        if (HostFull(BusyHosts(following ? index : -1, busy.Following.get()),
                     busy.Following->HostKey, index))
            continue;
        {
            std::lock_guard lock(busy.Lock);
            // Once its thread has taken it, it runs there.
            const auto handed = std::find(busy.Next.begin(), busy.Next.end(), busy.Following);
            if (handed == busy.Next.end()) continue;
            busy.Next.erase(handed);
        }
        const TAssignmentPtr assignment = std::exchange(busy.Following, nullptr);
        if (following) {
            Slots[index].Following = assignment;
            Hand(index, assignment);
            return true;
        }
        Slots[index].Current = assignment;
        Hand(index, assignment);
        Tell(Owner->OnSlotStarted, index, assignment->Id, assignment->URL);
        return true;
    }
    return false;
}

void TDownloadScheduler::TState::Ended(int index, const TAssignmentPtr& assignment,
                                       TEntryOutcome outcome, bool reset, bool givenBack) {
    if (!assignment->Job) --InFlight;
    if (Owner == nullptr) return;
    TSlot& slot = Slots[index];
    if (slot.Current == assignment) {
        // Its transfer has closed whatever further connections it had.
        slot.ConnectionsWanted = 0;
        slot.ConnectionsGiven = 0;
        std::lock_guard lock(slot.Lock);
        slot.ConnectionsGranted = 0;
    }
    // The slot's thread went on with its following entry as this one ended; the owner hears
    // of its start once it has heard of this end.
    TAssignmentPtr next;
    if (slot.Current == assignment && !slot.Carried.empty()) {
        // The longest carried one comes first; it was told started as it was handed.
        slot.Current = slot.Carried.front();
        slot.Carried.erase(slot.Carried.begin());
    } else if (slot.Current == assignment) {
        slot.Current = std::exchange(slot.Following, nullptr);
        next = slot.Current;
    }
    if (slot.Following == assignment) slot.Following.reset();
    slot.Carried.erase(std::remove(slot.Carried.begin(), slot.Carried.end(), assignment),
                       slot.Carried.end());
    // While others of the slot's entries are still in flight, its line goes on with them.
    const bool lineRests = slot.Current == nullptr || next != nullptr;
    if (assignment->Job) {
        if (reset) SlotDone(index, true);
        if (Owner != nullptr) Tell(assignment->JobEnded);
    } else if (givenBack && !assignment->Aborted) {
        // Nothing of it was asked for: it waits at the head of the queue again, for the
        // connection that carries its server, and has cost no try.
        PutBack(*assignment);
        SlotDone(index, lineRests);
    } else {
        outcome.Id = assignment->Id;
        outcome.URL = assignment->URL;
        if (outcome.TargetPath.empty()) outcome.TargetPath = assignment->TargetPath;
        outcome.Tries = assignment->Tries;
        if (assignment->Finished) {
            SlotDone(index, lineRests);
            if (outcome.State == TEntryState::Aborted) outcome.State = TEntryState::Failed;
        } else {
            // What arrived stays beside the target, where the next run resumes it.
            outcome.State = TEntryState::Aborted;
            outcome.Kind = TFailureKind::Aborted;
            outcome.Reason = "aborted";
        }
        if (Owner != nullptr) Report(outcome);
    }
    if (next && Owner != nullptr && slot.Current == next)
        Tell(Owner->OnSlotStarted, index, next->Id, next->URL);
    // The freed slot goes on at once; an entry that waited for this one's target or server
    // may go now. Once the queue has been given out, the run need not wait for a tick. An
    // entry that waits behind another slot's transfer comes here first: that transfer may be
    // a long one, and this slot has shown that it goes on.
    if (Owner != nullptr && index < Count && !slot.Following && slot.CarryLimit <= 1 &&
        !(slot.Current && slot.Current->Job))
        TakeOver(index, slot.Current != nullptr);
    if (Owner != nullptr && Dispatching) {
        Owner->Dispatch();
        if (Owner != nullptr && Queue.empty()) Owner->EndDispatching();
    }
    // What the entries of the queue did not take of the server's connections.
    if (Owner != nullptr) GrantConnections();
    if (Owner != nullptr) Owner->CheckRunOver();
}

void TDownloadScheduler::TState::WantConnections(int index, const TAssignmentPtr& assignment,
                                                 int count) {
    TSlot& slot = Slots[index];
    if (Owner == nullptr || slot.Current != assignment) return;
    slot.ConnectionsWanted = std::max(count, 0);
    if (slot.ConnectionsGiven > slot.ConnectionsWanted) {
        // Closed: an entry waiting for the server may go now.
        slot.ConnectionsGiven = slot.ConnectionsWanted;
        {
            std::lock_guard lock(slot.Lock);
            slot.ConnectionsGranted = std::min(slot.ConnectionsGranted, slot.ConnectionsWanted);
        }
        if (Dispatching) Owner->Dispatch();
    }
    if (Owner != nullptr) GrantConnections();
}

void TDownloadScheduler::TState::GrantConnections() {
    for (int index = 0; index < MaxSlotCount; ++index) {
        TSlot& slot = Slots[index];
        const TAssignmentPtr current = slot.Current;
        if (!current || current->Job || current->Aborted ||
            slot.ConnectionsWanted <= slot.ConnectionsGiven ||
            RefusedHosts.count(current->HostKey) > 0)
            continue;
        // A server the run waits between requests to, or has slowed down, gets them one at a
        // time: further connections would ask it for several at once.
        if (Pace.Paced(current->HostKey)) continue;
        int more = slot.ConnectionsWanted - slot.ConnectionsGiven;
        if (PerHost > 0 && !current->HostKey.empty()) {
            const std::vector<std::string> busy = BusyHosts(-1, nullptr);
            more = std::min(more, PerHost - static_cast<int>(std::count(busy.begin(), busy.end(),
                                                                        current->HostKey)));
        }
        if (more <= 0) continue;
        slot.ConnectionsGiven += more;
        platform::TThreadId thread = 0;
        {
            std::lock_guard lock(slot.Lock);
            slot.ConnectionsGranted += more;
            thread = slot.Thread;
        }
        platform::PostThreadTask(
            thread, [state = shared_from_this(), index] { state->TellGranted(index); });
    }
}

void TDownloadScheduler::TState::HostRefused(const std::string& host, const std::string& why) {
    if (Owner == nullptr || !RefusedHosts.insert(host).second) return;
    Tell(Owner->OnNotice, host + " gives no further connections (" + why +
                              "): its files go on over the connections it accepts");
}

void TDownloadScheduler::TState::SlotDone(int index, bool resetLine) {
    if (resetLine) Tell(Owner->OnSlotReset, index);
    if (Owner != nullptr && AutoRefresh) Tell(Owner->OnRefreshQueue, Owner->Queue());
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

void TDownloadScheduler::SetWait(int waitMs, bool random) {
    FState->Pace.SetWait(waitMs, random);
}

void TDownloadScheduler::SetNameRule(TNameRule rule) {
    FState->NameRule = std::move(rule);
}

bool TDownloadScheduler::Enqueue(TEntryId id, const std::string& url) {
    const std::string target = TargetPath(FState->DestinationFolder, url);
    if (FState->Skips(target)) {
        FState->Report(Skipped(id, url, target));
        return false;
    }
    // Worked out once here: the dispatch looks at it for every entry it passes over.
    FState->Queue.push_back({id, url, FState->HostKeyOf ? FState->HostKeyOf(url) : "", false});
    // Held: the callbacks may close the window and destroy this scheduler on the way.
    const std::shared_ptr<TState> state = FState;
    Tell(OnQueued, id, url);
    if (state->Owner != nullptr && state->RunActive && !state->RunAborted) {
        state->Dispatching = true;
        state->Owner->Dispatch();
    }
    return true;
}

bool TDownloadScheduler::Withdraw(TEntryId id) {
    std::deque<TQueueEntry>& queue = FState->Queue;
    const auto entry = std::find_if(queue.begin(), queue.end(),
                                    [&](const TQueueEntry& queued) { return queued.Id == id; });
    if (entry == queue.end()) return FState->TakeBackFollowing(id);
    queue.erase(entry);
    Tell(OnTaken, id);
    return true;
}

bool TDownloadScheduler::Stop(TEntryId id) {
    if (id == 0 || FState->Closed) return false;
    // Held: the end told at once may close the window and destroy this scheduler on the way.
    const std::shared_ptr<TState> state = FState;
    const auto waiting = std::find_if(state->Queue.begin(), state->Queue.end(),
                                      [&](const TQueueEntry& queued) { return queued.Id == id; });
    TEntryOutcome stopped;
    stopped.Id = id;
    stopped.State = TEntryState::Aborted;
    stopped.Kind = TFailureKind::Aborted;
    stopped.Reason = "aborted";
    if (waiting != state->Queue.end()) {
        stopped.URL = waiting->URL;
    } else {
        // A slot's next entry that its thread has not begun goes as one that waits.
        for (const TSlot& slot : state->Slots)
            if (slot.Following && slot.Following->Id == id) stopped.URL = slot.Following->URL;
    }
    if (!stopped.URL.empty() && Withdraw(id)) {
        stopped.TargetPath = TargetPath(state->DestinationFolder, stopped.URL);
        state->Report(stopped);
        if (state->Owner != nullptr) CheckRunOver();
        return true;
    }
    for (TSlot& slot : state->Slots) {
        std::vector<TAssignmentPtr> held = slot.Carried;
        held.push_back(slot.Current);
        held.push_back(slot.Following);
        for (const TAssignmentPtr& assignment : held) {
            if (!assignment || assignment->Job || assignment->Id != id) continue;
            std::lock_guard lock(slot.Lock);
            if (assignment->Finished) return false;
            if (assignment->Aborted) return true;
            assignment->Aborted = true;
            // Only a transfer that runs this entry alone is aborted. Among several that its
            // connection carries, the entry's stream ends at its next piece, and the others go
            // on; a retry's wait ends at once.
            if (slot.Holder == assignment && assignment->InRun && slot.Transfer) {
                slot.Transfer->Abort();
                slot.StopOnly = true;
            }
            slot.Changed.notify_all();
            return true;
        }
    }
    return false;
}

std::vector<TRunEntry> TDownloadScheduler::Queue() const {
    std::vector<TRunEntry> entries;
    entries.reserve(FState->Queue.size());
    for (const TQueueEntry& entry : FState->Queue) entries.push_back({entry.Id, entry.URL});
    return entries;
}

size_t TDownloadScheduler::Pending() const {
    return FState->Queue.size();
}

void TDownloadScheduler::StartRun() {
    // A server that refused in the last run may have had a busy moment.
    FState->RefusedHosts.clear();
    FState->Dispatching = true;
    FState->RunActive = true;
    FState->RunAborted = false;
    FState->Pace.NewRun();
}

void TDownloadScheduler::Dispatch() {
    if (FState->Closed) return;
    // Held: a callback may close the window and destroy this scheduler on the way.
    const std::shared_ptr<TState> state = FState;
    for (int index = 0; index < state->Count; ++index) {
        if (state->Owner == nullptr) return;
        if (state->Slots[index].Current) continue;
        // A carrier that has nothing in flight goes on with its own server's entries first.
        if (state->FillCarrier(index)) continue;
        if (state->Owner == nullptr) return;
        if (state->Queue.empty()) {
            // The last entries are not left waiting behind a long transfer.
            if (!state->TakeOver(index, false)) return;
            continue;
        }
        // What one free slot may not take, no other free slot may either; a busy one may
        // still take its next entry, or a carrier more of its server's.
        if (!state->Start(index)) break;
    }
    // Each busy slot holds its next entry already, so that a run of small files goes on from
    // one to the next on the slots' threads, however busy this thread is.
    for (int index = 0; index < state->Count; ++index) {
        if (state->Owner == nullptr) return;
        const TSlot& slot = state->Slots[index];
        if (state->Queue.empty()) return;
        if (slot.Current && !slot.Current->Job && !slot.Following && slot.CarryLimit <= 1)
            state->Start(index, true);
    }
    // A slot whose connection carries several entries at once takes as many as it may.
    for (int index = 0; index < state->Count; ++index) {
        if (state->Owner == nullptr || state->Queue.empty()) return;
        state->FillCarrier(index);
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
            for (const TAssignmentPtr& carried : slot.Carried)
                if (!carried->Finished) carried->Aborted = true;
            bool running = false;
            if (slot.Holder && !slot.Holder->Finished) {
                slot.Holder->Aborted = true;
                running = slot.Holder->InRun;
            }
            for (const TAssignmentPtr& carried : slot.Carrying) {
                if (carried->Finished) continue;
                carried->Aborted = true;
                running = running || carried->InRun;
            }
            // Under the lock, so the request reaches only the transfer it is meant for.
            if (running && slot.Transfer) slot.Transfer->Abort();
            slot.StopOnly = false;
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
        slot.Carried.clear();
        slot.Changed.notify_all();
    }
    state->EndRunOnSlots();
}

void TDownloadScheduler::Close() {
    if (FState->Closed.exchange(true)) return;
    FState->Owner = nullptr;
    {
        // Under the waker's lock, so that its wait cannot miss the closing.
        std::lock_guard lock(FState->WakeLock);
    }
    FState->WakeChanged.notify_all();
    for (TSlot& slot : FState->Slots) {
        platform::TThreadId thread = 0;
        {
            std::lock_guard lock(slot.Lock);
            const bool carrying =
                std::any_of(slot.Carrying.begin(), slot.Carrying.end(),
                            [](const TAssignmentPtr& carried) { return carried->InRun; });
            if (((slot.Holder && slot.Holder->InRun) || carrying) && slot.Transfer)
                slot.Transfer->Abort();
            slot.StopOnly = false;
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

TEntryId TDownloadScheduler::SlotEntry(int slot) const {
    const TAssignmentPtr& current = FState->Slots[slot].Current;
    return current ? current->Id : 0;
}

bool TDownloadScheduler::SlotBusy(int index) const {
    TSlot& slot = FState->Slots[index];
    if (slot.Current) return true;
    std::lock_guard lock(slot.Lock);
    return slot.Holder != nullptr || !slot.Next.empty() || !slot.Carrying.empty();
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
    Tell(OnSlotStarted, index, TEntryId{0}, url);
    return true;
}

} // namespace core
