#include "app/download/gui_bridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "app/window/dialogs.h"
#include "platform/messages.h"

namespace app {

namespace {

// What RunOnGuiThread posted. Never destroyed: workers may post at any moment, also while the
// program is ending.
struct TGuiWork {
    std::mutex Lock;
    std::deque<std::function<void()>> Items;
};
TGuiWork& GuiWork() {
    static auto* work = new TGuiWork;
    return *work;
}

// One piece at a time from the front: a piece that processes events (a message box) lets the
// pieces behind it run inside, still in the order posted.
void RunGuiWork() {
    for (;;) {
        std::function<void()> item;
        {
            std::lock_guard lock(GuiWork().Lock);
            if (GuiWork().Items.empty()) return;
            item = std::move(GuiWork().Items.front());
            GuiWork().Items.pop_front();
        }
        RunGuarded(item);
    }
}

// Lives as long as the process: other threads may wake it at any moment, also while the
// program is shutting down, so it is never destroyed under them.
//
// A wake from another thread only writes to an eventfd that a socket notifier of the GUI
// thread watches: no Qt call is made off the GUI thread, and whatever the waker wants done
// travels in the platform's own queue, under its own lock.
class TGuiBridge : public QObject {
public:
    TGuiBridge() : FWakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        FTimer.setSingleShot(true);
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Dispatch(); });
        FNotifier = new QSocketNotifier(FWakeFd, QSocketNotifier::Read, this);
        QObject::connect(FNotifier, &QSocketNotifier::activated, this, [this] {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(FWakeFd, &count, sizeof count);
            Dispatch();
        });
    }

    // Any thread: schedules one dispatch on the GUI thread. A wake that finds a dispatch
    // already scheduled adds nothing, so a burst of posts costs one write.
    void Wake() {
        if (FPending.exchange(true)) return;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(FWakeFd, &one, sizeof one);
    }

private:
    void Dispatch() {
        FPending = false;
        RunGuarded([] { platform::DispatchThreadMessages(); });
        RunGuiWork();
        const int32_t next = platform::MillisecondsToNextTimer();
        if (next < 0) {
            FTimer.stop();
        } else {
            FTimer.start(next);
        }
    }

    const int FWakeFd;
    QSocketNotifier* FNotifier = nullptr;
    QTimer FTimer;
    std::atomic<bool> FPending{false};
};

TGuiBridge* bridge = nullptr;

void ShowReport(const std::string& text) {
    try {
        Dialogs().MessageBox(TMsgKind::Error, ApplicationTitle, text, TMsgButtons::Ok);
    } catch (...) {
        // The report is the last resort; nothing is left to tell about its own failure.
    }
}

} // namespace

void InstallGuiBridge() {
    if (bridge) return;
    bridge = new TGuiBridge; // never deleted, see TGuiBridge
    platform::SetExceptionHandler([](const std::exception& error) {
        const std::string text = error.what();
        if (platform::IsGuiThread()) {
            ShowReport(text);
        } else {
            QMetaObject::invokeMethod(
                bridge, [text] { ShowReport(text); }, Qt::QueuedConnection);
        }
    });
    platform::SetGuiProcessEventsHook([] { QCoreApplication::processEvents(); });
    platform::SetThreadWakeHook([] { bridge->Wake(); });
    // Messages posted before the hook was set are dispatched now.
    bridge->Wake();
}

void RunOnGuiThread(std::function<void()> work) {
    {
        std::lock_guard lock(GuiWork().Lock);
        GuiWork().Items.push_back(std::move(work));
    }
    // Before the bridge exists nothing can wake; its installation dispatches what waits.
    if (bridge) bridge->Wake();
}

void RepeatOnGuiThread(int intervalMs, std::function<bool()> tick) {
    if (!platform::IsGuiThread()) {
        RunOnGuiThread([intervalMs, tick = std::move(tick)]() mutable {
            RepeatOnGuiThread(intervalMs, std::move(tick));
        });
        return;
    }
    auto* timer = new QTimer(bridge);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tick = std::move(tick)] {
        bool again = false;
        RunGuarded([&] { again = tick(); });
        if (!again) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(intervalMs);
}

void ReportException(const std::exception& error) {
    try {
        platform::HandleException(error);
    } catch (...) {
        ShowReport(error.what());
    }
}

} // namespace app
