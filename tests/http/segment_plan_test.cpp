// The sharing of a file's missing bytes among connections: how they are cut at the start, and
// what each connection is given as its segment ends, as the others' go on or end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http/segment_plan.h"

namespace {

constexpr int64_t MiB = 1024 * 1024;

// The ranges each connection would ask for, in the file's order.
std::vector<TByteRange> Firsts(TSegmentPlan& plan, int connections) {
    std::vector<TByteRange> windows;
    for (int owner = 0; owner < connections; ++owner) {
        if (!plan.Take(owner)) break;
        windows.push_back(plan.Window(owner));
    }
    std::sort(windows.begin(), windows.end(),
              [](const TByteRange& a, const TByteRange& b) { return a.First < b.First; });
    return windows;
}

std::string Text(const std::vector<TByteRange>& ranges) {
    std::string text;
    for (const TByteRange& range : ranges)
        text += "[" + std::to_string(range.First) + "," + std::to_string(range.End) + ")";
    return text;
}

TEST(SegmentPlan, SharesWhatIsMissingInPiecesOfAtLeastTheMinimum) {
    const struct {
        const char* Name;
        int64_t Total;
        std::vector<TByteRange> Arrived;
        int64_t Minimum;
        int Connections;
        std::string Pieces;
    } rows[] = {
        {"quarters",
         32 * MiB,
         {},
         4 * MiB,
         4,
         "[0,8388608)[8388608,16777216)[16777216,25165824)[25165824,33554432)"},
        {"no piece below the minimum", 10 * MiB, {}, 4 * MiB, 4, "[0,5242880)[5242880,10485760)"},
        {"too small to split", 6 * MiB, {}, 4 * MiB, 4, "[0,6291456)"},
        {"one connection", 100, {}, 1, 1, "[0,100)"},
        {"a third takes what is left", 100, {}, 1, 3, "[0,33)[33,66)[66,100)"},
        {"the gaps of a record", 100, {{0, 10}, {20, 25}}, 1, 2, "[10,20)[25,100)"},
        {"gaps cut further", 100, {{40, 60}}, 10, 4, "[0,20)[20,40)[60,80)[80,100)"},
        {"the larger gap first", 100, {{10, 20}}, 10, 3, "[0,10)[20,60)[60,100)"},
        {"more gaps than connections", 100, {{10, 20}, {30, 40}}, 1, 2, "[0,10)[20,30)[40,100)"},
    };
    for (const auto& row : rows) {
        TSegmentPlan plan(row.Total, row.Arrived, row.Minimum);
        plan.Share(row.Connections);
        EXPECT_EQ(Text(Firsts(plan, 16)), row.Pieces) << row.Name;
    }
}

// The first connection reads on into the pieces nobody fetches; one that ends takes the last
// piece nobody fetches, or half of the largest one still arriving; what a dropped connection
// missed is nobody's until another takes it.
TEST(SegmentPlan, EndedConnectionsTakeOverOrSplit) {
    TSegmentPlan plan(100, {}, 10);
    plan.Share(4);
    ASSERT_TRUE(plan.Claim(0, 0));
    EXPECT_EQ(plan.Take(1), 75); // the last piece, away from where the first one reads on
    plan.Wrote(0, 25);
    ASSERT_TRUE(plan.Extend(0));
    EXPECT_EQ(plan.Window(0), (TByteRange{25, 50}));
    plan.Wrote(0, 25);
    ASSERT_TRUE(plan.Extend(0));
    plan.Wrote(0, 10);
    // Only a segment whose answer has come is split, and only into halves of the minimum at
    // least: 0's [60,75) is too small, 1's [75,100) has no answer yet.
    EXPECT_FALSE(plan.HasWork());
    EXPECT_EQ(plan.Take(2), std::nullopt);
    plan.Answered(1);
    plan.Wrote(1, 5);
    EXPECT_TRUE(plan.HasWork());
    EXPECT_EQ(plan.Take(2), 90);
    EXPECT_EQ(plan.Window(1), (TByteRange{80, 90}));
    EXPECT_EQ(plan.Window(2), (TByteRange{90, 100}));
    // The first one reaches a segment that another fetches: it stops there.
    plan.Wrote(0, 15);
    EXPECT_FALSE(plan.Extend(0));
    // A connection that ends early leaves the rest of its segment to the next that asks.
    plan.Answered(2);
    plan.Wrote(2, 3);
    plan.Drop(2);
    EXPECT_TRUE(plan.HasWork());
    EXPECT_EQ(plan.Take(0), 93);
    EXPECT_EQ(Text(plan.ArrivedRanges()), "[0,80)[90,93)");
    EXPECT_EQ(plan.Arrived(), 83);
    EXPECT_FALSE(plan.Whole());
    plan.Wrote(0, 7);
    plan.Wrote(1, 10);
    EXPECT_TRUE(plan.Whole());
    EXPECT_EQ(Text(plan.ArrivedRanges()), "[0,100)");
}

// Nothing is written outside a window, also when more is reported than fits.
TEST(SegmentPlan, WritesStayInsideTheirSegment) {
    TSegmentPlan plan(100, {{0, 50}}, 10);
    plan.Share(1);
    EXPECT_FALSE(plan.Claim(0, 0)); // arrived already
    ASSERT_TRUE(plan.Claim(0, 50));
    plan.Wrote(0, 500);
    EXPECT_EQ(plan.Window(0), (TByteRange{100, 100}));
    EXPECT_EQ(plan.Arrived(), 100);
    EXPECT_EQ(plan.Window(7), (TByteRange{}));
    plan.Wrote(7, 10);
    EXPECT_EQ(plan.Arrived(), 100);
}

} // namespace
