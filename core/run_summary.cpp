/*
 * Counts entry outcomes into a tally and words its totals. Add raises at most one of the five
 * outcome counts per call, with Resumed a part of Done and PartialKept a part of Aborted, which
 * keeps Finished from counting an entry twice. Entries and AbortPressed are not touched by Add, so
 * the caller sets them before the text functions read them.
 */
#include "core/run_summary.h"

#include <vector>

namespace core {

namespace {

std::string Count(int count, const char* what) {
    return std::to_string(count) + " " + what;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

} // namespace

void TRunTally::Add(const TEntryOutcome& outcome, bool partialKept) {
    switch (outcome.State) {
    case TEntryState::Done:
        ++Done;
        Bytes += outcome.Bytes;
        if (outcome.ResumedAt > 0) ++Resumed;
        break;
    case TEntryState::Failed:
        ++Failed;
        break;
    case TEntryState::Skipped:
        ++Skipped;
        break;
    case TEntryState::Unchanged:
        ++Unchanged;
        break;
    case TEntryState::Aborted:
        ++Aborted;
        if (partialKept) ++PartialKept;
        break;
    }
}

std::string CounterText(const TRunTally& tally) {
    // With 10 entries, 6 done, 1 skipped and 1 failed, this gives "7/10".
    return std::to_string(tally.Done + tally.Skipped + tally.Unchanged) + "/" +
           std::to_string(tally.Entries);
}

std::string RunSummary(const TRunTally& tally) {
    std::vector<std::string> parts;
    if (tally.Done > 0) parts.push_back(Count(tally.Done, "done"));
    if (tally.Failed > 0) parts.push_back(Count(tally.Failed, "failed"));
    if (tally.Skipped > 0) parts.push_back(Count(tally.Skipped, "skipped"));
    if (tally.Unchanged > 0) parts.push_back(Count(tally.Unchanged, "unchanged"));
    // Aborted entries get one plain count here; after a pressed abort they are split below by
    // whether a partial file stayed.
    if (!tally.AbortPressed) {
        if (tally.Aborted > 0) parts.push_back(Count(tally.Aborted, "aborted"));
        return parts.empty() ? "Nothing to download" : Join(parts);
    }
    if (tally.PartialKept > 0)
        parts.push_back(Count(tally.PartialKept, tally.PartialKept == 1
                                                     ? "partial file kept for resume"
                                                     : "partial files kept for resume"));
    // Never negative, since Add raises PartialKept only together with Aborted: 3 aborted with 1
    // kept leaves 2.
    const int stoppedEmpty = tally.Aborted - tally.PartialKept;
    if (stoppedEmpty > 0) parts.push_back(Count(stoppedEmpty, "stopped before any data"));
    // Relies on Entries including the skipped ones, as Finished counts those too: 10 entries with
    // 4 finished leave 6.
    const int notStarted = tally.Entries - tally.Finished();
    if (notStarted > 0) parts.push_back(Count(notStarted, "not started"));
    return parts.empty() ? "Aborted" : "Aborted: " + Join(parts);
}

bool RunSummaryIsError(const TRunTally& tally) {
    return tally.Failed > 0;
}

std::string TriesText(int tries) {
    return Count(tries, tries == 1 ? "try" : "tries");
}

std::string CountsText(const TRunTally& tally, bool askedIfNewer) {
    std::vector<std::string> parts = {Count(tally.Done, "ok"), Count(tally.Failed, "failed"),
                                      Count(tally.Skipped, "skipped")};
    if (askedIfNewer) parts.push_back(Count(tally.Unchanged, "unchanged"));
    return Join(parts);
}

} // namespace core
