// The window timer with a hidden window of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/messages.h"
#include "sock/thread_timer.h"
#include "sock_fixture.h"

using namespace qbtest;

namespace {

// TThreadTimer's setters: what restarts a running window timer and what leaves it alone. The
// countdown is read on the window's thread, where the timer lives: a restart puts the next
// expiry a whole interval away again.
struct TTimerChangeCase {
    const char* Label;
    std::function<void(TThreadTimer&)> Change;
    bool Restarts;
};

class ThreadTimerChangeTest : public ::testing::TestWithParam<TTimerChangeCase> {
protected:
    qbtest::TWindowThread Window;
};

TEST_P(ThreadTimerChangeTest, RestartsOnlyWhenItShould) {
    constexpr uint32_t interval = 600000;
    TThreadTimer* timer = Window.Run([] { return new TThreadTimer(nullptr); });
    timer->SetInterval(interval);
    timer->SetOnTimer([](platform::TComponent*) {});
    ASSERT_TRUE(timer->Running());
    std::this_thread::sleep_for(30ms);
    int32_t before = Window.Run([] { return platform::MillisecondsToNextTimer(); });
    GetParam().Change(*timer);
    int32_t after = Window.Run([] { return platform::MillisecondsToNextTimer(); });
    EXPECT_TRUE(timer->Running());
    if (GetParam().Restarts)
        EXPECT_GT(after, before);
    else
        EXPECT_LE(after, before);
    Window.Run([&] { delete timer; });
}

INSTANTIATE_TEST_SUITE_P(
    Setters, ThreadTimerChangeTest,
    ::testing::Values(
        TTimerChangeCase{"SameInterval", [](TThreadTimer& t) { t.SetInterval(600000); }, false},
        TTimerChangeCase{"SameEnabled", [](TThreadTimer& t) { t.SetEnabled(true); }, false},
        TTimerChangeCase{"NewInterval", [](TThreadTimer& t) { t.SetInterval(600001); }, true},
        TTimerChangeCase{"AssignOnTimer",
                         [](TThreadTimer& t) { t.SetOnTimer([](platform::TComponent*) {}); },
                         true}),
    [](const auto& info) { return std::string(info.param.Label); });

// A timer whose window is gone (its thread has ended) cannot be set: the setter says so rather
// than leaving a time-out that will never fire.
TEST(ThreadTimer, NoWindowTimerRaisesNoTimer) {
    TThreadTimer* timer = nullptr;
    std::thread([&] { timer = new TThreadTimer(nullptr); }).join();
    EXPECT_EQ(
        RaisedText<platform::Exception>([&] { timer->SetOnTimer([](platform::TComponent*) {}); }),
        "No Timer");
    EXPECT_FALSE(timer->Running());
    delete timer;
}

// A handler that raises goes to the application's error report, and the timer keeps running.
TEST(ThreadTimer, RaisingHandlerReachesTheErrorReport) {
    qbtest::TWindowThread window;
    TRecorder reported;
    platform::SetExceptionHandler([&](const std::exception& error) { reported.Add(error.what()); });
    TThreadTimer* timer = window.Run([] { return new TThreadTimer(nullptr); });
    std::atomic<int> expiries{0};
    timer->SetInterval(20);
    timer->SetOnTimer([&](platform::TComponent*) {
        ++expiries;
        throw platform::Exception("timer handler failed");
    });
    EXPECT_TRUE(WaitUntil([&] { return expiries >= 2; }));
    window.Run([&] { delete timer; });
    platform::SetExceptionHandler(nullptr);
    EXPECT_TRUE(reported.Contains("timer handler failed"));
}

} // namespace
