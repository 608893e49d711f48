#include <QApplication>
#include <QElapsedTimer>

#include <atomic>
#include <thread>

#include "platform/messages.h"
#include "tests/app/window_fixture.h"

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
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return condition();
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

// ProcessMessages on the GUI thread keeps the window alive: Qt's events are processed too.
TEST_F(WindowTest, ProcessMessagesOnTheGuiThreadRunsQtEvents) {
    bool ran = false;
    QMetaObject::invokeMethod(
        Form.get(), [&ran] { ran = true; }, Qt::QueuedConnection);
    platform::ProcessMessages();
    EXPECT_TRUE(ran);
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

} // namespace
