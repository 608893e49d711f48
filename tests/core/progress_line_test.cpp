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
        {60, "1 minute 0 seconds"},
        {3725, "62 minutes 5 seconds"},
        {1, "1 second"},
        {0, ""},
        {-5, ""},
        {INT32_MIN, ""},
        {119, "1 minute 59 seconds"},
        {121, "2 minutes 1 second"},
    };
    for (const auto& c : cases) EXPECT_EQ(DurationText(c.seconds), c.text) << c.seconds;
}

TEST(FilesText, CountsFilesAndSizes) {
    EXPECT_EQ(FilesText(1, 512), "1 file, 512 bytes");
    EXPECT_EQ(FilesText(3, 1258291), "3 files, 1.2 MiB");
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    EXPECT_EQ(RoundHalfEven(1.5), 2);
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(-1.5), -2);
    EXPECT_EQ(RoundHalfEven(2.4999), 2);
    EXPECT_EQ(RoundHalfEven(1e300), 0);
}

// One transfer's pieces as (expected, received, tick); the line after the last one.
struct TPiece {
    int64_t expected;
    int64_t received;
    uint32_t tick;
};

TProgressLine Feed(TProgressMeasure& measure, std::initializer_list<TPiece> pieces) {
    TProgressLine line;
    for (const TPiece& piece : pieces)
        line = ProgressOnPacket(measure, piece.expected, piece.received, piece.tick);
    return line;
}

TEST(ProgressOnPacket, SpeedAndRemainingTable) {
    const uint32_t wrap = 0xFFFFFF00u; // 256 ms before the tick count wraps
    const struct {
        const char* name;
        std::initializer_list<TPiece> pieces;
        const char* speed;
        const char* remaining;
    } cases[] = {
        // 100 KiB arriving a millisecond after the start tells nothing yet.
        {"a burst at the start",
         {{1 << 20, 100 * 1024, 1000}, {1 << 20, 200 * 1024, 1001}},
         "",
         "Remaining:"},
        {"not yet half a second",
         {{1 << 20, 1024, 1000}, {1 << 20, 50 * 1024, 1499}},
         "",
         "Remaining:"},
        // The first piece took no measured time: 100 KiB in the 1 s after it, 923 KiB to go.
        {"average after the first piece",
         {{1 << 20, 1024, 1000}, {1 << 20, 101 * 1024, 2000}},
         "100 Kb/s",
         "Remaining: 9 seconds"},
        {"halves to the even neighbour",
         {{100000, 1, 0}, {100000, 2561, 1000}},
         "2 Kb/s",
         "Remaining: 38 seconds"},
        {"across a wrap of the tick count",
         {{1 << 30, 1024, wrap}, {1 << 30, 1024 + 1024 * 1024, wrap + 1000}},
         "1024 Kb/s",
         "Remaining: 17 minutes 3 seconds"},
        {"stalled since the first piece",
         {{5000, 1000, 0}, {5000, 1000, 3000}},
         "0 Kb/s",
         "Remaining:"},
        {"more than announced", {{1000, 500, 0}, {1000, 5000, 1000}}, "4 Kb/s", "Remaining:"},
        {"no length: bytes received", {{0, 300, 0}}, "", "300 bytes received"},
        {"no length after settling",
         {{0, 1024, 0}, {0, 1258291, 1000}},
         "1228 Kb/s",
         "1.2 MiB received"},
        {"past 2 GiB",
         {{3000000000, 1, 0}, {3000000000, 2500000001, 1000000}},
         "2441 Kb/s",
         "Remaining: 3 minutes 20 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TProgressMeasure measure;
        const TProgressLine line = Feed(measure, c.pieces);
        EXPECT_EQ(line.Speed, c.speed);
        EXPECT_EQ(line.Remaining, c.remaining);
    }
}

TEST(ProgressOnPacket, BarRangeNeverZeroAndNeverPastFull) {
    const struct {
        int64_t expected;
        int64_t received;
        int32_t maximum;
        int32_t position;
    } cases[] = {
        {10240, 1536, 10240, 1536},
        {0, 4096, 1, 0},          // no length: an empty bar at rest, not a busy one
        {1000, 5000, 1000, 1000}, // more than announced: full
        {3000000000, 2500000000, 1500000000, 1250000000}, // scaled alike past 2 GiB
    };
    for (const auto& c : cases) {
        TProgressMeasure measure;
        const TProgressLine line = ProgressOnPacket(measure, c.expected, c.received, 0);
        EXPECT_EQ(line.Maximum, c.maximum) << c.expected;
        EXPECT_EQ(line.Position, c.position) << c.expected;
    }
}

// The same file fetched twice in a row on one slot: the second transfer is measured from its
// own start, not from the first one's.
TEST(ProgressOnPacket, EveryTransferIsMeasuredFromItsOwnStart) {
    TProgressMeasure measure;
    Feed(measure, {{600 * 1024, 1024, 1000}, {600 * 1024, 600 * 1024, 2000}});
    measure.Restart();
    const TProgressLine again =
        Feed(measure, {{600 * 1024, 1024, 180000}, {600 * 1024, 151 * 1024, 180500}});
    EXPECT_EQ(again.Speed, "300 Kb/s");
    EXPECT_EQ(again.Remaining, "Remaining: 1 second"); // 449 KiB at 300 KiB/s
    // A second body within one transfer (a retry, a redirect's next answer) starts afresh too.
    const TProgressLine retry =
        Feed(measure, {{600 * 1024, 2048, 190000}, {600 * 1024, 2048 + 100 * 1024, 191000}});
    EXPECT_EQ(retry.Speed, "100 Kb/s");
}

TEST(ReceivedText, Table) {
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes received"},
        {1023, "1023 bytes received"},
        {1024, "1.0 KiB received"},
        {1258291, "1.2 MiB received"},
        {int64_t{5} << 30, "5.0 GiB received"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReceivedText(c.bytes), c.text) << c.bytes;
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
        {"http://[::1]:8080/a/b.zip", "b.zip"},
        {"http://[fd00::1]/dir/", ""},
        {"http://user:pass@127.0.0.1", "127.0.0.1"},
        {"http://user:pass@127.0.0.1/a@b.zip", "a@b.zip"},
        // Escapes are decoded where the name can then stand as it is, and all of them stay
        // where one cannot: a separator, a control byte, DEL, a broken character, a folder.
        {"http://127.0.0.1/caf%C3%A9%20au%20lait.bin", "caf\xc3\xa9 au lait.bin"},
        {"http://127.0.0.1/get.php?f=r%c3%a9sum%c3%a9.zip", "get.php?f=r\xc3\xa9sum\xc3\xa9.zip"},
        {"http://127.0.0.1/100%25.bin", "100%.bin"},
        {"http://127.0.0.1/100%.bin%", "100%.bin%"},
        {"http://127.0.0.1/a%2g%20b.bin", "a%2g b.bin"},
        {"http://127.0.0.1/x%2F..%2Fout%20b.bin", "x%2F..%2Fout%20b.bin"},
        {"http://127.0.0.1/a%0Ab%20c.bin", "a%0Ab%20c.bin"},
        {"http://127.0.0.1/a%00b.bin", "a%00b.bin"},
        {"http://127.0.0.1/a%7Fb.bin", "a%7Fb.bin"},
        {"http://127.0.0.1/caf%C3.bin", "caf%C3.bin"},
        {"http://127.0.0.1/%C0%AF.bin", "%C0%AF.bin"},
        {"http://127.0.0.1/%2E%2E", "%2E%2E"},
        {"http://127.0.0.1/%2E", "%2E"},
        {"http://user:p%40ss@127.0.0.1", "127.0.0.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileNameFromURL(c.url), c.name) << c.url;
    EXPECT_EQ(TargetPath("/tmp/dl", "http://127.0.0.1/x/y.bin"), "/tmp/dl/y.bin");
    EXPECT_EQ(TargetPath("/tmp/dl", "http://[::1]:8080/y.bin"), "/tmp/dl/y.bin");
}
