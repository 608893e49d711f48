// A window timer with a hidden window of its own, so that the thread which created it fires its
// OnTimer while another thread arms and disarms it.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/classes.h"
#include "platform/messages.h"

class TThreadTimer : public platform::TComponent {
public:
    // Enabled, Interval 1000, no handler yet: no window timer runs until OnTimer is set.
    // Raises platform::Exception when its window cannot be made.
    explicit TThreadTimer(platform::TComponent* AOwner);
    ~TThreadTimer() override;

    // The setters may be called from any thread: the socket component arms the timer on the
    // thread doing a transfer and disarms it on the window's thread when it expires.
    // Enabled and Interval restart the window timer only when the value changes; setting
    // OnTimer always does. A failed SetTimer raises platform::Exception "No Timer".
    bool Enabled() const;
    void SetEnabled(bool value);
    uint32_t Interval() const;
    void SetInterval(uint32_t value);
    platform::TNotifyEvent OnTimer() const;
    void SetOnTimer(platform::TNotifyEvent value);

    platform::HWND Window() const { return FWindow; }
    // True while a window timer is set (for tests and diagnostics).
    bool Running() const;

private:
    void UpdateTimer(); // FLock held
    static platform::HWND CreateTimerWindow(TThreadTimer* timer);
    static platform::LRESULT TimerWindowProc(platform::HWND window, uint32_t message,
                                             platform::WPARAM wParam, platform::LPARAM lParam);

    // Recursive: the expiry handler runs with the lock held and usually disarms the timer.
    mutable std::recursive_mutex FLock;
    uint32_t FInterval = 1000;
    platform::HWND FWindow = 0;
    platform::TNotifyEvent FOnTimer;
    bool FEnabled = true;
    bool FRunning = false;
};
