// What a scheduler's slot threads post for its owner, held until the test's thread takes it in,
// as the owner's event loop would: the tests decide when the owner hears what the slots said.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qbtest {

class TPostedWork {
public:
    using TWork = std::function<void()>;

    // The scheduler's post function. It holds the queue, so it may still be called once the
    // test has let go of it (a slot's last word as the scheduler closes).
    static std::function<void(TWork)> PostTo(const std::shared_ptr<TPostedWork>& posted) {
        return [posted](TWork work) {
            std::lock_guard lock(posted->FLock);
            posted->FWork.push_back(std::move(work));
        };
    }

    // Runs what has been posted until now, in order; `before` is called before each piece.
    void Pump(const std::function<void()>& before = {}) {
        std::deque<TWork> work;
        {
            std::lock_guard lock(FLock);
            work.swap(FWork);
        }
        for (auto& item : work) {
            if (before) before();
            item();
        }
    }

    bool Empty() {
        std::lock_guard lock(FLock);
        return FWork.empty();
    }

    // Takes in what is posted until `done` holds, for at most `limit`; whether it holds.
    template <class Done>
    bool PumpUntil(Done done, std::chrono::milliseconds limit,
                   const std::function<void()>& before = {}) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Pump(before);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    std::mutex FLock;
    std::deque<TWork> FWork;
};

} // namespace qbtest
