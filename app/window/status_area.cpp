// The transfer progress display: each slot's progress line, as the scheduler tells it, named
// after the file it fetches.
#include "app/window/form1.h"
#include "app/window/outcome_marks.h"
#include "app/window/palette_colours.h"
#include "core/target_path.h"
#include "http/address.h"

#include <algorithm>
#include <utility>

void TForm1::SlotStarted(int slot, core::TEntryId id, const std::string& url) {
    FSlotAccounts.at(static_cast<size_t>(slot)).Entry = id;
    FLineViews.at(static_cast<size_t>(slot)) = {url, 1, 0, QString(), QStringLiteral("Remaining:")};
    ShowLineSoon(slot);
    // A page download is no entry of the queue.
    QListWidgetItem* item = id == 0 ? nullptr : ListBox3->ItemWithId(id);
    if (!item) return;
    app::MarkRunning(*item);
    FEntryToShow = id;
}

void TForm1::NameLine(const TProgressLineControls& line, const std::string& url) {
    // The address as it may be shown: its password never appears in the window.
    const QString address = app::Q(RedactedAddress(url));
    const std::string name = url.empty() ? "" : core::FileNameFromURL(url);
    line.Name->SetFullText(name.empty() ? address : app::Q(name));
    line.Name->setToolTip(address);
    line.Bar->setToolTip(address);
    line.Bar->setAccessibleDescription(line.Name->FullText());
}

void TForm1::ShowProgress(int slot, const core::TProgressLine& line) {
    TLineView& view = FLineViews.at(static_cast<size_t>(slot));
    // A range of 0 to 0 would make the bar a busy animation that never rests.
    view.Maximum = std::max(line.Maximum, 1);
    view.Position = line.Position;
    view.Speed = app::Q(line.Speed);
    view.Remaining = app::Q(line.Remaining);
    ShowLineSoon(slot);
}

void TForm1::ResetProgress(int slot) {
    const TSlotAccount& account = FSlotAccounts.at(static_cast<size_t>(slot));
    TLineView& view = FLineViews.at(static_cast<size_t>(slot));
    if (account.Files == 0) {
        // At rest, as at the start: an estimate of a transfer that has ended would only mislead.
        view = {"", 1, 0, QStringLiteral("0 Kb/s"), QStringLiteral("Remaining:")};
    } else {
        // What the slot has fetched, which a run of files too small to show a speed leaves
        // readable too.
        view = {account.LastURL, 1, 1, QString(),
                app::Q(core::FilesText(account.Files, account.Bytes))};
    }
    ShowLineSoon(slot);
}

void TForm1::ResetProgressLines() {
    for (size_t slot = 0; slot < FProgressLines.size(); ++slot)
        ResetProgress(static_cast<int>(slot));
    ShowLines();
}

void TForm1::ShowLineSoon(int slot) {
    FLineViews.at(static_cast<size_t>(slot)).Waiting = true;
    // Outside a run (a page download) nothing comes quickly enough to wait for.
    if (RunGoing()) {
        FLinesThrottle.Soon();
    } else {
        ShowLines();
    }
}

void TForm1::ShowLines() {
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
    // The list follows the transfers, unless the pointer is on it: the user looks at another
    // part of it.
    QListWidgetItem* shown = ListBox3->ItemWithId(std::exchange(FEntryToShow, 0));
    if (shown && !ListBox3->underMouse()) ListBox3->scrollToItem(shown);
}

void TForm1::ShowStatus(const std::string& text, bool isError) {
    StatusLine->setText(app::Q(text));
    app::SetErrorText(StatusLine, isError);
}
