// One speed limit shared by every transfer that is given it: whatever the number of transfers,
// the bytes they receive together keep to the rate.
//
// A transfer reserves a short slice of the rate before each receive and gives back what it did
// not get. While the transfers together are ahead of the rate, no reservation is granted, and
// the transfer sleeps until the line is paid for: not receiving is what slows the sender, as
// the socket's window fills. Idle time is banked only for one slice, so a transfer that was
// slow a moment ago cannot burst far above the rate afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

class TRateLimiter {
public:
    using TClock = std::chrono::steady_clock;
    // Where the limiter reads the time; a test gives a clock of its own so that the accounting
    // can be followed without waiting.
    using TNow = std::function<TClock::time_point()>;
    explicit TRateLimiter(TNow now = &TClock::now);

    // How much of the rate one reservation takes, and how much idle time is banked.
    static constexpr std::chrono::milliseconds Slice{10};
    // The smallest reservation, so that a very low rate still moves whole packets.
    static constexpr int64_t LeastSliceBytes = 512;

    // Bytes per second for all transfers together; 0 or less for no limit. Any thread.
    void SetRate(int64_t bytesPerSecond);
    int64_t Rate() const;

    // How many of `wanted` bytes the caller may receive now, already counted as received: 0
    // while the transfers together are ahead of the rate, `wanted` when there is no limit.
    int64_t Reserve(int64_t wanted);
    // Gives back the part of a reservation that was not received.
    void GiveBack(int64_t bytes);
    // How long until a reservation may be granted again: zero when one may be now, or when
    // there is no limit.
    TClock::duration Waiting() const;
    // Sleeps for Waiting(), but at most `mostMs`, so that the caller sees an abort in time.
    // Never spins: without a limit it returns at once.
    void Pause(uint32_t mostMs) const;

private:
    std::chrono::nanoseconds Duration(int64_t bytes) const;

    const TNow FNow;
    mutable std::mutex FLock;
    int64_t FRate = 0;
    // When the bytes reserved so far are paid for at the rate.
    TClock::time_point FPaidUntil{};
};
