// A thread that owns windows and pumps its queue, like the program's main thread does.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/messages.h"
#include "window_recorder.h"

namespace platform::testing {

class TPumpThread {
public:
    // The recorder window is created on the new thread, so that thread owns it.
    TPumpThread() {
        std::promise<void> ready;
        auto created = ready.get_future();
        FThread = std::thread([this, &ready] {
            Window = std::make_unique<TWindowRecorder>();
            ready.set_value();
            while (!FStop) {
                WaitMessage(5);
                DispatchThreadMessages();
            }
            Window.reset();
        });
        created.wait();
    }
    ~TPumpThread() {
        FStop = true;
        FThread.join();
    }
    std::thread::id Id() const { return FThread.get_id(); }

    std::unique_ptr<TWindowRecorder> Window;

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

} // namespace platform::testing
