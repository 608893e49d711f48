// The transfer progress display: each slot's progress line, as the scheduler tells it, named
// after the file it fetches.
#include "app/window/form1.h"
#include "app/window/outcome_marks.h"
#include "app/window/palette_colours.h"
#include "core/target_path.h"
#include "http/address.h"

#include <algorithm>

void TForm1::SlotStarted(int slot, const std::string& url) {
    FSlotAccounts.at(static_cast<size_t>(slot)).URL = url;
    const TProgressLineControls& line = FProgressLines.at(static_cast<size_t>(slot));
    NameLine(line, url);
    line.Bar->setRange(0, 1);
    line.Bar->setValue(0);
    line.Speed->clear();
    line.Remaining->setText(QStringLiteral("Remaining:"));
    FitLineTexts(line);
    // A page download is no entry of the queue.
    if (!FRunGoing) return;
    const int row = RunningRow(url);
    if (row < 0) return;
    QListWidgetItem* item = ListBox3->item(row);
    app::MarkRunning(*item);
    // The list follows the transfers, unless the pointer is on it: the user looks at another
    // part of it.
    if (!ListBox3->underMouse()) ListBox3->scrollToItem(item);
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
    const TProgressLineControls& controls = FProgressLines.at(static_cast<size_t>(slot));
    // A range of 0 to 0 would make the bar a busy animation that never rests.
    controls.Bar->setRange(0, std::max(line.Maximum, 1));
    controls.Bar->setValue(line.Position);
    controls.Speed->setText(app::Q(line.Speed));
    controls.Remaining->setText(app::Q(line.Remaining));
    FitLineTexts(controls);
}

void TForm1::ResetProgress(int slot) {
    const TProgressLineControls& controls = FProgressLines.at(static_cast<size_t>(slot));
    const TSlotAccount& account = FSlotAccounts.at(static_cast<size_t>(slot));
    controls.Bar->setRange(0, 1);
    if (account.Files == 0) {
        // At rest, as at the start: an estimate of a transfer that has ended would only mislead.
        controls.Bar->setValue(0);
        NameLine(controls, "");
        controls.Speed->setText(QStringLiteral("0 Kb/s"));
        controls.Remaining->setText(QStringLiteral("Remaining:"));
    } else {
        // What the slot has fetched, which a run of files too small to show a speed leaves
        // readable too.
        controls.Bar->setValue(1);
        NameLine(controls, account.LastURL);
        controls.Speed->clear();
        controls.Remaining->setText(app::Q(core::FilesText(account.Files, account.Bytes)));
    }
    FitLineTexts(controls);
}

void TForm1::ResetProgressLines() {
    for (size_t slot = 0; slot < FProgressLines.size(); ++slot)
        ResetProgress(static_cast<int>(slot));
}

void TForm1::ShowStatus(const std::string& text, bool isError) {
    StatusLine->setText(app::Q(text));
    app::SetErrorText(StatusLine, isError);
}
