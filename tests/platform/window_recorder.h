// A hidden window for tests: records every message its procedure receives, on which thread,
// and lets a test act inside the window procedure.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/messages.h"

namespace platform::testing {

struct TRecordedMessage {
    std::thread::id Thread;
    uint32_t Message;
    WPARAM WParam;
    LPARAM LParam;
};

class TWindowRecorder {
public:
    // Creates the window on the calling thread, which becomes its owner.
    TWindowRecorder() {
        if (!GetClassInfoA("PlatformTestWindow")) {
            WNDCLASSA windowClass;
            windowClass.lpfnWndProc = &TWindowRecorder::WindowProc;
            windowClass.cbWndExtra = 4;
            windowClass.lpszClassName = "PlatformTestWindow";
            RegisterClassA(windowClass);
        }
        Handle = CreateWindowExA(WS_EX_TOOLWINDOW, "PlatformTestWindow", "", WS_POPUP);
        SetWindowLongA(Handle, 0, reinterpret_cast<intptr_t>(this));
    }
    ~TWindowRecorder() { DestroyWindow(Handle); }

    std::vector<TRecordedMessage> Messages() const {
        std::lock_guard lock(FMutex);
        return FMessages;
    }
    size_t Count(uint32_t message) const {
        std::lock_guard lock(FMutex);
        size_t n = 0;
        for (const auto& m : FMessages) n += m.Message == message;
        return n;
    }
    // Waits (without pumping) until `predicate` holds, at most `limit`; a generous bound that
    // only keeps a broken build from hanging.
    bool WaitUntil(const std::function<bool()>& predicate,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // `action` runs inside the window procedure, after the message was recorded. May be set
    // from any thread.
    void SetOnMessage(std::function<void(const TRecordedMessage&)> action) {
        std::lock_guard lock(FMutex);
        FOnMessage = std::move(action);
    }

    HWND Handle = 0;

private:
    static LRESULT WindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<TWindowRecorder*>(GetWindowLongA(window, 0));
        if (!self) return DefWindowProcA(window, message, wParam, lParam);
        const TRecordedMessage record{std::this_thread::get_id(), message, wParam, lParam};
        std::function<void(const TRecordedMessage&)> action;
        {
            std::lock_guard lock(self->FMutex);
            self->FMessages.push_back(record);
            action = self->FOnMessage;
        }
        if (action) action(record);
        return 0;
    }

    mutable std::mutex FMutex;
    std::vector<TRecordedMessage> FMessages;
    std::function<void(const TRecordedMessage&)> FOnMessage;
};

} // namespace platform::testing
