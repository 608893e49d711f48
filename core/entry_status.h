// Where an entry of the queue stands, in the words that the queue's table and the progress
// lines both use, so that the window never tells one entry two ways.
#pragma once

#include <string>

#include "core/download_scheduler.h"

namespace core {

// Waiting: queued in the run, not yet started. Paused: stopped by the user on its own, its
// partial file kept for the next try.
enum class TEntryStatus {
    Waiting,
    Running,
    Done,
    Resumed,
    Unchanged,
    Skipped,
    Failed,
    Aborted,
    Paused,
};

// "waiting", "running", "done", "resumed", "unchanged", "skipped", "failed: REASON",
// "aborted, partial kept", "paused, partial kept"; `partialKept` tells whether a stopped
// entry left its partial file, `reason` why a failed one failed.
std::string EntryStatusText(TEntryStatus status, const std::string& reason = {},
                            bool partialKept = false);

// Where the outcome leaves its entry; a done entry that went on from an earlier partial file
// is resumed.
TEntryStatus StatusOf(const TEntryOutcome& outcome);

// Whether the entry has its file: done, resumed, unchanged or skipped as already there.
bool HasItsFile(TEntryStatus status);

} // namespace core
