// Waiting for something another thread or the event loop brings about.
#pragma once

#include <chrono>
#include <thread>

namespace qbtest {

// The bound of a wait: generous, so that only a broken build ever reaches it. It keeps a
// failing test from hanging; it is never a speed requirement.
inline constexpr std::chrono::milliseconds WaitLimit{20000};

// Polls `condition` until it holds (true) or `limit` passes (false), running `between` after
// each look that failed: a test whose condition depends on its own thread's events pumps them
// there.
template <class Condition, class Between>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds limit, Between&& between) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        between();
    }
    return true;
}

// The same with a short sleep between the looks.
template <class Condition>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds limit = WaitLimit) {
    return WaitUntil(condition, limit,
                     [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}

} // namespace qbtest
