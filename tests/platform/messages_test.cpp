#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/messages.h"
#include "tests/support/wait.h"
#include "tests/support/window_recorder.h"
#include "tests/support/window_thread.h"

namespace platform {
namespace {

using qbtest::TRecordedMessage;
using qbtest::TWindowRecorder;
using qbtest::TWindowThread;
using qbtest::WaitUntil;

constexpr uint32_t kPing = WM_USER + 1;

// Pumps the calling thread's queue until `predicate` holds or a generous bound passes.
// Waits for `predicate` while this thread pumps its own queue.
bool PumpUntil(const std::function<bool()>& predicate) {
    return WaitUntil(predicate, qbtest::WaitLimit, [] {
        WaitMessage(5);
        DispatchThreadMessages();
    });
}

TEST(Windows, ClassesSlotZeroAndUnknownClasses) {
    // Classes live as long as the process, so each run of this test takes a name of its own.
    static int run = 0;
    const std::string name = "PlatformNoSlotClass" + std::to_string(++run);
    WNDCLASSA noSlot;
    noSlot.lpfnWndProc = DefWindowProcA;
    noSlot.lpszClassName = name;
    EXPECT_FALSE(GetClassInfoA(name));
    EXPECT_TRUE(RegisterClassA(noSlot));
    EXPECT_FALSE(RegisterClassA(noSlot)); // registered once per process
    EXPECT_TRUE(GetClassInfoA(name));

    const HWND bare = CreateWindowExA(0, name, "", WS_POPUP);
    ASSERT_NE(bare, 0u);
    EXPECT_EQ(SetWindowLongA(bare, 0, 42), 0); // no extra bytes, no slot
    EXPECT_EQ(GetWindowLongA(bare, 0), 0);
    EXPECT_TRUE(DestroyWindow(bare));
    EXPECT_FALSE(DestroyWindow(bare));
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP), 0u);

    TWindowRecorder window;
    EXPECT_EQ(SetWindowLongA(window.Handle, 0, 7), reinterpret_cast<intptr_t>(&window));
    EXPECT_EQ(GetWindowLongA(window.Handle, 0), 7);
    SetWindowLongA(window.Handle, 0, reinterpret_cast<intptr_t>(&window));
}

TEST(Windows, HandlesAreNeverReusedAndMessagesToDestroyedWindowsAreDropped) {
    std::set<HWND> seen;
    for (int i = 0; i < 100; ++i) {
        TWindowRecorder window;
        EXPECT_TRUE(seen.insert(window.Handle).second);
    }
    auto window = std::make_unique<TWindowRecorder>();
    const HWND handle = window->Handle;
    EXPECT_TRUE(PostMessage(handle, kPing, 1, 2));
    EXPECT_EQ(SetTimer(handle, 1, 1), 1u);
    window.reset(); // destroyed with a message queued and a timer running

    int calls = 0;
    TWindowRecorder other;
    other.SetOnMessage([&](const TRecordedMessage&) { ++calls; });
    EXPECT_FALSE(PostMessage(handle, kPing, 3, 4));
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(SetTimer(handle, 1, 10), 0u);
    PostMessage(other.Handle, kPing, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
    EXPECT_EQ(MillisecondsToNextTimer(), -1);
}

TEST(Queues, PostFromAnotherThreadWakesWaitMessageInOrder) {
    TWindowRecorder window;
    EXPECT_FALSE(WaitMessage(0));
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (WPARAM i = 1; i <= 3; ++i)
            PostMessage(window.Handle, kPing, i, -static_cast<LPARAM>(i));
    });
    // Without the wake this would sleep the full 10 seconds and return false.
    EXPECT_TRUE(WaitMessage(10000));
    poster.join();
    DispatchThreadMessages();
    const auto messages = window.Messages();
    ASSERT_EQ(messages.size(), 3u);
    for (WPARAM i = 0; i < 3; ++i) {
        EXPECT_EQ(messages[i].WParam, i + 1);
        EXPECT_EQ(messages[i].LParam, -static_cast<LPARAM>(i + 1));
        EXPECT_EQ(messages[i].Thread, std::this_thread::get_id());
    }
}

TEST(Queues, MessagesReachOnlyTheOwnerThread) {
    TWindowThread owner;
    auto window = owner.Make<TWindowRecorder>();
    std::atomic<bool> stop{false};
    std::thread otherPump([&] {
        while (!stop) DispatchThreadMessages();
    });
    for (int i = 0; i < 20; ++i) PostMessage(window->Handle, kPing, i, 0);
    ASSERT_TRUE(WaitUntil([&] { return window->Count(kPing) == 20; }));
    stop = true;
    otherPump.join();
    for (const auto& m : window->Messages()) EXPECT_EQ(m.Thread, owner.Id());
}

// A thread's own queue takes tasks without a window: they run on that thread, in order with the
// messages of its windows, and a thread that has ended takes none.
TEST(Queues, ThreadTasksRunOnTheirThreadInOrderWithMessages) {
    TWindowThread owner;
    auto window = owner.Make<TWindowRecorder>();
    const TThreadId id = owner.Run([] { return GetCurrentThreadId(); });
    EXPECT_EQ(owner.Run([] { return GetCurrentThreadId(); }), id);
    EXPECT_NE(GetCurrentThreadId(), id);
    EXPECT_EQ(GetWindowThreadProcessId(window->Handle), id);
    EXPECT_EQ(GetWindowThreadProcessId(0), 0u);
    std::mutex lock;
    std::vector<std::string> order;
    std::thread::id ranOn;
    window->SetOnMessage([&](const TRecordedMessage& m) {
        std::lock_guard guard(lock);
        order.push_back("message " + std::to_string(m.WParam));
    });
    PostMessage(window->Handle, kPing, 1, 0);
    EXPECT_TRUE(PostThreadTask(id, [&] {
        std::lock_guard guard(lock);
        order.push_back("task");
        ranOn = std::this_thread::get_id();
    }));
    PostMessage(window->Handle, kPing, 2, 0);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard guard(lock);
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"message 1", "task", "message 2"}));
    EXPECT_EQ(ranOn, owner.Id());

    TThreadId ended = 0;
    std::thread([&] { ended = GetCurrentThreadId(); }).join();
    bool ran = false;
    EXPECT_FALSE(PostThreadTask(ended, [&] { ran = true; }));
    EXPECT_FALSE(PostThreadTask(0, [&] { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(Queues, WindowProcedureMayDestroyPostAndPumpAgain) {
    TWindowRecorder first;
    auto second = std::make_unique<TWindowRecorder>();
    std::vector<WPARAM> order;
    first.SetOnMessage([&](const TRecordedMessage& m) {
        order.push_back(m.WParam);
        if (m.WParam == 1) {
            second.reset();                         // its queued message must be dropped
            PostMessage(first.Handle, kPing, 9, 0); // posted while dispatching
            ProcessMessages();                      // nested pump takes message 2 and 9
        }
    });
    PostMessage(first.Handle, kPing, 1, 0);
    PostMessage(second->Handle, kPing, 5, 0);
    PostMessage(first.Handle, kPing, 2, 0);
    DispatchThreadMessages();
    EXPECT_EQ(order, (std::vector<WPARAM>{1, 2, 9}));
}

TEST(Queues, PostingToItselfDoesNotKeepDispatchBusy) {
    TWindowRecorder window;
    window.SetOnMessage(
        [&](const TRecordedMessage& m) { PostMessage(window.Handle, kPing, m.WParam + 1, 0); });
    PostMessage(window.Handle, kPing, 0, 0);
    DispatchThreadMessages();
    EXPECT_EQ(window.Messages().size(), 1u);
    DispatchThreadMessages();
    EXPECT_EQ(window.Messages().size(), 2u);
}

TEST(Queues, EscapingExceptionGoesToTheHandlerAndTheQueueGoesOn) {
    std::vector<std::string> reported;
    SetExceptionHandler([&](const std::exception& e) { reported.push_back(e.what()); });
    TWindowRecorder window;
    window.SetOnMessage([](const TRecordedMessage& m) {
        if (m.WParam == 1) throw std::runtime_error("boom");
    });
    PostMessage(window.Handle, kPing, 1, 0);
    PostMessage(window.Handle, kPing, 2, 0);
    DispatchThreadMessages();
    SetExceptionHandler(nullptr);
    EXPECT_EQ(reported, std::vector<std::string>{"boom"});
    EXPECT_EQ(window.Messages().size(), 2u);
}

TEST(Timers, FireOnThePumpingOwnerThreadOnlyUntilKilled) {
    // The timer is set from this thread, as the socket layer's worker threads do, but its
    // window belongs to the pump thread.
    TWindowThread owner;
    auto recorder = owner.Make<TWindowRecorder>();
    TWindowRecorder& window = *recorder;
    ASSERT_EQ(SetTimer(window.Handle, 1, 5), 1u);
    ASSERT_TRUE(WaitUntil([&] { return window.Count(WM_TIMER) >= 3; }));
    EXPECT_TRUE(KillTimer(window.Handle, 1));
    EXPECT_FALSE(KillTimer(window.Handle, 1)); // harmless
    for (const auto& m : window.Messages()) {
        EXPECT_EQ(m.Thread, owner.Id());
        EXPECT_EQ(m.Message, WM_TIMER);
        EXPECT_EQ(m.WParam, 1u);
    }
}

TEST(Timers, DueTimerWaitsForItsOwnerToPump) {
    TWindowRecorder window; // owned by this thread, which does not pump yet
    int killedAfter = 0;
    window.SetOnMessage([&](const TRecordedMessage& m) {
        if (m.Message == WM_TIMER && window.Count(WM_TIMER) == 3) {
            KillTimer(window.Handle, 1);
            killedAfter = 3;
        }
    });
    EXPECT_EQ(MillisecondsToNextTimer(), -1);
    ASSERT_EQ(SetTimer(window.Handle, 1, 5), 1u);
    const int32_t untilDue = MillisecondsToNextTimer();
    EXPECT_GE(untilDue, 0);
    EXPECT_LE(untilDue, 5);

    std::thread otherPump([] {
        for (int i = 0; i < 20; ++i) {
            WaitMessage(2);
            ProcessMessages();
        }
    });
    otherPump.join();
    EXPECT_EQ(window.Count(WM_TIMER), 0u);

    // Overdue by now: fires once on the next pump, not once per missed interval.
    DispatchThreadMessages();
    EXPECT_EQ(window.Count(WM_TIMER), 1u);
    ASSERT_TRUE(PumpUntil([&] { return killedAfter == 3; }));
    for (int i = 0; i < 5; ++i) {
        WaitMessage(5);
        DispatchThreadMessages();
    }
    EXPECT_EQ(window.Count(WM_TIMER), 3u);
    EXPECT_EQ(MillisecondsToNextTimer(), -1);
    EXPECT_EQ(SetTimer(window.Handle, 1, 0), 0u);
}

TEST(GuiHooks, WakeHookRunsOnPostAndTimerChange) {
    std::atomic<int> wakes{0};
    SetThreadWakeHook([&] { ++wakes; });
    EXPECT_TRUE(IsGuiThread());
    TWindowRecorder window;

    std::thread worker([&] {
        EXPECT_FALSE(IsGuiThread());
        PostMessage(window.Handle, kPing, 1, 0);
    });
    worker.join();
    EXPECT_EQ(wakes.load(), 1);
    SetTimer(window.Handle, 1, 1000);
    EXPECT_EQ(wakes.load(), 2);
    // The owner is woken only where its next wake-up must come sooner: not for a timer due
    // after one it already waits for, nor for a timer gone.
    TWindowRecorder second;
    SetTimer(second.Handle, 1, 5000);
    EXPECT_EQ(wakes.load(), 2);
    SetTimer(second.Handle, 1, 10);
    EXPECT_EQ(wakes.load(), 3);
    KillTimer(second.Handle, 1);
    KillTimer(window.Handle, 1);
    EXPECT_EQ(wakes.load(), 3);

    ProcessMessages();
    EXPECT_EQ(window.Count(kPing), 1u);

    SetThreadWakeHook(nullptr);
    PostMessage(window.Handle, kPing, 2, 0);
    EXPECT_EQ(wakes.load(), 3);
    ProcessMessages();
}

} // namespace
} // namespace platform
