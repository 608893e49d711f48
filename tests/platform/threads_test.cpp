/*
 * Runs threads in both ownership modes: objects that delete themselves after running, and objects
 * on the stack that the test starts and waits for. A shared counter raised in the destructor shows
 * when a thread object is gone, since a deleted object cannot be asked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/threads.h"
#include "tests/support/wait.h"

namespace platform {
namespace {

std::atomic<int> gFreed{0};

class TCounting : public TThread {
public:
    TCounting(std::atomic<int>& runs, bool raise) : FRuns(runs), FRaise(raise) {}
    ~TCounting() override { ++gFreed; }

protected:
    void Execute() override {
        ++FRuns;
        if (FRaise) throw std::runtime_error("dropped");
    }

private:
    std::atomic<int>& FRuns;
    bool FRaise;
};

class TUntilTerminated : public TThread {
protected:
    void Execute() override {
        while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST(TThread, SelfFreeingThreadsRunOnceAndDeleteThemselvesEvenWhenTheyRaise) {
    std::atomic<int> runs{0};
    gFreed = 0;
    // Even indices raise, so ten of the twenty threads leave Execute by an exception and must
    // still be freed.
    for (int i = 0; i < 20; ++i) TThread::CreateRunning<TCounting>(runs, i % 2 == 0);
    ASSERT_TRUE(qbtest::WaitUntil([&] { return gFreed == 20; }));
    EXPECT_EQ(runs.load(), 20);
}

TEST(TThread, OwnedThreadIsWaitedForAndStopsWhenTerminated) {
    std::atomic<int> runs{0};
    gFreed = 0;
    {
        TCounting thread(runs, true);
        thread.Start();
        thread.WaitFor();
        EXPECT_EQ(runs.load(), 1);
    }
    EXPECT_EQ(gFreed.load(), 1);

    TUntilTerminated looping;
    looping.Start();
    // Must come before WaitFor, because Execute loops until Terminated() is true.
    looping.Terminate();
    looping.WaitFor();
}

} // namespace
} // namespace platform
