// The transfer progress display: each slot's progress line as the scheduler tells it, named
// after the file it fetches, and what the slot has fetched once it rests.
#include <algorithm>

#include "app/window/page_host.h"
#include "app/window/status_area.h"
#include "core/target_path.h"
#include "http/address.h"

namespace app {

void TStatusArea::LineStarted(int slot, core::TEntryId id, const std::string& url) {
    FSlotAccounts.at(static_cast<size_t>(slot)).Entry = id;
    FLineViews.at(static_cast<size_t>(slot)) = {url, 1, 0, QString(), QStringLiteral("Remaining:")};
    ShowLineSoon(slot);
}

void TStatusArea::NameLine(const TProgressLineControls& line, const std::string& url) {
    // The address as it may be shown: its password never appears in the window.
    const QString address = Q(RedactedAddress(url));
    const std::string name = url.empty() ? "" : core::FileNameFromURL(url);
    line.Name->SetFullText(name.empty() ? address : Q(name));
    line.Name->setToolTip(address);
    line.Bar->setToolTip(address);
    line.Bar->setAccessibleDescription(line.Name->FullText());
}

void TStatusArea::ShowProgress(int slot, const core::TProgressLine& line) {
    TLineView& view = FLineViews.at(static_cast<size_t>(slot));
    // A range of 0 to 0 would make the bar a busy animation that never rests.
    view.Maximum = std::max(line.Maximum, 1);
    view.Position = line.Position;
    view.Speed = Q(line.Speed);
    view.Remaining = Q(line.Remaining);
    ShowLineSoon(slot);
}

void TStatusArea::ResetProgress(int slot) {
    const TSlotAccount& account = FSlotAccounts.at(static_cast<size_t>(slot));
    TLineView& view = FLineViews.at(static_cast<size_t>(slot));
    if (account.Files == 0) {
        // At rest, as at the start: an estimate of a transfer that has ended would only mislead.
        view = {"", 1, 0, QStringLiteral("0 Kb/s"), QStringLiteral("Remaining:")};
    } else {
        // What the slot has fetched, which a run of files too small to show a speed leaves
        // readable too.
        view = {account.LastURL, 1, 1, QString(), Q(core::FilesText(account.Files, account.Bytes))};
    }
    ShowLineSoon(slot);
}

void TStatusArea::ResetProgressLines() {
    for (size_t slot = 0; slot < FProgressLines.size(); ++slot)
        ResetProgress(static_cast<int>(slot));
    ShowLines();
}

void TStatusArea::ForgetSlotAccounts() {
    FSlotAccounts = {};
}

void TStatusArea::CountForSlot(const core::TEntryOutcome& outcome) {
    for (size_t slot = 0; slot < FProgressLines.size(); ++slot) {
        TSlotAccount& account = FSlotAccounts.at(slot);
        if (account.Entry == 0 || account.Entry != outcome.Id) continue;
        account.Entry = 0;
        if (outcome.Ok()) {
            ++account.Files;
            account.Bytes += outcome.Bytes;
            account.LastURL = outcome.URL;
        }
        ResetProgress(static_cast<int>(slot));
        return;
    }
}

void TStatusArea::ShowLineSoon(int slot) {
    FLineViews.at(static_cast<size_t>(slot)).Waiting = true;
    // Outside a run (a page download) nothing comes quickly enough to wait for.
    if (FHost.RunGoing()) {
        FLinesThrottle.Soon();
    } else {
        ShowLines();
    }
}

void TStatusArea::ShowLines() {
    FLinesThrottle.Shown();
    for (size_t slot = 0; slot < FProgressLines.size(); ++slot) {
        TLineView& view = FLineViews.at(slot);
        if (!view.Waiting) continue;
        view.Waiting = false;
        const TProgressLineControls& line = FProgressLines[slot];
        NameLine(line, view.URL);
        line.Bar->setRange(0, view.Maximum);
        line.Bar->setValue(view.Position);
        line.Speed->setText(view.Speed);
        line.Remaining->setText(view.Remaining);
        FitLineTexts(line);
    }
    if (OnLinesShown) OnLinesShown();
}

} // namespace app
