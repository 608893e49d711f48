#include "app/gui_thread/gui_bridge.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "app/gui_thread/dialogs.h"
#include "platform/exceptions.h"
#include "platform/messages.h"

namespace app {

namespace {

// Written by other threads and by signal handlers, read by the GUI thread: an eventfd that a
// socket notifier of the GUI thread watches. Writing to it is all a waker does, which is safe
// from any thread and inside a signal handler alike.
int wakeFd = -1;

// The signals that came and wait for the GUI thread, one bit each.
std::atomic<unsigned> pendingSignals{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);
std::function<void(int)> signalHandler;

void WriteWake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
}

extern "C" void OnSignal(int signal) {
    const int savedErrno = errno;
    pendingSignals.fetch_or(1u << signal);
    WriteWake();
    errno = savedErrno;
}

void ShowReport(const std::string& text) {
    try {
        Dialogs().MessageBox(TMsgKind::Error, ApplicationTitle, text, TMsgButtons::Ok,
                             TMsgResult::Ok);
    } catch (...) {
        // The report is the last resort; nothing is left to tell about its own failure.
    }
}

// Lives as long as the process: other threads may wake it at any moment, also while the
// program is shutting down, so it is never destroyed under them.
class TGuiBridge : public QObject {
public:
    TGuiBridge() {
        FTimer.setSingleShot(true);
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Dispatch(); });
        auto* notifier = new QSocketNotifier(wakeFd, QSocketNotifier::Read, this);
        QObject::connect(notifier, &QSocketNotifier::activated, this, [this] {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(wakeFd, &count, sizeof count);
            Dispatch();
        });
    }

    // Any thread: schedules one dispatch on the GUI thread. A wake that finds a dispatch
    // already scheduled adds nothing, so a burst of posts costs one write.
    void Wake() {
        if (FPending.exchange(true)) return;
        WriteWake();
    }

private:
    void Dispatch() {
        FPending = false;
        for (unsigned waiting = pendingSignals.exchange(0); waiting != 0; waiting &= waiting - 1) {
            const int signal = __builtin_ctz(waiting);
            // A copy: the handler may stop the watch, which lets go of the original.
            const std::function<void(int)> handle = signalHandler;
            if (handle) RunGuarded([&] { handle(signal); });
        }
        RunGuarded([] { platform::DispatchThreadMessages(); });
        const int32_t next = platform::MillisecondsToNextTimer();
        if (next < 0) {
            FTimer.stop();
        } else {
            FTimer.start(next);
        }
    }

    QTimer FTimer;
    std::atomic<bool> FPending{false};
};

TGuiBridge* bridge = nullptr;

} // namespace

void InstallGuiBridge() {
    if (bridge) return;
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bridge = new TGuiBridge; // never deleted, see TGuiBridge
    platform::SetExceptionHandler([](const std::exception& error) {
        const auto* platformError = dynamic_cast<const platform::Exception*>(&error);
        // The whole text: a file name in it may hold a NUL, where what() would stop.
        std::string text = platformError ? platformError->message() : error.what();
        if (platform::IsGuiThread()) {
            ShowReport(text);
        } else {
            RunOnGuiThread([text = std::move(text)] { ShowReport(text); });
        }
    });
    platform::SetThreadWakeHook([] { bridge->Wake(); });
    // What was posted before the hook was set is dispatched now.
    bridge->Wake();
}

void RunOnGuiThread(std::function<void()> work) {
    platform::PostThreadTask(platform::GuiThreadId(),
                             [work = std::move(work)] { RunGuarded(work); });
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

bool WatchSignals(std::function<void(int signal)> handle) {
    signalHandler = std::move(handle);
    if (!signalHandler) {
        StopWatchingSignals();
        return true;
    }
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

void StopWatchingSignals() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

void ReportException(const std::exception& error) {
    try {
        platform::HandleException(error);
    } catch (...) {
        ShowReport(error.what());
    }
}

} // namespace app
