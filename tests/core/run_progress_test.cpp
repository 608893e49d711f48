// The words an entry's status is told in, and the run's figures as a whole: the share done
// counts each entry as one, the speed counts only what came in this run, and the time left
// takes the entries not yet started to be as large as those done.
#include <gtest/gtest.h>

#include "core/entry_status.h"
#include "core/run_progress.h"

namespace {

using core::TEntryStatus;

TEST(EntryStatusTest, OneSetOfWordsForEveryStatus) {
    const struct {
        TEntryStatus status;
        const char* reason;
        bool partialKept;
        const char* text;
    } cases[] = {
        {TEntryStatus::Waiting, "", false, "waiting"},
        {TEntryStatus::Running, "", false, "running"},
        {TEntryStatus::Resumed, "", false, "resumed"},
        {TEntryStatus::Failed, "HTTP 404 Not Found", false, "failed: HTTP 404 Not Found"},
        {TEntryStatus::Failed, "", false, "failed"},
        {TEntryStatus::Aborted, "", true, "aborted, partial kept"},
        {TEntryStatus::Aborted, "", false, "aborted"},
        {TEntryStatus::Paused, "", true, "paused, partial kept"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::EntryStatusText(c.status, c.reason, c.partialKept), c.text);
    core::TEntryOutcome resumed;
    resumed.State = core::TEntryState::Done;
    resumed.ResumedAt = 10;
    EXPECT_EQ(core::StatusOf(resumed), TEntryStatus::Resumed);
}

TEST(RunProgressTest, ShareSpeedAndTimeLeft) {
    core::TRunProgress run;
    run.Begin(1000);
    // Entry 1 resumes a file of 1000 bytes at 600: those 600 came in an earlier run.
    run.Figures(1, 1000, 600);
    run.Figures(2, 0, 100); // no length announced
    run.Sample(1000);
    run.Figures(1, 1000, 800);
    run.Figures(2, 0, 300);
    run.Sample(2000);
    core::TRunFigures figures = run.Figures(0, 4);
    EXPECT_EQ(figures.Percent, 20); // 0.8 of one entry in four
    EXPECT_EQ(figures.Bytes, 1100);
    EXPECT_EQ(figures.KnownBytes, 1100);
    EXPECT_EQ(figures.BytesPerSecond, 400);
    // Nothing is done yet, so the size of what has not started cannot be guessed.
    EXPECT_EQ(figures.SecondsLeft, -1);
    EXPECT_EQ(core::RunFiguresText(figures), "0 of 4 files, 1.1 KiB of 1.1 KiB, 400 bytes/s");

    run.Ended(1, 1000);
    run.Sample(3000);
    figures = run.Figures(1, 4);
    EXPECT_EQ(figures.Percent, 25);
    EXPECT_EQ(figures.BytesPerSecond, 300); // 600 bytes of this run in 2 s
    // Two entries not started and one without a length, each taken as 1000 bytes.
    EXPECT_EQ(figures.SecondsLeft, 10);
    EXPECT_EQ(core::RunFiguresText(figures), "1 of 4 files, 1.3 KiB of 1.3 KiB, 300 bytes/s, "
                                             "10 seconds left");

    // A paused entry leaves the run: its bytes no longer count towards a file.
    run.Left(2);
    EXPECT_EQ(run.Figures(1, 3).Bytes, 1000);
    EXPECT_EQ(core::TitleWithShare("Quillbatch", 42), "42 % \xE2\x80\x94 Quillbatch");
}

} // namespace
