// Whether a failed entry is tried again, and how long it waits before it is.
#include <gtest/gtest.h>

#include "core/download_scheduler.h"
#include "tests/support/kind_names.h"

namespace {

using core::TFailureKind;

TEST(RetryRule, TheKindOfTheFailureAndTheLastStatusDecide) {
    const struct {
        TFailureKind Kind;
        int16_t Status;
        bool Again;
    } rows[] = {
        // The server may be back, or answer in full, in a moment.
        {TFailureKind::Refused, 0, true},
        {TFailureKind::ConnectFailed, 0, true},
        {TFailureKind::ConnectionLost, 200, true},
        {TFailureKind::CutShort, 200, true},
        {TFailureKind::CutShort, 0, true},
        {TFailureKind::LookupTimedOut, 0, true},
        {TFailureKind::ConnectTimedOut, 0, true},
        {TFailureKind::HandshakeTimedOut, 0, true},
        {TFailureKind::TimedOut, 200, true},
        // A busy or failing server, or one that gave up waiting for the request.
        {TFailureKind::HttpStatus, 500, true},
        {TFailureKind::HttpStatus, 503, true},
        {TFailureKind::HttpStatus, 408, true},
        {TFailureKind::HttpStatus, 429, true},
        {TFailureKind::BadFraming, 503, true},
        // The same answer would come again.
        {TFailureKind::HttpStatus, 404, false},
        {TFailureKind::HttpStatus, 416, false},
        {TFailureKind::HttpStatus, 304, false},
        {TFailureKind::ProxyRefused, 407, false},
        {TFailureKind::ProxyRefused, 0, false},
        {TFailureKind::BadFraming, 200, false},
        {TFailureKind::BadRedirect, 302, false},
        {TFailureKind::LookupFailed, 0, false},
        {TFailureKind::SocketError, 0, false},
        {TFailureKind::TlsUntrusted, 0, false},
        {TFailureKind::TlsWrongName, 0, false},
        {TFailureKind::TlsRefused, 0, false},
        {TFailureKind::BadAddress, 0, false},
        {TFailureKind::Other, 0, false},
        {TFailureKind::Aborted, 0, false},
        // What the download found in the file or its name, whatever the last answer was.
        {TFailureKind::LocalFile, 200, false},
        {TFailureKind::Mismatch, 206, false},
        {TFailureKind::Mismatch, 503, false},
        {TFailureKind::LocalFile, 0, false},
    };
    for (const auto& row : rows) {
        core::TEntryOutcome outcome;
        outcome.State = core::TEntryState::Failed;
        outcome.Kind = row.Kind;
        outcome.StatusCode = row.Status;
        EXPECT_EQ(core::WorthAnotherTry(outcome), row.Again)
            << platform::KindName(row.Kind) << " " << row.Status;
    }
}

TEST(RetryRule, OnlyAFailureIsTriedAgain) {
    for (const auto state : {core::TEntryState::Done, core::TEntryState::Skipped,
                             core::TEntryState::Unchanged, core::TEntryState::Aborted}) {
        core::TEntryOutcome outcome;
        outcome.State = state;
        outcome.Kind = TFailureKind::TimedOut;
        outcome.StatusCode = 503;
        EXPECT_FALSE(core::WorthAnotherTry(outcome)) << static_cast<int>(state);
    }
}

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
