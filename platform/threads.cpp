// The runtime's thread class over std::thread.
#include "platform/threads.h"

namespace platform {

TThread::~TThread() {
    // A thread object freed by its owner waits for its Execute, as the platform's does. One that
    // frees itself runs this destructor on its own thread and has nothing to wait for.
    if (FThread.joinable()) {
        Terminate();
        if (FThread.get_id() == std::this_thread::get_id()) {
            FThread.detach();
        } else {
            FThread.join();
        }
    }
}

void TThread::Start() {
    // Read once here: a self-freeing thread may be gone before std::thread's constructor
    // returns, so it must never be stored in (or detached through) this object.
    const bool freeOnTerminate = FreeOnTerminate;
    std::thread thread([this, freeOnTerminate] {
        Run();
        if (freeOnTerminate) delete this;
    });
    if (freeOnTerminate) {
        thread.detach();
    } else {
        FThread = std::move(thread);
    }
}

void TThread::WaitFor() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TThread::Run() {
    try {
        Execute();
    } catch (...) {
        // Dropped, as the platform drops what escapes a worker thread's body.
    }
}

} // namespace platform
