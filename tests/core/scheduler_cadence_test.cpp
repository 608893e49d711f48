// Short transfers on several slots, as fast as they come: the slots go on by themselves, on
// their own threads, and the owner hears of them at its own pace.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/download_scheduler.h"
#include "tests/support/posted_work.h"

namespace {

namespace fs = std::filesystem;
using core::TEntryState;

const std::string Server = "http://127.0.0.1:9/";

// A transfer that reports many small pieces as fast as it can, then ends.
class TBurstTransfer : public core::TTransfer {
public:
    static constexpr int Pieces = 2000;
    core::TEntryOutcome Run(const std::string&, const std::string&,
                            const TProgress& progress) override {
        {
            std::lock_guard lock(ThreadsLock);
            Threads.insert(std::this_thread::get_id());
        }
        for (int i = 1; i <= Pieces; ++i) progress(Pieces, i);
        core::TEntryOutcome outcome;
        outcome.State = TEntryState::Done;
        outcome.Bytes = outcome.BytesExpected = Pieces;
        return outcome;
    }
    void Abort() override {}

    const std::thread::id Maker = std::this_thread::get_id();
    std::mutex ThreadsLock;
    std::set<std::thread::id> Threads; // the threads that ran this transfer
};

// What a slot owns in place of a burst, which the test keeps to look at once the slots have gone.
class TForwardTransfer : public core::TTransfer {
public:
    explicit TForwardTransfer(std::shared_ptr<TBurstTransfer> burst) : FBurst(std::move(burst)) {}
    core::TEntryOutcome Run(const std::string& url, const std::string& target,
                            const TProgress& progress) override {
        return FBurst->Run(url, target, progress);
    }
    void Abort() override {}

private:
    std::shared_ptr<TBurstTransfer> FBurst;
};

// Short transfers, one after the other without a tick, on three slots: each slot goes on by
// itself on the one thread that made its transfer, the owner is not woken for every piece, and
// each transfer's last figure is shown before its slot is reset.
TEST(DownloadSchedulerCadence, SlotsGoOnByThemselvesAndShowTheLastFigure) {
    auto posted = std::make_shared<qbtest::TPostedWork>();
    std::mutex burstsLock;
    std::vector<std::shared_ptr<TBurstTransfer>> bursts; // outlive the slots' threads
    constexpr int slots = 3;
    auto schedulerOwner = std::make_unique<core::TDownloadScheduler>(
        [&](int) -> std::unique_ptr<core::TTransfer> {
            auto burst = std::make_shared<TBurstTransfer>();
            std::lock_guard lock(burstsLock);
            bursts.push_back(burst);
            return std::make_unique<TForwardTransfer>(burst);
        },
        qbtest::TPostedWork::PostTo(posted), slots);
    core::TDownloadScheduler& scheduler = *schedulerOwner;
    // The transfers write nothing.
    scheduler.SetDestinationFolder(fs::temp_directory_path().string());
    std::vector<std::string> events; // per slot: "line N" and "reset"
    int lines = 0;
    int done = 0;
    bool runOver = false;
    scheduler.OnProgress = [&](int slot, const core::TProgressLine& line) {
        ++lines;
        events.push_back(std::to_string(slot) + " line " + std::to_string(line.Position));
    };
    scheduler.OnSlotReset = [&](int slot) { events.push_back(std::to_string(slot) + " reset"); };
    scheduler.OnEntryFinished = [&](const core::TEntryOutcome& outcome) {
        done += outcome.State == TEntryState::Done;
    };
    scheduler.OnRunOver = [&] { runOver = true; };
    const int entries = 12;
    for (int i = 0; i < entries; ++i)
        scheduler.Enqueue(static_cast<core::TEntryId>(i + 1), Server + "f" + std::to_string(i));
    scheduler.StartRun();
    scheduler.Dispatch(); // the only tick
    const auto pumpUntil = [&](const std::function<bool()>& until) {
        return posted->PumpUntil(until, std::chrono::seconds(10));
    };
    ASSERT_TRUE(pumpUntil([&] { return runOver; }));
    schedulerOwner.reset();
    EXPECT_TRUE(pumpUntil([] { return core::LiveWorkers() == 0; }));
    // A slot's last post may still wait when the loop above stops.
    pumpUntil([&] { return posted->Empty(); });
    EXPECT_EQ(done, entries);
    ASSERT_EQ(bursts.size(), static_cast<size_t>(slots));
    for (const auto& burst : bursts) {
        std::lock_guard lock(burst->ThreadsLock);
        EXPECT_EQ(burst->Threads, std::set<std::thread::id>{burst->Maker});
    }
    EXPECT_LT(lines, entries * TBurstTransfer::Pieces / 10);
    // Before every reset, the slot's last line shows the whole transfer.
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].find("reset") == std::string::npos) continue;
        const std::string slot = events[i].substr(0, 1);
        std::string last;
        for (size_t j = i; j-- > 0;) {
            if (events[j].rfind(slot + " ", 0) == 0) {
                last = events[j];
                break;
            }
        }
        EXPECT_EQ(last, slot + " line " + std::to_string(TBurstTransfer::Pieces)) << i;
    }
}

} // namespace
