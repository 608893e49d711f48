#include "sock/rate_limiter.h"

#include <algorithm>
#include <thread>
#include <utility>

TRateLimiter::TRateLimiter(TNow now) : FNow(std::move(now)) {}

void TRateLimiter::SetRate(int64_t bytesPerSecond) {
    std::lock_guard lock(FLock);
    FRate = std::max<int64_t>(bytesPerSecond, 0);
}

int64_t TRateLimiter::Rate() const {
    std::lock_guard lock(FLock);
    return FRate;
}

std::chrono::nanoseconds TRateLimiter::Duration(int64_t bytes) const {
    // A reservation is at most a receive's length, so the product stays far inside 64 bits.
    return std::chrono::nanoseconds(bytes * 1'000'000'000 / FRate);
}

int64_t TRateLimiter::Reserve(int64_t wanted) {
    std::lock_guard lock(FLock);
    if (FRate <= 0 || wanted <= 0) return wanted;
    const TClock::time_point now = FNow();
    if (FPaidUntil > now) return 0;
    const int64_t slice = std::max(FRate * Slice.count() / 1000, LeastSliceBytes);
    const int64_t granted = std::min(wanted, slice);
    FPaidUntil = std::max(FPaidUntil, now - Slice) + Duration(granted);
    return granted;
}

void TRateLimiter::GiveBack(int64_t bytes) {
    std::lock_guard lock(FLock);
    // The rate may have been lifted since the reservation, and Duration divides by it.
    if (FRate <= 0 || bytes <= 0) return;
    FPaidUntil -= Duration(bytes);
}

TRateLimiter::TClock::duration TRateLimiter::Waiting() const {
    std::lock_guard lock(FLock);
    if (FRate <= 0) return TClock::duration::zero();
    return std::max(FPaidUntil - FNow(), TClock::duration::zero());
}

void TRateLimiter::Pause(uint32_t mostMs) const {
    const TClock::duration wait = Waiting();
    if (wait == TClock::duration::zero()) return;
    std::this_thread::sleep_for(
        std::min<TClock::duration>(wait, std::chrono::milliseconds(mostMs)));
}
