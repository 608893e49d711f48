// How long an entry waits before it is tried again.
#include <gtest/gtest.h>

#include "core/download_scheduler.h"

namespace {

TEST(RetryDelay, DoublesUpToTheCapOrTakesTheServersWord) {
    const struct {
        int Retry;
        int RetryAfterSeconds;
        int Expected;
    } rows[] = {
        // 1 s, then 2 s, then 4 s: each wait twice the last, up to a minute.
        {1, -1, 1000},
        {2, -1, 2000},
        {3, -1, 4000},
        {7, -1, 60000},
        {30, -1, 60000},
        // The server's Retry-After, in place of the doubling, and up to the same minute.
        {1, 5, 5000},
        {3, 0, 0},
        {1, 60, 60000},
        {1, 86400, 60000},
    };
    for (const auto& row : rows)
        EXPECT_EQ(core::RetryDelayMs(row.Retry, row.RetryAfterSeconds), row.Expected)
            << row.Retry << " " << row.RetryAfterSeconds;
}

} // namespace
