// A slot whose connection carries several entries at once (HTTP/2's streams), with a transfer
// that plays such a connection: the owner hands the slot as many entries of the server as the
// connection carries, each is told started and ended on its own, the abort stops them all, a
// transient failure comes back for another try, and another server's entries are not carried.
// The test thread plays the owner's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/download_scheduler.h"
#include "tests/support/posted_work.h"

namespace {

using core::TEntryId;
using core::TEntryState;

const std::string ServerA = "http://127.0.0.1:9/a/";
const std::string ServerB = "http://127.0.0.1:9/b/";
// Server "a" over https: whether its connection carries many is found out by the first.
const std::string SecureA = "https://127.0.0.1:9/a/";

std::string HostOf(const std::string& url) {
    return url.rfind(ServerA, 0) == 0 || url.rfind(SecureA, 0) == 0 ? "a" : "b";
}

// What the test tells the carried entries, and what the transfer tells the test.
struct TScript {
    std::mutex Lock;
    std::condition_variable Changed;
    std::set<TEntryId> InFlight;                // taken by the transfer, not yet ended
    std::map<TEntryId, TEntryState> EndsToTell; // set by the test
    std::map<TEntryId, int> Taken;              // how often each entry was taken
    bool Aborted = false;
    bool CanCarryTold = false;
    int Yields = 0; // carriers that let their connection go for another's
    int Streams = 3;

    void End(TEntryId id, TEntryState state) {
        std::lock_guard guard(Lock);
        EndsToTell[id] = state;
        Changed.notify_all();
    }
};

// Carries every entry of server "a" as one of up to Streams at once; serves any other entry
// alone, at once.
class TCarrier : public core::TTransfer {
public:
    explicit TCarrier(TScript& script) : FScript(script) {}

    core::TEntryOutcome Run(const std::string& url, const std::string&, const TProgress&) override {
        core::TEntryOutcome outcome;
        if (HostOf(url) != "a") {
            outcome.State = TEntryState::Done;
            return outcome;
        }
        FCarrying = true;
        return outcome;
    }
    void Abort() override {
        std::lock_guard guard(FScript.Lock);
        FScript.Aborted = true;
        FScript.Changed.notify_all();
    }
    void ForgetAbort() override {
        std::lock_guard guard(FScript.Lock);
        FScript.Aborted = false;
    }
    bool Carrying() const override { return FCarrying; }
    void Yield() override {
        FCarrying = false;
        std::lock_guard guard(FScript.Lock);
        ++FScript.Yields;
    }

    void Carry(core::TStreamHost& host) override {
        FCarrying = false;
        host.CanCarry(FScript.Streams);
        {
            std::lock_guard guard(FScript.Lock);
            FScript.CanCarryTold = true;
        }
        std::map<TEntryId, bool> mine; // in flight
        {
            const TEntryId first = host.First().Id;
            mine[first] = true;
            std::lock_guard guard(FScript.Lock);
            ++FScript.Taken[first];
            FScript.InFlight.insert(first);
        }
        for (;;) {
            while (static_cast<int>(mine.size()) < FScript.Streams) {
                const auto entry = host.Take();
                if (!entry) break;
                mine[entry->Id] = true;
                std::lock_guard guard(FScript.Lock);
                ++FScript.Taken[entry->Id];
                FScript.InFlight.insert(entry->Id);
                FScript.Changed.notify_all();
            }
            std::unique_lock guard(FScript.Lock);
            FScript.Changed.wait_for(guard, std::chrono::milliseconds(5));
            std::vector<std::pair<TEntryId, core::TEntryOutcome>> ended;
            for (auto it = FScript.EndsToTell.begin(); it != FScript.EndsToTell.end();) {
                if (!mine.count(it->first)) {
                    ++it;
                    continue;
                }
                core::TEntryOutcome outcome;
                outcome.State = it->second;
                if (it->second == TEntryState::Failed)
                    outcome.Kind = core::TFailureKind::ConnectionLost;
                outcome.RetryAfterSeconds = 0;
                ended.emplace_back(it->first, outcome);
                it = FScript.EndsToTell.erase(it);
            }
            // Each entry's figures go up; one that the host asks to stop ends there.
            for (const auto& [id, running] : mine) {
                const bool told = std::any_of(ended.begin(), ended.end(),
                                              [&](const auto& end) { return end.first == id; });
                if (!told && !host.Progress(id, 100, 50))
                    ended.emplace_back(id, core::TEntryOutcome{});
            }
            if (FScript.Aborted) {
                for (const auto& [id, running] : mine) {
                    if (std::none_of(ended.begin(), ended.end(),
                                     [&](const auto& end) { return end.first == id; }))
                        ended.emplace_back(id, core::TEntryOutcome{});
                }
            }
            for (const auto& [id, outcome] : ended) {
                mine.erase(id);
                FScript.InFlight.erase(id);
            }
            FScript.Changed.notify_all();
            guard.unlock();
            for (const auto& [id, outcome] : ended) host.Ended(id, outcome);
            if (mine.empty() && host.NextTryMs() < 0 && host.Done()) return;
        }
    }

private:
    TScript& FScript;
    bool FCarrying = false;
};

class SchedulerCarry : public testing::Test {
protected:
    void Make(int slots, int perHost) {
        Scheduler = std::make_unique<core::TDownloadScheduler>(
            [this](int) { return std::make_unique<TCarrier>(Script); },
            qbtest::TPostedWork::PostTo(Posted), slots);
        Scheduler->SetDestinationFolder("/nonexistent-qb-folder");
        Scheduler->SetPerHost(perHost, &HostOf);
        Scheduler->SetRetries(2);
        Scheduler->OnSlotStarted = [this](int slot, TEntryId id, const std::string&) {
            Started[id] = slot;
        };
        Scheduler->OnEntryFinished = [this](const core::TEntryOutcome& outcome) {
            Ends[outcome.Id] = outcome;
        };
        Scheduler->OnRunOver = [this] { ++RunsOver; };
    }

    void TearDown() override {
        if (Scheduler) {
            Scheduler->Abort();
            Scheduler.reset();
        }
        EXPECT_TRUE(PumpUntil([] { return core::LiveWorkers() == 0; }));
        Pump();
    }

    void Pump() { Posted->Pump(); }
    template <class Done> bool PumpUntil(Done done) {
        return Posted->PumpUntil(done, std::chrono::seconds(20));
    }

    size_t InFlight() {
        std::lock_guard guard(Script.Lock);
        return Script.InFlight.size();
    }

    void Queue(const std::string& server, int count) {
        for (int i = 0; i < count; ++i) {
            const TEntryId id = ++LastId;
            Urls[id] = server + std::to_string(id);
            Scheduler->Enqueue(id, Urls[id]);
        }
    }

    TScript Script;
    std::shared_ptr<qbtest::TPostedWork> Posted = std::make_shared<qbtest::TPostedWork>();
    std::unique_ptr<core::TDownloadScheduler> Scheduler;
    std::map<TEntryId, int> Started; // the slot each entry was told started on
    std::map<TEntryId, core::TEntryOutcome> Ends;
    std::map<TEntryId, std::string> Urls;
    TEntryId LastId = 0;
    int RunsOver = 0;
};

// One connection to server "a" carries three entries at once, on one slot; each ends on its
// own and the next takes its place at once.
TEST_F(SchedulerCarry, ACarryingSlotTakesAsManyOfItsServersEntriesAsItsConnectionCarries) {
    Make(1, 2);
    Queue(ServerA, 8);
    Scheduler->StartRun();
    Scheduler->Dispatch();
    ASSERT_TRUE(PumpUntil([&] { return InFlight() == 3; }));
    Pump();
    EXPECT_EQ(Started.size(), 3u);
    for (TEntryId id = 1; id <= 8; ++id) Script.End(id, TEntryState::Done);
    ASSERT_TRUE(PumpUntil([&] { return RunsOver > 0; }));
    ASSERT_EQ(Ends.size(), 8u);
    for (TEntryId id = 1; id <= 8; ++id) {
        EXPECT_EQ(Ends[id].State, TEntryState::Done) << id;
        EXPECT_EQ(Started[id], 0) << id;
        EXPECT_EQ(Script.Taken[id], 1) << id;
    }
}

// Once one slot's connection carries a server's entries, the other slots leave them to it and
// serve the other servers.
TEST_F(SchedulerCarry, OneConnectionCarriesAServer) {
    Make(2, 2);
    Queue(ServerA, 1);
    Scheduler->StartRun();
    Scheduler->Dispatch();
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard guard(Script.Lock);
        return Script.CanCarryTold;
    }));
    Pump(); // the owner has heard that the connection carries server "a"
    Queue(ServerA, 5);
    Queue(ServerB, 2);
    for (TEntryId id = 1; id <= 6; ++id) Script.End(id, TEntryState::Done);
    ASSERT_TRUE(PumpUntil([&] { return RunsOver > 0; }));
    ASSERT_EQ(Ends.size(), 8u);
    for (TEntryId id = 1; id <= 8; ++id) {
        EXPECT_EQ(Ends[id].State, TEntryState::Done) << id;
        EXPECT_EQ(Started[id], id <= 6 ? 0 : 1) << id;
    }
}

// Two slots that find out at once that the server's connection carries many: one connection
// carries them all, the other gives its entry back before asking anything, and no entry counts
// a try for it. The other slot stays free, and neither is handed more of that server.
TEST_F(SchedulerCarry, OneOfTwoConnectionsThatFoundOutAtOnceGivesItsEntryBack) {
    Make(2, 2);
    Queue(ServerA, 6);
    Scheduler->StartRun();
    Scheduler->Dispatch();
    ASSERT_TRUE(PumpUntil([&] { return InFlight() == 3; }));
    for (TEntryId id = 1; id <= 6; ++id) Script.End(id, TEntryState::Done);
    ASSERT_TRUE(PumpUntil([&] { return RunsOver > 0; }));
    ASSERT_EQ(Ends.size(), 6u);
    std::set<int> slots;
    for (TEntryId id = 1; id <= 6; ++id) {
        EXPECT_EQ(Ends[id].State, TEntryState::Done) << id;
        EXPECT_EQ(Ends[id].Tries, 1) << id;
        EXPECT_EQ(Script.Taken[id], 1) << id;
        slots.insert(Started[id]);
    }
    EXPECT_EQ(slots.size(), 1u);
    std::lock_guard guard(Script.Lock);
    EXPECT_GE(Script.Yields, 1);
}

// The abort ends every carried entry as aborted, and nothing more is taken.
TEST_F(SchedulerCarry, TheAbortStopsEveryCarriedEntry) {
    Make(1, 2);
    Queue(ServerA, 6);
    Scheduler->StartRun();
    Scheduler->Dispatch();
    ASSERT_TRUE(PumpUntil([&] { return InFlight() == 3; }));
    Scheduler->Abort();
    Scheduler->EndDispatching();
    ASSERT_TRUE(PumpUntil([&] { return RunsOver > 0; }));
    int aborted = 0;
    for (const auto& [id, outcome] : Ends) aborted += outcome.State == TEntryState::Aborted;
    EXPECT_EQ(aborted, 3);
    EXPECT_EQ(Ends.size(), 3u);
}

// A carried entry that fails for a reason that may pass is taken again for another try, and
// counts its tries; one that keeps failing ends failed after them all.
TEST_F(SchedulerCarry, ATransientFailureOfACarriedEntryIsTriedAgain) {
    Make(1, 2);
    Queue(ServerA, 2);
    Scheduler->StartRun();
    Scheduler->Dispatch();
    ASSERT_TRUE(PumpUntil([&] { return InFlight() == 2; }));
    // Entry 2 fails three times, entry 1 once and then arrives.
    Script.End(1, TEntryState::Failed);
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard guard(Script.Lock);
        return Script.Taken[1] == 2;
    }));
    Script.End(1, TEntryState::Done);
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(PumpUntil([&] {
            std::lock_guard guard(Script.Lock);
            return Script.Taken[2] == round && Script.InFlight.count(2);
        }));
        Script.End(2, TEntryState::Failed);
    }
    ASSERT_TRUE(PumpUntil([&] { return RunsOver > 0; }));
    EXPECT_EQ(Ends[1].State, TEntryState::Done);
    EXPECT_EQ(Ends[1].Tries, 2);
    EXPECT_EQ(Ends[2].State, TEntryState::Failed);
    EXPECT_EQ(Ends[2].Tries, 3);
}

// One entry stopped among those a connection carries ends alone: the connection is not
// aborted, and the others arrive.
TEST_F(SchedulerCarry, AStoppedCarriedEntryEndsAlone) {
    Make(1, 2);
    Queue(ServerA, 4);
    Scheduler->StartRun();
    Scheduler->Dispatch();
    ASSERT_TRUE(PumpUntil([&] { return InFlight() == 3; }));
    Pump();
    ASSERT_TRUE(Scheduler->Stop(2));
    ASSERT_TRUE(PumpUntil([&] { return Ends.count(2) > 0; }));
    EXPECT_EQ(Ends[2].State, TEntryState::Aborted);
    EXPECT_FALSE(Scheduler->Stop(2));
    for (const TEntryId id : {1, 3, 4}) Script.End(id, TEntryState::Done);
    ASSERT_TRUE(PumpUntil([&] { return RunsOver > 0; }));
    for (const TEntryId id : {1, 3, 4}) EXPECT_EQ(Ends[id].State, TEntryState::Done) << id;
    std::lock_guard guard(Script.Lock);
    EXPECT_FALSE(Script.Aborted);
    EXPECT_EQ(Script.Taken[2], 1);
}

} // namespace
