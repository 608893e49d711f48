// The speed limit's accounting, followed on a clock the test moves itself: what each reservation
// is granted, how long the transfers must wait, and what giving back and idle time change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "sock/rate_limiter.h"

using namespace std::chrono_literals;

namespace {

class RateLimiter : public ::testing::Test {
protected:
    // A steady clock that stands still until the test moves it; it starts well past its epoch,
    // as a real one does.
    TRateLimiter::TClock::time_point Now = TRateLimiter::TClock::time_point(1h);
    TRateLimiter Limiter{[this] { return Now; }};

    // Reserves as much as is granted at this instant and returns the sum.
    int64_t ReserveAllNow(int64_t wanted) {
        int64_t total = 0;
        for (int64_t granted = Limiter.Reserve(wanted); granted > 0;
             granted = Limiter.Reserve(wanted))
            total += granted;
        return total;
    }
};

TEST_F(RateLimiter, WithoutALimitEverythingIsGrantedAndNothingWaits) {
    for (int64_t rate : {int64_t{0}, int64_t{-5}}) {
        Limiter.SetRate(rate);
        EXPECT_EQ(Limiter.Rate(), 0);
        EXPECT_EQ(Limiter.Reserve(1 << 20), 1 << 20);
        EXPECT_EQ(Limiter.Reserve(1 << 20), 1 << 20);
        EXPECT_EQ(Limiter.Waiting(), 0ns);
    }
    // A limit lifted while the transfers are ahead of it holds them back no longer.
    Limiter.SetRate(1000);
    ReserveAllNow(65536);
    EXPECT_GT(Limiter.Waiting(), 0ns);
    Limiter.SetRate(0);
    EXPECT_EQ(Limiter.Reserve(65536), 65536);
    EXPECT_EQ(Limiter.Waiting(), 0ns);
}

// Reservations made as fast as they are granted, over simulated seconds, keep to the rate: at
// most one slice's time ahead of it, plus the reservation that went beyond. A long idle spell
// banks no more than that slice, so the seconds after it burst no further than the first. From
// high rates (where a receive's length is the most one reservation takes) to low ones (where
// the smallest reservation lasts many slices).
TEST_F(RateLimiter, ReservationsKeepToTheRateWhateverTheRate) {
    const int64_t wanted = 65536;
    for (int64_t rate : {int64_t{1000}, int64_t{100'000}, int64_t{50'000'000}}) {
        SCOPED_TRACE(rate);
        Limiter.SetRate(rate);
        const int64_t most =
            std::min(wanted, std::max<int64_t>(rate * TRateLimiter::Slice.count() / 1000,
                                               TRateLimiter::LeastSliceBytes));
        const int64_t banked = rate * TRateLimiter::Slice.count() / 1000;
        const int seconds = 5;
        for (int spell = 0; spell < 2; ++spell) {
            int64_t total = 0;
            for (int ms = 0; ms < seconds * 1000; ++ms) {
                total += ReserveAllNow(wanted);
                Now += 1ms;
            }
            EXPECT_GE(total, rate * seconds - most);
            EXPECT_LE(total, rate * seconds + banked + most);
            Now += 10s;
        }
    }
}

// Bytes given back were never received: they cost nothing, neither now nor later.
TEST_F(RateLimiter, BytesGivenBackAreNotCharged) {
    Limiter.SetRate(100'000); // a slice is 1000 bytes and lasts 10 ms
    const int64_t granted = Limiter.Reserve(65536);
    EXPECT_EQ(granted, 1000);
    Limiter.GiveBack(granted);
    EXPECT_EQ(Limiter.Waiting(), 0ns);
    EXPECT_EQ(Limiter.Reserve(1000), 1000);

    // Ahead of the rate by one slice: the transfers wait for it; what is given back of the
    // last reservation shortens the wait by its own time, and all of it ends the wait.
    EXPECT_EQ(Limiter.Reserve(1000), 1000);
    EXPECT_EQ(Limiter.Reserve(1000), 0);
    EXPECT_EQ(Limiter.Waiting(), 10ms);
    Limiter.GiveBack(400);
    EXPECT_EQ(Limiter.Waiting(), 6ms);
    Limiter.GiveBack(600);
    EXPECT_EQ(Limiter.Waiting(), 0ns);
    EXPECT_EQ(Limiter.Reserve(1000), 1000);

    // The wait ends as the clock pays for the line.
    EXPECT_EQ(Limiter.Waiting(), 10ms);
    Now += 4ms;
    EXPECT_EQ(Limiter.Waiting(), 6ms);
    EXPECT_EQ(Limiter.Reserve(1000), 0);
    Now += 6ms;
    EXPECT_EQ(Limiter.Reserve(1000), 1000);
}

} // namespace
