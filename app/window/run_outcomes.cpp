// The window's account of a run: each entry's mark in the visible queue, the queue counter,
// and the summary on the status line once the last transfer has ended.
#include <algorithm>

#include "app/window/form1.h"
#include "app/window/notifications.h"
#include "app/window/outcome_marks.h"
#include "platform/sysutils.h"

namespace {

bool KeptForRetry(const core::TEntryOutcome& outcome) {
    return outcome.State == core::TEntryState::Failed ||
           outcome.State == core::TEntryState::Aborted;
}

} // namespace

void TForm1::BeginRunTally(const std::vector<int>& rows) {
    FKeptEntries.clear();
    FQueueRefreshed = false;
    FRunOrder.clear();
    Status().ForgetSlotAccounts();
    Status().ResetProgressLines();
    for (const int row : rows) {
        QListWidgetItem& item = *ListBox3->item(row);
        if (app::ItemMark(item)) app::ClearMark(item);
    }
    Status().ShowStatus("");
}

void TForm1::SlotStarted(int slot, core::TEntryId id, const std::string& url) {
    Status().LineStarted(slot, id, url);
    // A page download is no entry of the queue.
    QListWidgetItem* item = id == 0 ? nullptr : ListBox3->ItemWithId(id);
    if (!item) return;
    app::MarkRunning(*item);
    FEntryToShow = id;
}

void TForm1::ShowEntryInView() {
    // The list follows the transfers, unless the pointer is on it: the user looks at another
    // part of it.
    QListWidgetItem* shown = ListBox3->ItemWithId(std::exchange(FEntryToShow, 0));
    if (shown && !ListBox3->underMouse()) ListBox3->scrollToItem(shown);
}

void TForm1::NumberForRun(const std::vector<core::TRunEntry>& entries) {
    int next = static_cast<int>(FRunOrder.size());
    for (const core::TRunEntry& entry : entries) FRunOrder.emplace(entry.Id, next++);
}

void TForm1::EntryFinished(const core::TEntryOutcome& outcome, bool partialKept) {
    MarkEntry(outcome, partialKept);
    Status().CountForSlot(outcome);
    ShowDownloadCountSoon();
}

void TForm1::ShowDownloadCountSoon() {
    FCountThrottle.Soon();
}

void TForm1::MarkEntry(const core::TEntryOutcome& outcome, bool partialKept) {
    const bool kept = FConfiguration->AutoRefreshcb->isChecked() && KeptForRetry(outcome);
    const auto keep = [&] {
        const auto order = FRunOrder.find(outcome.Id);
        const int place =
            order == FRunOrder.end() ? static_cast<int>(FRunOrder.size()) : order->second;
        const auto before =
            std::find_if(FKeptEntries.begin(), FKeptEntries.end(),
                         [&](const TKeptEntry& entry) { return entry.Order > place; });
        FKeptEntries.insert(before, {outcome, partialKept, place});
    };
    if (FConfiguration->AutoRefreshcb->isChecked() && FQueueRefreshed) {
        // The refresh has taken the entries in transfer out of the visible queue; one that
        // did not arrive goes back among those kept at the top, in the run's order.
        if (!kept) return;
        std::vector<core::TRunEntry> rest;
        for (int row = static_cast<int>(FKeptEntries.size()); row < ListBox3->count(); ++row)
            rest.push_back(ListBox3->Entry(row));
        keep();
        RefreshQueue(rest);
        return;
    }
    // The visible queue is as the run found it, or as the user has changed it since: the
    // entry's own row gets the mark, wherever it is now. One that ends before the first
    // refresh (refused at once) is kept at the top by that refresh too.
    if (kept) keep();
    if (QListWidgetItem* item = ListBox3->ItemWithId(outcome.Id))
        app::MarkItem(*item, outcome, partialKept);
}

void TForm1::RefreshQueue(const std::vector<core::TRunEntry>& queue) {
    // Outside a run (a page download's end) the visible queue becomes the empty work queue.
    if (!RunGoing()) FKeptEntries.clear();
    FQueueRefreshed = true;
    std::vector<core::TRunEntry> entries;
    entries.reserve(FKeptEntries.size() + queue.size());
    for (const TKeptEntry& kept : FKeptEntries)
        entries.push_back({kept.Outcome.Id, kept.Outcome.URL});
    entries.insert(entries.end(), queue.begin(), queue.end());
    ListBox3->SetEntries(entries);
    for (size_t row = 0; row < FKeptEntries.size(); ++row) {
        const TKeptEntry& kept = FKeptEntries[row];
        app::MarkItem(*ListBox3->item(static_cast<int>(row)), kept.Outcome, kept.PartialKept);
    }
}

void TForm1::RunOver() {
    Timer1->stop();
    EnableButtons();
    Status().ResetProgressLines();
    ShowDownloadCount();
    const std::string summary = core::RunSummary(RunTally());
    Status().ShowStatus(summary, core::RunSummaryIsError(RunTally()));
    FRunNotifier->RunEnded(summary);
    if (OnRunOver) OnRunOver();
}
