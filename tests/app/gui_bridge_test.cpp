#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "app/gui_thread/gui_bridge.h"
#include "platform/messages.h"
#include "tests/app/window_fixture.h"
#include "tests/support/wait.h"

namespace {

std::atomic<int> delivered{0};
std::atomic<int> ticks{0};

platform::LRESULT CountingProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                               platform::LPARAM lParam) {
    if (message == platform::WM_USER + 7) ++delivered;
    if (message == platform::WM_TIMER) ++ticks;
    return platform::DefWindowProcA(window, message, wParam, lParam);
}

platform::HWND CountingWindow() {
    if (!platform::GetClassInfoA("QbBridgeTest")) {
        platform::WNDCLASSA windowClass;
        windowClass.lpfnWndProc = CountingProc;
        windowClass.cbWndExtra = 8;
        windowClass.lpszClassName = "QbBridgeTest";
        platform::RegisterClassA(windowClass);
    }
    return platform::CreateWindowExA(0, "QbBridgeTest", "", platform::WS_POPUP);
}

// Runs Qt's event loop until the condition holds; the bound only keeps a broken build from
// hanging.
template <class Condition> bool RunQtUntil(Condition condition) {
    return qbtest::WaitUntil(condition, qbtest::WaitLimit, [] {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    });
}

// Messages posted from a worker to a window of the GUI thread, and its window timers, are
// dispatched by Qt's own event loop.
TEST_F(WindowTest, QtEventLoopDispatchesTheMainThreadQueueAndTimers) {
    const platform::HWND window = CountingWindow();
    ASSERT_NE(window, 0u);
    delivered = 0;
    ticks = 0;
    std::thread worker([window] {
        for (int i = 0; i < 3; ++i) platform::PostMessage(window, platform::WM_USER + 7, 0, 0);
    });
    worker.join();
    EXPECT_TRUE(RunQtUntil([] { return delivered == 3; }));

    ASSERT_NE(platform::SetTimer(window, 1, 20), 0u);
    EXPECT_TRUE(RunQtUntil([] { return ticks >= 2; }));
    platform::KillTimer(window, 1);
    platform::DestroyWindow(window);
}

// A handler's exception ends in the error report, never in Qt's event loop.
TEST_F(WindowTest, EscapingExceptionIsReportedWithItsText) {
    QMetaObject::invokeMethod(
        Form.get(),
        [] { app::RunGuarded([] { throw std::runtime_error("Socket capture aborted"); }); },
        Qt::QueuedConnection);
    EXPECT_TRUE(RunQtUntil([this] { return !Dialogs.Shown.empty(); }));
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Text, "Socket capture aborted");
    EXPECT_EQ(Dialogs.Shown[0].Kind, app::TMsgKind::Error);
    EXPECT_EQ(Dialogs.Shown[0].Buttons, app::TMsgButtons::Ok);
}

// Work posted from workers runs on the GUI thread in each poster's order, and an exception in
// one piece goes to the error report without dropping the pieces after it.
TEST_F(WindowTest, RunOnGuiThreadKeepsEachPostersOrder) {
    std::vector<int> ran;
    bool offThread = false;
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < 50; ++i) {
                app::RunOnGuiThread([&, w, i] {
                    offThread |= !platform::IsGuiThread();
                    ran.push_back(w * 1000 + i);
                });
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    app::RunOnGuiThread([] { throw std::runtime_error("posted work failed"); });
    app::RunOnGuiThread([&] { ran.push_back(-1); });
    EXPECT_TRUE(RunQtUntil([&] { return ran.size() == 101; }));
    EXPECT_FALSE(offThread);
    EXPECT_EQ(ran.back(), -1);
    for (int w = 0; w < 2; ++w) {
        std::vector<int> own;
        for (int value : ran)
            if (value >= w * 1000 && value < w * 1000 + 50) own.push_back(value);
        ASSERT_EQ(own.size(), 50u);
        EXPECT_TRUE(std::is_sorted(own.begin(), own.end()));
    }
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Text, "posted work failed");
}

// A repeating tick asked for from a worker runs on the GUI thread until it says it is done.
TEST_F(WindowTest, RepeatOnGuiThreadStopsWhenTheTickSaysSo) {
    std::atomic<int> count{0};
    std::thread worker([&] { app::RepeatOnGuiThread(5, [&] { return ++count < 3; }); });
    worker.join();
    EXPECT_TRUE(RunQtUntil([&] { return count == 3; }));
    // A few more periods pass without another tick.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 50) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(count, 3);
}

} // namespace
