// The window's account of a run: each entry's mark in the visible queue, the queue counter,
// and the summary on the status line once the last transfer has ended.
#include <algorithm>

#include "app/window/form1.h"
#include "app/window/notifications.h"
#include "app/window/outcome_marks.h"
#include "http/file_download.h"
#include "platform/sysutils.h"

namespace {

bool KeptForRetry(const core::TEntryOutcome& outcome) {
    return outcome.State == core::TEntryState::Failed ||
           outcome.State == core::TEntryState::Aborted;
}

} // namespace

void TForm1::BeginRunTally(const std::vector<int>& rows) {
    FRunGoing = true;
    FRunTally = {};
    FRunTally.Entries = static_cast<int>(rows.size());
    FKeptEntries.clear();
    FQueueRefreshed = false;
    FRowsAwaitingOutcome.clear();
    FRunRows = ListBox3->Count();
    FSlotAccounts = {};
    ResetProgressLines();
    for (const int row : rows) {
        QListWidgetItem& item = *ListBox3->item(row);
        if (app::ItemMark(item)) app::ClearMark(item);
        FRowsAwaitingOutcome[ListBox3->Item(row)].push_back(row);
    }
    ShowStatus("");
}

void TForm1::EntryFinished(const core::TEntryOutcome& outcome) {
    // Only the user's abort stops an entry. Before this run was aborted, a stopped entry is a
    // straggler of the run aborted before it, and its end says nothing about this run's rows.
    if (outcome.State == core::TEntryState::Aborted && !FRunTally.AbortPressed) return;
    const bool partialKept = outcome.State == core::TEntryState::Aborted &&
                             platform::FileExists(PartialPath(outcome.TargetPath));
    if (FRunGoing) FRunTally.Add(outcome, partialKept);
    MarkEntry(outcome, partialKept);
    CountForSlot(outcome);
    ShowDownloadCountSoon();
    // Those who follow the window hear of the entries that ran to their end (an unchanged one
    // asked the server too); skipped and aborted ones are only counted.
    const bool ranToItsEnd = outcome.State == core::TEntryState::Done ||
                             outcome.State == core::TEntryState::Failed ||
                             outcome.State == core::TEntryState::Unchanged;
    if (ranToItsEnd && OnTransferFinished) OnTransferFinished(outcome);
}

void TForm1::CountForSlot(const core::TEntryOutcome& outcome) {
    // The entry's slot is the one that took its address: one address never runs twice at once.
    for (size_t slot = 0; slot < FProgressLines.size(); ++slot) {
        TSlotAccount& account = FSlotAccounts.at(slot);
        if (account.URL.empty() || account.URL != outcome.URL) continue;
        account.URL.clear();
        if (outcome.Ok()) {
            ++account.Files;
            account.Bytes += outcome.Bytes;
            account.LastURL = outcome.URL;
        }
        ResetProgress(static_cast<int>(slot));
        return;
    }
}

void TForm1::ShowDownloadCountSoon() {
    FCountThrottle.Soon();
}

void TForm1::MarkEntry(const core::TEntryOutcome& outcome, bool partialKept) {
    const int row = TakeOutcomeRow(outcome.URL);
    const bool kept = AutoRefreshcb->isChecked() && KeptForRetry(outcome);
    const auto keep = [&] {
        const auto place = std::find_if(FKeptEntries.begin(), FKeptEntries.end(),
                                        [&](const TKeptEntry& entry) { return entry.Row > row; });
        FKeptEntries.insert(place, {outcome, partialKept, row});
    };
    if (AutoRefreshcb->isChecked() && FQueueRefreshed) {
        // The refresh has taken the entries in transfer out of the visible queue; one that
        // did not arrive goes back among those kept at the top, in the run's order.
        if (!kept) return;
        std::vector<std::string> rest = ListBox3->Items();
        rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(
                                                    std::min(FKeptEntries.size(), rest.size())));
        keep();
        RefreshQueue(rest);
        return;
    }
    // The visible queue is as the run found it: the entry's own row gets the mark. One that
    // ends before the first refresh (refused at once) is kept at the top by that refresh too.
    if (kept) keep();
    if (row >= 0 && row < ListBox3->Count() && ListBox3->Item(row) == outcome.URL)
        app::MarkItem(*ListBox3->item(row), outcome, partialKept);
}

int TForm1::TakeOutcomeRow(const std::string& url) {
    const auto rows = FRowsAwaitingOutcome.find(url);
    if (rows == FRowsAwaitingOutcome.end() || rows->second.empty()) return -1;
    const int row = rows->second.front();
    rows->second.pop_front();
    return row;
}

int TForm1::RunningRow(const std::string& url) const {
    if (FQueueRefreshed) {
        // The entries still to fetch, as the last refresh showed them, below the kept ones.
        for (int row = static_cast<int>(FKeptEntries.size()); row < ListBox3->count(); ++row) {
            if (!app::ItemMark(*ListBox3->item(row)) && ListBox3->Item(row) == url) return row;
        }
        return -1;
    }
    // The entry that ends next for the address is the one that started.
    const auto rows = FRowsAwaitingOutcome.find(url);
    if (rows == FRowsAwaitingOutcome.end() || rows->second.empty()) return -1;
    const int row = rows->second.front();
    return row < ListBox3->count() && ListBox3->Item(row) == url ? row : -1;
}

void TForm1::RefreshQueue(const std::vector<std::string>& queue) {
    // Outside a run (a page download's end) the visible queue becomes the empty work queue.
    if (!FRunGoing) FKeptEntries.clear();
    FQueueRefreshed = true;
    std::vector<std::string> items;
    items.reserve(FKeptEntries.size() + queue.size());
    for (const TKeptEntry& kept : FKeptEntries) items.push_back(kept.Outcome.URL);
    items.insert(items.end(), queue.begin(), queue.end());
    ListBox3->SetItems(items);
    for (size_t row = 0; row < FKeptEntries.size(); ++row) {
        const TKeptEntry& kept = FKeptEntries[row];
        app::MarkItem(*ListBox3->item(static_cast<int>(row)), kept.Outcome, kept.PartialKept);
    }
}

void TForm1::RunOver() {
    Timer1->stop();
    EnableButtons();
    ResetProgressLines();
    ShowDownloadCount();
    if (FRunGoing) {
        const std::string summary = core::RunSummary(FRunTally);
        ShowStatus(summary, core::RunSummaryIsError(FRunTally));
        FRunNotifier->RunEnded(summary);
    }
    FRunGoing = false;
    if (OnRunOver) OnRunOver();
}
