// The window's account of a run: each entry's mark in the visible queue, the entries kept at
// its top for another try with auto refresh, the entries added to the run or taken out of it
// as it goes, and the summary on the status line once the last transfer has ended.
#include <algorithm>

#include "app/window/configuration_page.h"
#include "app/window/download_queue_page.h"
#include "app/window/download_run.h"
#include "app/window/notifications.h"
#include "app/window/outcome_marks.h"
#include "app/window/status_area.h"
#include "platform/sysutils.h"

namespace app {

namespace {

// The end of the summary of a run whose requests were slowed down; the lines that said so
// are its tooltip.
std::string SlowedText(const std::vector<std::string>& notes) {
    return notes.empty() ? "" : "; requests slowed down";
}

bool KeptForRetry(const core::TEntryOutcome& outcome) {
    // A paused entry's outcome is aborted too.
    return outcome.State == core::TEntryState::Failed ||
           outcome.State == core::TEntryState::Aborted;
}

} // namespace

void TDownloadRun::BeginRunTally(const std::vector<int>& rows) {
    FKeptEntries.clear();
    FQueueRefreshed = false;
    FRunOrder.clear();
    FHost.Status().ForgetSlotAccounts();
    FHost.Status().ResetProgressLines();
    FQueue.ClearMarks(rows);
    FRunNotes.clear();
    FHost.Status().ShowStatus("");
    FHost.Status().StatusLine->setToolTip(QString());
}

void TDownloadRun::SlotStarted(int slot, core::TEntryId id, const std::string& url) {
    FHost.Status().LineStarted(slot, id, url);
    // A page download is no entry of the queue.
    if (FQueue.MarkRunning(id)) FEntryToShow = id;
}

void TDownloadRun::ShowEntryInView() {
    // The list follows the transfers.
    FQueue.ShowEntry(std::exchange(FEntryToShow, 0));
}

void TDownloadRun::NumberForRun(const std::vector<core::TRunEntry>& entries) {
    int next = static_cast<int>(FRunOrder.size());
    for (const core::TRunEntry& entry : entries) FRunOrder.emplace(entry.Id, next++);
}

void TDownloadRun::EntryFinished(const core::TEntryOutcome& outcome, bool partialKept) {
    MarkEntry(outcome, partialKept);
    FHost.Status().CountForSlot(outcome, partialKept);
    FFigures.Ended(outcome.Id, outcome.Ok() ? outcome.Bytes : 0);
    ShowDownloadCountSoon();
}

void TDownloadRun::EntryPaused(const core::TEntryOutcome& outcome, bool partialKept) {
    MarkEntry(outcome, partialKept, true);
    FHost.Status().CountForSlot(outcome, partialKept, true);
    FFigures.Left(outcome.Id);
    FRunOrder.erase(outcome.Id);
    ShowDownloadCountSoon();
}

void TDownloadRun::EntryProgress(core::TEntryId id, int64_t expected, int64_t received) {
    FQueue.ListBox3->Model().Figures(id, expected, received, platform::GetTickCount());
    FFigures.Figures(id, expected, received);
}

void TDownloadRun::MarkEntry(const core::TEntryOutcome& outcome, bool partialKept, bool paused) {
    const bool kept = AutoRefresh() && KeptForRetry(outcome);
    const auto keep = [&] {
        const auto order = FRunOrder.find(outcome.Id);
        const int place =
            order == FRunOrder.end() ? static_cast<int>(FRunOrder.size()) : order->second;
        const auto before =
            std::find_if(FKeptEntries.begin(), FKeptEntries.end(),
                         [&](const TKeptEntry& entry) { return entry.Order > place; });
        FKeptEntries.insert(
            before, {outcome, partialKept, paused, place, FHost.Session()->RefererOf(outcome.URL)});
    };
    if (AutoRefresh() && FQueueRefreshed) {
        // The refresh has taken the entries in transfer out of the visible queue; one that
        // did not arrive goes back among those kept at the top, in the run's order.
        if (!kept) return;
        const std::vector<core::TRunEntry> rest =
            FQueue.RunEntries(static_cast<int>(FKeptEntries.size()));
        keep();
        RefreshQueue(rest);
        return;
    }
    // The visible queue is as the run found it, or as the user has changed it since: the
    // entry's own row gets the mark, wherever it is now. One that ends before the first
    // refresh (refused at once) is kept at the top by that refresh too.
    if (kept) keep();
    if (paused) {
        FQueue.MarkPaused(outcome, partialKept);
    } else {
        FQueue.MarkEntry(outcome, partialKept);
    }
}

void TDownloadRun::RefreshQueue(const std::vector<core::TRunEntry>& queue) {
    // Outside a run (a page download's end) the visible queue becomes the empty work queue.
    if (!FHost.RunGoing()) FKeptEntries.clear();
    FQueueRefreshed = true;
    std::vector<core::TRunEntry> entries;
    entries.reserve(FKeptEntries.size() + queue.size());
    for (const TKeptEntry& kept : FKeptEntries)
        entries.push_back({kept.Outcome.Id, kept.Outcome.URL, "", kept.Referer});
    entries.insert(entries.end(), queue.begin(), queue.end());
    FQueue.ShowEntries(entries);
    for (const TKeptEntry& kept : FKeptEntries) {
        if (kept.Paused) {
            FQueue.MarkPaused(kept.Outcome, kept.PartialKept);
        } else {
            FQueue.MarkEntry(kept.Outcome, kept.PartialKept);
        }
    }
}

void TDownloadRun::RunOver() {
    Timer1->stop();
    FHost.EnableButtons();
    FHost.Status().ResetProgressLines();
    FQueue.ListBox3->Model().NoneWaiting();
    ShowDownloadCount();
    ShowRunFigures();
    const std::string summary = core::RunSummary(RunTally());
    // What the run's files told (a cookies file's bad line) stays in view beside the summary,
    // and so does a server slowed down, whose lines stay at hand under it.
    const std::string sessionNotes = SessionNotesText();
    const std::string shown = summary + SlowedText(FRunNotes);
    FHost.Status().ShowStatus(sessionNotes.empty() ? shown : shown + "; " + sessionNotes,
                              core::RunSummaryIsError(RunTally()) || !sessionNotes.empty());
    std::string notes;
    for (const std::string& note : FRunNotes) notes += (notes.empty() ? "" : "\n") + note;
    FHost.Status().StatusLine->setToolTip(Q(notes));
    FRunNotifier->RunEnded(summary);
    if (OnRunOver) OnRunOver();
}

void TDownloadRun::Note(const std::string& text) {
    FRunNotes.push_back(text);
    FHost.Status().ShowStatus(text);
}

void TDownloadRun::Added(int first) {
    // Added while a run goes on, they are fetched in it; after the abort, by the next one.
    if (FHost.RunGoing() && !FHost.Session()->Tally().AbortPressed) JoinRun(first);
}

void TDownloadRun::JoinRun(int first) {
    JoinRun(FQueue.RunEntries(first));
}

void TDownloadRun::JoinRun(std::vector<core::TRunEntry> entries) {
    // Numbered before they are queued: a free slot starts one at once.
    NumberForRun(entries);
    FHost.Session()->Join(std::move(entries));
    ShowDownloadCountSoon();
}

bool TDownloadRun::WaitsInRun(int row) const {
    // A mark tells that the entry has started, or has ended, in this run or an earlier one.
    if (FQueue.RowMark(row)) return false;
    // Auto refresh shows the entries still to fetch below those kept for another try.
    if (FQueueRefreshed && row < static_cast<int>(FKeptEntries.size())) return false;
    return FRunOrder.count(FQueue.RowId(row)) > 0;
}

std::vector<int> TDownloadRun::WithdrawFromRun(const std::vector<int>& rows) {
    std::vector<int> withdrawn;
    for (const int row : rows) {
        const core::TEntryId id = FQueue.RowId(row);
        if (!WaitsInRun(row) || !FHost.Session()->Withdraw(id)) continue;
        FRunOrder.erase(id);
        withdrawn.push_back(row);
    }
    return withdrawn;
}

} // namespace app
