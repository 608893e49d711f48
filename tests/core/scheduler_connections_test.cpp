// One entry over several connections to its server: the further connections its transfer asks
// for count against the server's limit like the slots' own transfers, an entry of the queue and
// a further connection wait alike for a free one, a server that refused gets none in the run any
// more and is told once, and the slot's line shows the connections. A fake transfer plays the
// entry's transfer on its slot's thread; the test thread plays the owner's.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/download_scheduler.h"
#include "platform/messages.h"
#include "tests/support/posted_work.h"

namespace {

using core::TEntryState;

const std::string Server = "http://127.0.0.1:9/";

// "a" for Server + "a/big": the rows name their servers by the path's first folder.
std::string FirstFolder(const std::string& url) {
    const std::string path = url.substr(Server.size());
    return path.substr(0, path.find('/'));
}

// Runs what the test hands it on its slot's thread, with the connections of its call, until the
// test ends the call. It takes in its thread's messages meanwhile, as a real transfer's waits do.
class TFakeSplit : public core::TTransfer {
public:
    using TCommand = std::function<void(core::TConnectionHost&)>;

    void OfferConnections(core::TConnectionHost* host) override { FHost = host; }

    core::TEntryOutcome Run(const std::string& url, const std::string&,
                            const TProgress& progress) override {
        FHost->OnGranted([this] {
            std::lock_guard lock(FLock);
            ++FGrantsHeard;
        });
        {
            std::lock_guard lock(FLock);
            FUrl = url;
            FChanged.notify_all();
        }
        for (;;) {
            std::deque<TCommand> commands;
            bool end = false;
            {
                std::unique_lock lock(FLock);
                FChanged.wait_for(lock, std::chrono::milliseconds(2));
                commands.swap(FCommands);
                end = FEnd || FAborted;
            }
            for (TCommand& command : commands) command(*FHost);
            progress(100, 50);
            platform::ProcessMessages();
            {
                std::lock_guard lock(FLock);
                FDone += commands.size();
                FChanged.notify_all();
            }
            if (end) break;
        }
        std::lock_guard lock(FLock);
        FEnd = false;
        FAborted = false;
        FUrl.clear();
        core::TEntryOutcome outcome;
        outcome.State = TEntryState::Done;
        return outcome;
    }
    void Abort() override {
        std::lock_guard lock(FLock);
        FAborted = true;
        FChanged.notify_all();
    }

    // Test thread: what the running call is for, once one runs ("" while none does).
    std::string Running() {
        std::lock_guard lock(FLock);
        return FUrl;
    }
    // Test thread: runs the command in the call and waits until it ran.
    void Do(TCommand command) {
        std::unique_lock lock(FLock);
        const size_t done = FDone + FCommands.size() + 1;
        FCommands.push_back(std::move(command));
        FChanged.notify_all();
        FChanged.wait_for(lock, std::chrono::seconds(10), [&] { return FDone >= done; });
    }
    int Granted() {
        int granted = 0;
        Do([&](core::TConnectionHost& host) { granted = host.Granted(); });
        return granted;
    }
    int GrantsHeard() {
        std::lock_guard lock(FLock);
        return FGrantsHeard;
    }
    void End() {
        std::lock_guard lock(FLock);
        FEnd = true;
        FChanged.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    core::TConnectionHost* FHost = nullptr;
    std::deque<TCommand> FCommands;
    size_t FDone = 0;
    std::string FUrl;
    bool FEnd = false;
    bool FAborted = false;
    int FGrantsHeard = 0;
};

class SchedulerConnections : public testing::Test {
protected:
    void Make(int slots, int perHost) {
        Scheduler = std::make_unique<core::TDownloadScheduler>(
            [this](int slot) {
                auto fake = std::make_unique<TFakeSplit>();
                std::lock_guard lock(FakesLock);
                Fakes[slot] = fake.get();
                return fake;
            },
            qbtest::TPostedWork::PostTo(Posted), slots);
        Scheduler->SetDestinationFolder("/nonexistent-qb-folder");
        Scheduler->SetPerHost(perHost, &FirstFolder);
        Scheduler->OnNotice = [this](const std::string& text) { Notices.push_back(text); };
        Scheduler->OnEntryFinished = [this](const core::TEntryOutcome& outcome) {
            Finished.push_back(outcome.URL.substr(Server.size()));
        };
        Scheduler->OnProgress = [this](int slot, const core::TProgressLine& line) {
            Lines[slot] = line;
        };
    }
    void TearDown() override {
        if (!Scheduler) return;
        Scheduler->Abort();
        Scheduler.reset();
        EXPECT_TRUE(PumpUntil([] { return core::LiveWorkers() == 0; }));
        Pump();
    }

    void Run(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) Scheduler->Enqueue(core::NewEntryId(), Server + path);
        Scheduler->StartRun();
        Scheduler->Dispatch();
    }

    void Pump() { Posted->Pump(); }
    template <class Done> bool PumpUntil(Done done) {
        return Posted->PumpUntil(done, std::chrono::seconds(10));
    }

    // The fake of the slot that runs `path`, once it runs it.
    TFakeSplit* RunningOn(const std::string& path) {
        TFakeSplit* found = nullptr;
        PumpUntil([&] {
            std::lock_guard lock(FakesLock);
            for (const auto& [slot, fake] : Fakes)
                if (fake->Running() == Server + path) found = fake;
            return found != nullptr;
        });
        return found;
    }
    // The fake's grant once it stops changing is `expected`.
    bool GrantedComes(TFakeSplit& fake, int expected) {
        return PumpUntil([&] { return fake.Granted() == expected; });
    }
    void Want(TFakeSplit& fake, int count) {
        fake.Do([count](core::TConnectionHost& host) { host.Want(count); });
    }
    void EndOn(TFakeSplit& fake, const std::string& path) {
        const size_t finished = Finished.size();
        fake.End();
        EXPECT_TRUE(PumpUntil([&] { return Finished.size() > finished; }));
        EXPECT_EQ(Finished.back(), path);
    }

    std::shared_ptr<qbtest::TPostedWork> Posted = std::make_shared<qbtest::TPostedWork>();
    std::mutex FakesLock;
    std::map<int, TFakeSplit*> Fakes;
    std::unique_ptr<core::TDownloadScheduler> Scheduler;
    std::vector<std::string> Notices;
    std::vector<std::string> Finished;
    std::map<int, core::TProgressLine> Lines;
};

// However many an entry's transfer wants, its server gets no more connections than its limit,
// the slots' own transfers counted first.
TEST_F(SchedulerConnections, GrantedAsTheServersLimitAllows) {
    const struct {
        const char* Name;
        int Slots;
        int PerHost;
        std::vector<std::string> Queue; // the first is the one that wants more
        int Wanted;
        int Granted;
    } rows[] = {
        {"all it wants", 2, 4, {"a/big"}, 3, 3},
        {"up to the limit", 2, 2, {"a/big"}, 3, 1},
        {"no limit", 1, 0, {"a/big"}, 7, 7},
        {"the queue's entries first", 2, 2, {"a/big", "a/small"}, 3, 0},
        {"what they leave", 2, 3, {"a/big", "a/small"}, 3, 1},
        {"another server's entry takes none", 2, 2, {"a/big", "b/other"}, 3, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Make(row.Slots, row.PerHost);
        Run(row.Queue);
        TFakeSplit* big = RunningOn(row.Queue.front());
        ASSERT_NE(big, nullptr);
        for (size_t other = 1; other < row.Queue.size(); ++other)
            ASSERT_NE(RunningOn(row.Queue[other]), nullptr);
        Want(*big, row.Wanted);
        EXPECT_TRUE(GrantedComes(*big, row.Granted)) << big->Granted();
        // Nothing more comes of its own.
        for (int pump = 0; pump < 20; ++pump) Pump();
        EXPECT_EQ(big->Granted(), row.Granted);
        TearDown();
        Fakes.clear();
        Finished.clear();
    }
}

// An entry queued while another one holds the server's connections waits for one of them; a
// connection given back lets it go, and a further connection waits for the entry that took it.
TEST_F(SchedulerConnections, EntriesAndFurtherConnectionsWaitAlike) {
    Make(2, 2);
    Run({"a/big"});
    TFakeSplit* big = RunningOn("a/big");
    ASSERT_NE(big, nullptr);
    Want(*big, 3);
    ASSERT_TRUE(GrantedComes(*big, 1));
    const int heard = big->GrantsHeard();
    EXPECT_GE(heard, 1);
    Scheduler->Enqueue(core::NewEntryId(), Server + "a/next");
    for (int pump = 0; pump < 20; ++pump) Pump();
    EXPECT_FALSE(Scheduler->SlotBusy(1));
    // The further connection closed: the entry takes its place, and the transfer waits on.
    Want(*big, 0);
    TFakeSplit* next = RunningOn("a/next");
    ASSERT_NE(next, nullptr);
    Want(*big, 3);
    EXPECT_EQ(big->Granted(), 0);
    EndOn(*next, "a/next");
    EXPECT_TRUE(GrantedComes(*big, 1));
    EXPECT_GT(big->GrantsHeard(), heard);
    // Its slot's line tells how many the file comes over.
    big->Do([](core::TConnectionHost& host) { host.Using(2); });
    EXPECT_TRUE(PumpUntil([&] { return Lines[0].Connections == 2; }));
    EXPECT_EQ(core::ConnectionsText(2), " (2 connections)");
    EXPECT_EQ(core::ConnectionsText(1), "");
    // Its end gives back what it held.
    EndOn(*big, "a/big");
    Run({"a/one", "a/two"});
    ASSERT_NE(RunningOn("a/one"), nullptr);
    ASSERT_NE(RunningOn("a/two"), nullptr);
}

// A server that refused a further connection is told once in the run and granted none in it any
// more; another server is not held to it, and the next run asks again.
TEST_F(SchedulerConnections, ARefusingServerGetsNoMoreInTheRun) {
    Make(1, 4);
    Run({"a/one", "a/two", "b/three"});
    TFakeSplit* fake = RunningOn("a/one");
    ASSERT_NE(fake, nullptr);
    Want(*fake, 3);
    ASSERT_TRUE(GrantedComes(*fake, 3));
    fake->Do([](core::TConnectionHost& host) { host.Refused("HTTP 503 Service Unavailable"); });
    Want(*fake, 2);
    EndOn(*fake, "a/one");
    ASSERT_EQ(RunningOn("a/two"), fake);
    Want(*fake, 3);
    fake->Do([](core::TConnectionHost& host) { host.Refused("HTTP 429 Too Many Requests"); });
    for (int pump = 0; pump < 20; ++pump) Pump();
    EXPECT_EQ(fake->Granted(), 0);
    EndOn(*fake, "a/two");
    ASSERT_EQ(RunningOn("b/three"), fake);
    Want(*fake, 3);
    EXPECT_TRUE(GrantedComes(*fake, 3));
    EndOn(*fake, "b/three");
    EXPECT_EQ(Notices, std::vector<std::string>{
                           "a gives no further connections (HTTP 503 Service Unavailable): its "
                           "files go on over the connections it accepts"});
    Run({"a/four"});
    ASSERT_EQ(RunningOn("a/four"), fake);
    Want(*fake, 1);
    EXPECT_TRUE(GrantedComes(*fake, 1));
}

// A wait between the requests to a server asks it for one at a time: its entries get no
// further connections.
TEST_F(SchedulerConnections, AServerWaitedForGetsNone) {
    Make(1, 4);
    Scheduler->SetWait(1, false);
    Run({"a/one"});
    TFakeSplit* fake = RunningOn("a/one");
    ASSERT_NE(fake, nullptr);
    Want(*fake, 3);
    for (int pump = 0; pump < 20; ++pump) Pump();
    EXPECT_EQ(fake->Granted(), 0);
    EndOn(*fake, "a/one");
}

} // namespace
