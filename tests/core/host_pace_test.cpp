// The gaps between the requests to one server, on a clock the test moves by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/host_pace.h"

namespace {

class HostPaceTest : public testing::Test {
protected:
    int64_t Now = 1000;
    double Draw = 0.5;
    core::THostPace Pace{[this] { return core::THostPace::TTime(std::chrono::milliseconds(Now)); },
                         [this] { return Draw; }};

    // How long a request to the host waits now; 0: it started.
    int Start(const std::string& host) {
        int waitMs = -1;
        const bool started = Pace.TryStart(host, waitMs);
        EXPECT_EQ(started, waitMs == 0) << host;
        return waitMs;
    }
};

// The gap runs from one start to the next to the same server, every server on its own; a
// server that cannot be told is never held.
TEST_F(HostPaceTest, TheGapRunsFromStartToStartForEachServer) {
    Pace.SetWait(2000, false);
    EXPECT_EQ(Start("a:80"), 0);
    EXPECT_EQ(Start("b:80"), 0);
    EXPECT_EQ(Start("a:80"), 2000);
    Now += 1500;
    EXPECT_EQ(Start("a:80"), 500);
    EXPECT_EQ(Start(""), 0);
    EXPECT_EQ(Start(""), 0);
    Now += 500;
    EXPECT_EQ(Start("a:80"), 0);
    EXPECT_EQ(Start("b:80"), 0);
    EXPECT_EQ(Start("a:80"), 2000);
    EXPECT_TRUE(Pace.Paced("a:80"));
    EXPECT_FALSE(Pace.Paced(""));
}

// Each random gap is drawn anew, from half the wait to one and a half times it.
TEST_F(HostPaceTest, RandomGapsLieBetweenHalfAndOneAndAHalfTimesTheWait) {
    Pace.SetWait(1000, true);
    for (const auto& [draw, gap] :
         std::vector<std::pair<double, int>>{{0.0, 500}, {0.5, 1000}, {0.999, 1499}, {0.25, 750}}) {
        Draw = draw;
        ASSERT_EQ(Start("a:80"), 0);
        EXPECT_EQ(Start("a:80"), gap) << draw;
        Now += gap;
    }
}

TEST_F(HostPaceTest, WithoutAWaitNothingIsHeldUntilAServerIsSlowedDown) {
    EXPECT_EQ(Start("a:80"), 0);
    EXPECT_EQ(Start("a:80"), 0);
    EXPECT_FALSE(Pace.Paced("a:80"));
}

// Three busy answers in a row slow the server down, each further three twice as much up to a
// minute; any other answer breaks the row, no answer at all leaves it as it was, and the next
// run forgets it.
TEST_F(HostPaceTest, BusyAnswersInARowSlowTheServerDownForTheRun) {
    const struct {
        std::vector<int> Statuses;
        std::string Told; // the last answer's line
        int GapMs;        // after them, for a request that starts now
    } rows[] = {
        {{429, 503}, "", 0},
        {{429, 429, 200, 429, 503}, "", 0},
        {{429, 0, 503, 429},
         "Slowing down requests to a:80: 3 answers in a row were 429 or 503; one every 1 s from "
         "now on",
         1000},
        {{503, 503, 503, 404, 429, 429, 429},
         "Slowing down requests to a:80: 3 answers in a row were 429 or 503; one every 2 s from "
         "now on",
         2000},
        {std::vector<int>(8 * 3, 429), "", 60000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.Statuses));
        Pace.NewRun();
        std::string told;
        for (const int status : row.Statuses) told = Pace.Answered("a:80", status);
        EXPECT_EQ(told, row.Told);
        EXPECT_EQ(Pace.Paced("a:80"), row.GapMs > 0);
        EXPECT_EQ(Pace.Answered("b:80", 200), "");
        Now += 120000;
        ASSERT_EQ(Start("a:80"), 0);
        EXPECT_EQ(Start("a:80"), row.GapMs);
        EXPECT_EQ(Start("b:80"), 0);
        EXPECT_EQ(Start("b:80"), 0);
    }
}

// A server slowed down while its last request ran keeps its new gap from that request's start;
// a run's own wait counts twice as the slowed gap, and random wait tells it is about.
TEST_F(HostPaceTest, TheSlowedGapHoldsForTheNextRequestAndDoublesTheWait) {
    Pace.SetWait(3000, true);
    ASSERT_EQ(Start("a:80"), 0);
    Now += 100;
    std::string told;
    for (int answer = 0; answer < 3; ++answer) told = Pace.Answered("a:80", 503);
    EXPECT_EQ(told, "Slowing down requests to a:80: 3 answers in a row were 429 or 503; one about "
                    "every 6 s from now on");
    EXPECT_EQ(Start("a:80"), 5900);
    Pace.NewRun();
    EXPECT_EQ(Start("a:80"), 2900);
}

} // namespace

namespace {

// A wait written as the command line and the window's field take it, and back.
TEST(WaitSeconds, ReadAndWrittenAsSecondsWithUpToThreeDecimals) {
    for (const auto& [text, ms] : std::vector<std::pair<std::string, int>>{
             {"2", 2000}, {"0.5", 500}, {"1.25", 1250}, {"0.001", 1}, {"3600", 3600000}}) {
        EXPECT_EQ(core::ParseWaitSeconds(text), ms) << text;
        EXPECT_EQ(core::WaitSecondsText(ms), text);
    }
    EXPECT_EQ(core::ParseWaitSeconds("0"), 0);
    EXPECT_EQ(core::WaitSecondsText(0), "");
}

} // namespace
