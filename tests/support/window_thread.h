// A thread that pumps platform messages, standing in for the program's main thread.
//
// Components whose hidden windows must live on a pumping thread (the socket and HTTP clients)
// are constructed here, while the test body plays the worker thread that runs the operation,
// the way the program runs a transfer:
//
//   TWindowThread window;
//   auto* client = window.Run([] { return new TTcpClient(nullptr); });
//   client->Connect();                       // on the test's own thread
//   window.Run([&] { delete client; });      // windows are destroyed by their own thread
//
// Make does both ends at once, for an object whose lifetime is a scope of the test:
//
//   auto recorder = window.Make<TWindowRecorder>(); // made and destroyed on the window thread
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "platform/messages.h"

namespace qbtest {

class TWindowThread {
public:
    TWindowThread() : Thread([this] { Loop(); }) {}
    ~TWindowThread() {
        Stopping = true;
        Thread.join();
    }
    TWindowThread(const TWindowThread&) = delete;
    TWindowThread& operator=(const TWindowThread&) = delete;

    // Runs `work` on the window thread between two message dispatches and returns its result;
    // an exception raised there is raised again here.
    template <class F> auto Run(F work) -> std::invoke_result_t<F> {
        using TResult = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<TResult()>>(std::move(work));
        std::future<TResult> result = task->get_future();
        {
            std::lock_guard lock(Lock);
            Tasks.push_back([task] { (*task)(); });
        }
        return result.get();
    }

    // An object made on the window thread and destroyed there, so its windows belong to that
    // thread; it must go before the thread does.
    template <class T> using TOwned = std::unique_ptr<T, std::function<void(T*)>>;
    template <class T> TOwned<T> Make() {
        return TOwned<T>(Run([] { return new T(); }),
                         [this](T* object) { Run([object] { delete object; }); });
    }

    // Queues `work` without waiting for it.
    void Post(std::function<void()> work) {
        std::lock_guard lock(Lock);
        Tasks.push_back(std::move(work));
    }

    std::thread::id Id() const { return Thread.get_id(); }

private:
    void Loop() {
        while (!Stopping) {
            RunTasks();
            // Short waits keep queued tasks prompt; messages and due timers end the wait at once.
            platform::WaitMessage(5);
            platform::DispatchThreadMessages();
        }
        RunTasks();
    }

    void RunTasks() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(Lock);
                if (Tasks.empty()) return;
                work = std::move(Tasks.front());
                Tasks.pop_front();
            }
            work();
        }
    }

    std::mutex Lock;
    std::deque<std::function<void()>> Tasks;
    std::atomic<bool> Stopping{false};
    std::thread Thread; // last: it starts running Loop at construction
};

} // namespace qbtest
