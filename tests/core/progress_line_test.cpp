#include "core/progress_line.h"
#include "core/target_path.h"

#include <gtest/gtest.h>

using namespace core;

TEST(DurationText, Table) {
    const struct {
        int32_t seconds;
        const char* text;
    } cases[] = {
        {59, "59 seconds"},
        {60, "1 minutes 0 seconds"},
        {3725, "62 minutes 5 seconds"},
        {1, "1 seconds"},
        {0, ""},
        {-5, ""},
        {INT32_MIN, ""},
        {119, "1 minutes 59 seconds"},
    };
    for (const auto& c : cases) EXPECT_EQ(DurationText(c.seconds), c.text) << c.seconds;
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    EXPECT_EQ(RoundHalfEven(1.5), 2);
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(-1.5), -2);
    EXPECT_EQ(RoundHalfEven(2.4999), 2);
    EXPECT_EQ(RoundHalfEven(1e300), 0);
}

TEST(ProgressOnPacket, FirstPieceInTheSameMillisecondCountsOverOneSecond) {
    for (int32_t piece : {1536, 2560}) {
        TProgressMeasure measure;
        const auto line = ProgressOnPacket(measure, 10 * 1024, piece, 5000, 5000);
        EXPECT_EQ(line.Speed, "2 Kb/s") << piece;
        EXPECT_EQ(measure.StartTick, 5000u);
        EXPECT_EQ(line.Maximum, 10 * 1024);
        EXPECT_EQ(line.Position, piece);
    }
}

TEST(ProgressOnPacket, RemainingTimeFromAverageSpeed) {
    TProgressMeasure measure;
    ProgressOnPacket(measure, 1024 * 1024, 1024, 1000, 1000);
    // 100 KiB in 1 s, 924 KiB to go: 9.24 s rounds to 9.
    const auto line = ProgressOnPacket(measure, 1024 * 1024, 100 * 1024, 1000, 2000);
    EXPECT_EQ(line.Speed, "100 Kb/s");
    EXPECT_EQ(line.Remaining, "Remaining: 9 seconds");
}

TEST(ProgressOnPacket, NoLengthHeaderOrMoreThanAnnouncedLeavesRemainingEmpty) {
    TProgressMeasure measure;
    auto line = ProgressOnPacket(measure, 0, 4096, 700, 1700);
    EXPECT_EQ(line.Maximum, 0);
    EXPECT_EQ(line.Remaining, "Remaining: ");
    // Without a length header the slot's first measurement starts at tick 0.
    EXPECT_EQ(measure.StartTick, 0u);

    TProgressMeasure over;
    ProgressOnPacket(over, 1000, 1000, 0, 0);
    line = ProgressOnPacket(over, 1000, 5000, 0, 1000);
    EXPECT_EQ(line.Remaining, "Remaining: ");
}

TEST(ProgressOnPacket, SameAnnouncedSizeKeepsTheEarlierStart) {
    TProgressMeasure measure;
    ProgressOnPacket(measure, 2048, 2048, 1000, 1000);
    ProgressOnPacket(measure, 2048, 1024, 9000, 9000);
    EXPECT_EQ(measure.StartTick, 1000u);
}

TEST(ProgressOnPacket, TickWrapStillGivesTheTrueElapsedTime) {
    TProgressMeasure measure;
    ProgressOnPacket(measure, 1 << 30, 1024, 0xFFFFFC18u, 0xFFFFFC18u); // 1000 ms before wrap
    const auto line = ProgressOnPacket(measure, 1 << 30, 2048 * 1024, 0, 1000);
    EXPECT_EQ(line.Speed, "1024 Kb/s"); // 2 MiB over 2 s
}

// Files past 2 GiB: the bar's 32-bit range holds both values scaled alike, and the speed and
// the remaining time come from the true counts.
TEST(ProgressOnPacket, SizesPastTwoGibibytes) {
    TProgressMeasure measure;
    const int64_t expected = 3000000000;
    ProgressOnPacket(measure, expected, 0, 0, 0);
    const auto line = ProgressOnPacket(measure, expected, 2500000000, 0, 1000000);
    EXPECT_EQ(line.Maximum, 1500000000);
    EXPECT_EQ(line.Position, 1250000000);
    EXPECT_EQ(line.Speed, "2441 Kb/s");
    EXPECT_EQ(line.Remaining, "Remaining: 3 minutes 20 seconds");
}

TEST(FileNameFromURL, Table) {
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"http://127.0.0.1/a/b/c.zip", "c.zip"},
        {"c.zip", "c.zip"},
        {"http://127.0.0.1/dir/", ""},
        {"http://127.0.0.1/get.php?f=x.zip", "get.php?f=x.zip"},
        {"http://127.0.0.1/a\\b.zip", "a\\b.zip"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileNameFromURL(c.url), c.name) << c.url;
    EXPECT_EQ(TargetPath("/tmp/dl", "http://127.0.0.1/x/y.bin"), "/tmp/dl/y.bin");
}
