// A hidden window for tests: records every message its procedure receives, on which thread,
// and lets a test act inside the window procedure.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/messages.h"

namespace qbtest {

struct TRecordedMessage {
    std::thread::id Thread;
    uint32_t Message;
    platform::WPARAM WParam;
    platform::LPARAM LParam;
};

class TWindowRecorder {
public:
    // Creates the window on the calling thread, which becomes its owner.
    TWindowRecorder() {
        if (!platform::GetClassInfoA("PlatformTestWindow")) {
            platform::WNDCLASSA windowClass;
            windowClass.lpfnWndProc = &TWindowRecorder::WindowProc;
            windowClass.cbWndExtra = 4;
            windowClass.lpszClassName = "PlatformTestWindow";
            platform::RegisterClassA(windowClass);
        }
        Handle = platform::CreateWindowExA(platform::WS_EX_TOOLWINDOW, "PlatformTestWindow", "",
                                           platform::WS_POPUP);
        platform::SetWindowLongA(Handle, 0, reinterpret_cast<intptr_t>(this));
    }
    ~TWindowRecorder() { platform::DestroyWindow(Handle); }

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
    // `action` runs inside the window procedure, after the message was recorded. May be set
    // from any thread.
    void SetOnMessage(std::function<void(const TRecordedMessage&)> action) {
        std::lock_guard lock(FMutex);
        FOnMessage = std::move(action);
    }

    platform::HWND Handle = 0;

private:
    static platform::LRESULT WindowProc(platform::HWND window, uint32_t message,
                                        platform::WPARAM wParam, platform::LPARAM lParam) {
        auto* self = reinterpret_cast<TWindowRecorder*>(platform::GetWindowLongA(window, 0));
        if (!self) return platform::DefWindowProcA(window, message, wParam, lParam);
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

} // namespace qbtest
