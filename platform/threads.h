// The runtime's thread class: override Execute; a thread started with FreeOnTerminate
// deletes itself when Execute returns. Exceptions escaping Execute are dropped, as the
// platform does for worker threads.
#pragma once

#include <atomic>
#include <thread>

namespace platform {

class TThread {
public:
    TThread() = default;
    // Waits for Execute if it still runs. By then the derived part is already gone, so an owner
    // that frees a running thread calls Terminate and WaitFor first.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts Execute on a new thread. Called once, after construction is complete, so
    // Execute never runs on a half-built object.
    void Start();
    // Waits for Execute to return (not for self-freeing threads).
    void WaitFor();

    bool FreeOnTerminate = false;
    bool Terminated() const { return FTerminated.load(); }
    void Terminate() { FTerminated = true; }

    // new T(args...), with FreeOnTerminate set, started: the caller keeps no hold of it.
    template <class T, class... Args> static void CreateRunning(Args&&... args) {
        T* thread = new T(std::forward<Args>(args)...);
        thread->FreeOnTerminate = true;
        thread->Start();
    }

protected:
    virtual void Execute() = 0;

private:
    void Run();
    std::thread FThread;
    std::atomic<bool> FTerminated{false};
};

} // namespace platform
