/*
 * Checks the texts that tell how a run went. Each row lists how its entries ended; Tally feeds
 * these ends one by one into a TRunTally, and the counter, summary, error flag and command line
 * counts are then read from that tally alone. No transfer runs here, so a row can describe a run
 * that is unfinished or was aborted.
 */
#include "core/run_summary.h"

#include <gtest/gtest.h>

#include <vector>

using namespace core;

namespace {

// The rows fill this by position: {Done, 500} is a file resumed at byte 500, {Aborted, 0, true} an
// abort that left a partial file. Moving a field would silently change what the rows mean.
struct TEnd {
    TEntryState State;
    int64_t ResumedAt = 0;
    bool PartialKept = false;
    int64_t Bytes = 0;
};

// The queue's size is given apart from the ends, since a run may stop early: six entries with four
// ends leave two that never started.
TRunTally Tally(int entries, const std::vector<TEnd>& ends, bool abortPressed = false) {
    TRunTally tally;
    tally.Entries = entries;
    tally.AbortPressed = abortPressed;
    for (const TEnd& end : ends) {
        TEntryOutcome outcome;
        outcome.State = end.State;
        outcome.ResumedAt = end.ResumedAt;
        outcome.Bytes = end.Bytes;
        tally.Add(outcome, end.PartialKept);
    }
    return tally;
}

constexpr auto Done = TEntryState::Done;
constexpr auto Failed = TEntryState::Failed;
constexpr auto Skipped = TEntryState::Skipped;
constexpr auto Aborted = TEntryState::Aborted;
constexpr auto Unchanged = TEntryState::Unchanged;

} // namespace

// The counter's left number adds done, skipped and unchanged: in the mixed row 2 + 1 = 3 of 4. A
// failure makes the summary an error, with or without an abort, while aborted entries alone do
// not. Aborted entries are worded by whether a partial file was kept, but only when AbortPressed
// is set; otherwise they are plainly "aborted".
TEST(RunSummary, CounterAndSummaryByOutcome) {
    const struct {
        const char* name;
        TRunTally tally;
        const char* counter;
        const char* summary;
        bool error;
    } cases[] = {
        {"all done", Tally(3, {{Done}, {Done}, {Done}}), "3/3", "3 done", false},
        {"resumed counts as done", Tally(2, {{Done, 500}, {Done}}), "2/2", "2 done", false},
        // Five failures of six never read as "6/6".
        {"mostly failed", Tally(6, {{Done}, {Failed}, {Failed}, {Failed}, {Failed}, {Failed}}),
         "1/6", "1 done, 5 failed", true},
        {"skipped is there", Tally(3, {{Skipped}, {Skipped}, {Done}}), "3/3", "1 done, 2 skipped",
         false},
        {"mixed, zero parts left out", Tally(4, {{Done}, {Failed}, {Skipped}, {Done}}), "3/4",
         "2 done, 1 failed, 1 skipped", true},
        // A file the server has no newer copy of is there, as a skipped one is.
        {"unchanged is there", Tally(3, {{Unchanged}, {Skipped}, {Done}}), "3/3",
         "1 done, 1 skipped, 1 unchanged", false},
        {"empty queue", Tally(0, {}), "0/0", "Nothing to download", false},
        {"still running", Tally(5, {{Done}}), "1/5", "1 done", false},
        // An abort at "2/3" stays "2/3".
        {"abort keeps a partial file", Tally(3, {{Done}, {Done}, {Aborted, 0, true}}, true), "2/3",
         "Aborted: 2 done, 1 partial file kept for resume", false},
        {"abort with entries never started",
         Tally(6, {{Done}, {Failed}, {Aborted, 0, true}, {Aborted, 0, true}}, true), "1/6",
         "Aborted: 1 done, 1 failed, 2 partial files kept for resume, 2 not started", true},
        {"abort before any data", Tally(2, {{Aborted}}, true), "0/2",
         "Aborted: 1 stopped before any data, 1 not started", false},
        {"abort after the end", Tally(1, {{Done}}, true), "1/1", "Aborted: 1 done", false},
        {"abort of nothing", Tally(0, {}, true), "0/0", "Aborted", false},
        // Closing the window, not the user's abort, stopped these.
        {"aborted without the button", Tally(2, {{Done}, {Aborted, 0, true}}), "1/2",
         "1 done, 1 aborted", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CounterText(c.tally), c.counter);
        EXPECT_EQ(RunSummary(c.tally), c.summary);
        EXPECT_EQ(RunSummaryIsError(c.tally), c.error);
    }
}

TEST(RunSummary, TallyCountsResumedAndKeptPartials) {
    const TRunTally tally =
        Tally(4, {{Done, 100}, {Done}, {Aborted, 0, true}, {Aborted, 0, false}}, true);
    // The resumed file is counted within the two done, and the kept partial within the two
    // aborted, so Finished() is 2 + 2 = 4 and not the sum of all four figures.
    EXPECT_EQ(tally.Done, 2);
    EXPECT_EQ(tally.Resumed, 1);
    EXPECT_EQ(tally.Aborted, 2);
    EXPECT_EQ(tally.PartialKept, 1);
    EXPECT_EQ(tally.Finished(), 4);
}

// The command line's totals come from the same tally as the window's: every part always there,
// and the bytes of the files done only.
TEST(RunSummary, CommandLineCountsAndBytes) {
    // Five entries have only four ends, and the counts say nothing of the fifth. The bytes are
    // 2048 + 500 = 2548: the failed file's 70 stay out, and the resumed file adds its Bytes as
    // given, whatever its ResumedAt.
    const TRunTally tally = Tally(
        5, {{Done, 0, false, 2048}, {Done, 100, false, 500}, {Failed, 0, false, 70}, {Skipped}});
    EXPECT_EQ(CountsText(tally), "2 ok, 1 failed, 1 skipped");
    EXPECT_EQ(tally.Bytes, 2548);
    EXPECT_EQ(CountsText(Tally(0, {})), "0 ok, 0 failed, 0 skipped");
    // A run that asks whether files are newer tells how many were not, none or more.
    EXPECT_EQ(CountsText(tally, true), "2 ok, 1 failed, 1 skipped, 0 unchanged");
    EXPECT_EQ(CountsText(Tally(2, {{Unchanged}, {Unchanged}}), true),
              "0 ok, 0 failed, 0 skipped, 2 unchanged");
}

TEST(RunSummary, TriesInTheRightNumber) {
    EXPECT_EQ(TriesText(1), "1 try");
    EXPECT_EQ(TriesText(3), "3 tries");
}
