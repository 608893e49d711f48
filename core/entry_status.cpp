/*
 * Translates how an entry ended into a status, and a status into the words shown for it. StatusOf
 * never yields Waiting, Running or Paused, as an outcome exists only for an entry that has ended.
 * The functions keep no state, so they need no order of calls.
 */
#include "core/entry_status.h"

namespace core {

std::string EntryStatusText(TEntryStatus status, const std::string& reason, bool partialKept) {
    const auto stopped = [&](const char* word) {
        return std::string(word) + (partialKept ? ", partial kept" : "");
    };
    switch (status) {
    case TEntryStatus::Waiting:
        return "waiting";
    case TEntryStatus::Running:
        return "running";
    case TEntryStatus::Done:
        return "done";
    case TEntryStatus::Resumed:
        return "resumed";
    case TEntryStatus::Unchanged:
        return "unchanged";
    case TEntryStatus::Skipped:
        return "skipped";
    case TEntryStatus::Failed:
        // The partialKept flag has no effect here; only aborted and paused entries mention the
        // partial file.
        return reason.empty() ? "failed" : "failed: " + reason;
    case TEntryStatus::Aborted:
        return stopped("aborted");
    case TEntryStatus::Paused:
        return stopped("paused");
    }
    return "";
}

TEntryStatus StatusOf(const TEntryOutcome& outcome) {
    switch (outcome.State) {
    case TEntryState::Done:
        // With ResumedAt at 500 the entry is resumed; at 0 it is plainly done.
        return outcome.ResumedAt > 0 ? TEntryStatus::Resumed : TEntryStatus::Done;
    case TEntryState::Failed:
        return TEntryStatus::Failed;
    case TEntryState::Skipped:
        return TEntryStatus::Skipped;
    case TEntryState::Aborted:
        return TEntryStatus::Aborted;
    case TEntryState::Unchanged:
        return TEntryStatus::Unchanged;
    }
    // A state outside the cases counts as failed, so HasItsFile denies it a file.
    return TEntryStatus::Failed;
}

bool HasItsFile(TEntryStatus status) {
    return status == TEntryStatus::Done || status == TEntryStatus::Resumed ||
           status == TEntryStatus::Unchanged || status == TEntryStatus::Skipped;
}

} // namespace core
