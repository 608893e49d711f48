// The order and schedule of the connect attempts to a host with addresses of both families.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sock/connect_race.h"
#include "sock_fixture.h"

using namespace qbtest;

namespace {

// Addresses as text: the order the resolver gave and the order in which they must be tried.
struct TOrderCase {
    std::vector<std::string> Resolved;
    std::vector<std::string> Tried;
};

TEST(ConnectOrder, FamiliesAlternateIPv6First) {
    const TOrderCase cases[] = {
        {{"127.0.0.1", "::1"}, {"::1", "127.0.0.1"}},
        {{"::1", "::2", "127.0.0.1"}, {"::1", "127.0.0.1", "::2"}},
        {{"127.0.0.1", "127.0.0.2", "::1"}, {"::1", "127.0.0.1", "127.0.0.2"}},
        {{"127.0.0.2", "127.0.0.1"}, {"127.0.0.2", "127.0.0.1"}},
        {{"::2", "::1"}, {"::2", "::1"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<platform::SOCKADDR_INET> resolved;
        for (const auto& text : c.Resolved) resolved.push_back(Address(text));
        const auto tried = OrderForConnect(resolved);
        // Stops the test on a mismatch, because the loop indexes c.Tried by the size of the
        // result.
        ASSERT_EQ(tried.size(), c.Tried.size());
        for (size_t i = 0; i < tried.size(); ++i)
            EXPECT_TRUE(SameAddress(tried[i], Address(c.Tried[i]))) << "place " << i;
    }
}

// One step of a schedule: at tick `At`, either ask which attempt starts (expecting `Starts`,
// -1 for none) or report that a running attempt failed.
struct TRaceStep {
    uint32_t At;
    // When set, At and Starts are ignored: Failed takes neither a tick nor an attempt number.
    bool Fail;
    int Starts;
};
constexpr bool Ask = false;
constexpr bool Fail = true;

struct TRaceCase {
    const char* Label;
    size_t Addresses;
    std::vector<TRaceStep> Steps;
    // Expected after the last step: true once every address was tried and each attempt failed, and
    // so also with no address.
    bool Exhausted;
};

TEST(ConnectRace, NextAttemptStartsAfterTheDelayOrAtOnceAfterAFailure) {
    // Ticks past the wrap become small: wrap + 250 is 234, yet the unsigned difference from wrap
    // is still 250, so the second attempt is due.
    const uint32_t wrap = 0xFFFFFFF0u; // 16 ms before the tick count wraps
    const TRaceCase cases[] = {
        {"unanswered attempts start the next every 250 ms",
         3,
         {{0, Ask, 0},
          {1, Ask, -1},
          {249, Ask, -1},
          {250, Ask, 1},
          {499, Ask, -1},
          {500, Ask, 2},
          {5000, Ask, -1}},
         false},
        {"a refusal moves on at once",
         3,
         {{0, Ask, 0}, {1, Fail, 0}, {1, Ask, 1}, {2, Fail, 0}, {2, Ask, 2}, {3, Fail, 0}},
         true},
        {"a failure beside a running attempt starts the next at once",
         3,
         {{0, Ask, 0}, {250, Ask, 1}, {260, Fail, 0}, {260, Ask, 2}},
         false},
        {"the delay counts from the latest start",
         3,
         {{0, Ask, 0}, {100, Fail, 0}, {100, Ask, 1}, {250, Ask, -1}, {350, Ask, 2}},
         false},
        {"one address fails only with its attempt",
         1,
         {{0, Ask, 0}, {10000, Ask, -1}, {10000, Fail, 0}, {10001, Ask, -1}},
         true},
        {"the tick count wraps",
         2,
         {{wrap, Ask, 0}, {wrap + 200, Ask, -1}, {wrap + 250, Ask, 1}},
         false},
        {"no address at all", 0, {{0, Ask, -1}}, true},
    };
    // In the latest-start case, attempt 1 starts at tick 100 after a failure. Tick 250 is only 150
    // ms later and gives nothing; tick 350 completes the 250 ms and starts attempt 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        TConnectRace race(c.Addresses);
        for (const auto& step : c.Steps) {
            if (step.Fail) {
                race.Failed();
                continue;
            }
            // Due is asked first and must only look: if it claimed the attempt, TakeDue at the
            // same tick would return -1.
            EXPECT_EQ(race.Due(step.At), step.Starts >= 0) << "at " << step.At;
            EXPECT_EQ(race.TakeDue(step.At), step.Starts) << "at " << step.At;
        }
        EXPECT_EQ(race.Exhausted(), c.Exhausted);
    }
}

} // namespace
