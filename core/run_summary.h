// What a run of the download queue came to, counted by outcome: the queue counter during the
// run and the one line that sums it up at its end.
#pragma once

#include <cstdint>
#include <string>

#include "core/download_scheduler.h"

namespace core {

struct TRunTally {
    int Entries = 0; // in the queue when the run started, skipped ones included
    int Done = 0;    // resumed ones included
    int Resumed = 0;
    int Failed = 0;
    int Skipped = 0;
    int Unchanged = 0; // there already, and the server's copy no newer
    int Aborted = 0;
    int PartialKept = 0;       // aborted entries whose partial file stays for a resume
    bool AbortPressed = false; // the user stopped the run
    int64_t Bytes = 0;         // the sizes of the files done

    // `partialKept`: an aborted entry left what it had received for the next run.
    void Add(const TEntryOutcome& outcome, bool partialKept);
    // Entries that came to an end, one way or the other.
    int Finished() const { return Done + Failed + Skipped + Unchanged + Aborted; }
};

// "D/T": the entries that are there (done, or skipped or unchanged as already there) of the
// run's entries.
// Failed and aborted entries never count, so the counter never reads as a whole success.
std::string CounterText(const TRunTally& tally);

// "28 done, 2 failed, 1 skipped, 4 unchanged", leaving out what did not happen; after the abort
// "Aborted: 2 done, 1 partial file kept for resume, 3 not started".
std::string RunSummary(const TRunTally& tally);

// The summary tells of failures: the user has something to look at.
bool RunSummaryIsError(const TRunTally& tally);

// "1 try", "3 tries": how often an entry was tried, beside the reason it failed.
std::string TriesText(int tries);

// "41 ok, 1 failed, 3 skipped": the command line's totals, every part always there so that a
// script finds them; a run that asks whether files are newer adds "N unchanged".
std::string CountsText(const TRunTally& tally, bool askedIfNewer = false);

} // namespace core
