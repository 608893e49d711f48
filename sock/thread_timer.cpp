#include "sock/thread_timer.h"

#include "platform/component_window.h"
#include "platform/exceptions.h"

namespace {

constexpr char TimerWindowClass[] = "TmrWindowClass";
// The window timer of a TThreadTimer always has this identifier.
constexpr uintptr_t TimerId = 1;

} // namespace

TThreadTimer::TThreadTimer(platform::TComponent* AOwner) : platform::TComponent(AOwner) {
    FWindow = CreateTimerWindow(this);
    // Without its window the timer could never fire, and a time-out would silently not exist.
    if (FWindow == 0) throw platform::Exception("Cannot create the timer window");
}

TThreadTimer::~TThreadTimer() {
    BeginDestroy();
    {
        std::lock_guard lock(FLock);
        FEnabled = false;
        try {
            UpdateTimer();
        } catch (...) {
            // Disabling only kills the timer, which cannot fail; nothing may leave a destructor.
        }
    }
    platform::DestroyWindow(FWindow);
}

bool TThreadTimer::Enabled() const {
    std::lock_guard lock(FLock);
    return FEnabled;
}

void TThreadTimer::SetEnabled(bool value) {
    std::lock_guard lock(FLock);
    if (value == FEnabled) return;
    FEnabled = value;
    UpdateTimer();
}

uint32_t TThreadTimer::Interval() const {
    std::lock_guard lock(FLock);
    return FInterval;
}

void TThreadTimer::SetInterval(uint32_t value) {
    std::lock_guard lock(FLock);
    if (value == FInterval) return;
    FInterval = value;
    UpdateTimer();
}

platform::TNotifyEvent TThreadTimer::OnTimer() const {
    std::lock_guard lock(FLock);
    return FOnTimer;
}

void TThreadTimer::SetOnTimer(platform::TNotifyEvent value) {
    std::lock_guard lock(FLock);
    FOnTimer = std::move(value);
    UpdateTimer();
}

bool TThreadTimer::Running() const {
    std::lock_guard lock(FLock);
    return FRunning;
}

void TThreadTimer::UpdateTimer() {
    platform::KillTimer(FWindow, TimerId);
    FRunning = false;
    if (FInterval != 0 && FEnabled && FOnTimer) {
        if (platform::SetTimer(FWindow, TimerId, FInterval) == 0)
            throw platform::Exception("No Timer");
        FRunning = true;
    }
}

platform::HWND TThreadTimer::CreateTimerWindow(TThreadTimer* timer) {
    return platform::CreateComponentWindow(TimerWindowClass, &TThreadTimer::TimerWindowProc, timer);
}

platform::LRESULT TThreadTimer::TimerWindowProc(platform::HWND window, uint32_t message,
                                                platform::WPARAM wParam, platform::LPARAM lParam) {
    auto* timer = reinterpret_cast<TThreadTimer*>(platform::GetWindowLongA(window, 0));
    if (timer == nullptr) return platform::DefWindowProcA(window, message, wParam, lParam);
    if (message == platform::WM_ACTIVATEAPP) return 0;
    if (message != platform::WM_TIMER)
        return platform::DefWindowProcA(window, message, wParam, lParam);

    // The lock is held while the handler runs, so a thread that disarms the timer meanwhile
    // waits until the expiry has had its full effect: it then sees the expiry's flags, or the
    // expiry sees the timer disarmed and does nothing. A handler that re-arms or disarms the
    // timer itself takes the same (recursive) lock on this thread.
    std::lock_guard lock(timer->FLock);
    if (!timer->FRunning || !timer->FOnTimer) return 0;
    try {
        timer->FOnTimer(timer);
    } catch (const std::exception& error) {
        platform::HandleException(error);
    } catch (...) {
        platform::HandleException(platform::Exception("Unknown exception in a timer handler"));
    }
    return 0;
}
