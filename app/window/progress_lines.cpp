// The transfer progress display: each slot's progress line as the scheduler tells it, named
// after the file it fetches, and what the slot has fetched once it rests.
#include <algorithm>

#include "app/window/page_host.h"
#include "app/window/status_area.h"
#include "core/entry_status.h"
#include "core/target_path.h"
#include "http/address.h"

namespace app {

void TStatusArea::LineStarted(int slot, core::TEntryId id, const std::string& url) {
    // An entry a slot gave back before asking anything goes on elsewhere: it is in flight on
    // one slot only.
    for (TSlotAccount& other : FSlotAccounts) other.InFlight.erase(id);
    TSlotAccount& account = FSlotAccounts.at(static_cast<size_t>(slot));
    const bool first = account.InFlight.empty();
    account.Stopped.reset();
    // A page download is no entry: nothing tells its end but the reset of its line.
    if (id != 0) account.InFlight[id] = url;
    // One more beside those the slot's connection carries already: the line goes on with the
    // file it names until its figures name another.
    if (!first) return;
    FLineViews.at(static_cast<size_t>(slot)) = {url, 0,         1,
                                                0,   QString(), QStringLiteral("Remaining:")};
    ShowLineSoon(slot);
}

void TStatusArea::NameLine(const TProgressLineControls& line, const std::string& url, int more) {
    // The address as it may be shown: its password never appears in the window.
    const QString address = Q(RedactedAddress(url));
    const std::string name = url.empty() ? "" : core::FileNameFromURL(url);
    QString text = name.empty() ? address : Q(name);
    if (more > 0) text += QStringLiteral(" + %1 more").arg(more);
    line.Name->SetFullText(text);
    line.Name->setToolTip(address);
    line.Bar->setToolTip(address);
    line.Bar->setAccessibleDescription(line.Name->FullText());
}

void TStatusArea::ShowProgress(int slot, const core::TProgressLine& line) {
    TLineView& view = FLineViews.at(static_cast<size_t>(slot));
    if (line.Entry != 0) {
        // The file the slot has been on longest among those its connection carries.
        const TSlotAccount& account = FSlotAccounts.at(static_cast<size_t>(slot));
        const auto named = account.InFlight.find(line.Entry);
        if (named != account.InFlight.end()) view.URL = named->second;
    }
    view.More = line.More;
    // A range of 0 to 0 would make the bar a busy animation that never rests.
    view.Maximum = std::max(line.Maximum, 1);
    view.Position = line.Position;
    view.Speed = Q(line.Speed + core::ConnectionsText(line.Connections));
    view.Remaining = Q(line.Remaining);
    ShowLineSoon(slot);
}

void TStatusArea::ResetProgress(int slot) {
    const TSlotAccount& account = FSlotAccounts.at(static_cast<size_t>(slot));
    TLineView& view = FLineViews.at(static_cast<size_t>(slot));
    if (account.Stopped) {
        view = *account.Stopped;
    } else if (account.Files == 0) {
        // At rest, as at the start: no speed and no estimate of a transfer that is not there.
        view = {};
    } else {
        // What the slot has fetched, which a run of files too small to show a speed leaves
        // readable too.
        view = {
            account.LastURL, 0, 1, 1, QString(), Q(core::FilesText(account.Files, account.Bytes))};
    }
    ShowLineSoon(slot);
}

void TStatusArea::LinesAborted() {
    for (size_t slot = 0; slot < FProgressLines.size(); ++slot) {
        if (FSlotAccounts.at(slot).InFlight.empty()) {
            ResetProgress(static_cast<int>(slot));
            continue;
        }
        // Until its end says whether a partial file stays, the line says that it stops.
        TLineView& view = FLineViews.at(slot);
        view.Speed.clear();
        view.Remaining = Q(core::EntryStatusText(core::TEntryStatus::Aborted));
        view.Waiting = true;
    }
    ShowLines();
}

void TStatusArea::ResetProgressLines() {
    for (size_t slot = 0; slot < FProgressLines.size(); ++slot)
        ResetProgress(static_cast<int>(slot));
    ShowLines();
}

void TStatusArea::ForgetSlotAccounts() {
    FSlotAccounts = {};
}

void TStatusArea::CountForSlot(const core::TEntryOutcome& outcome, bool partialKept, bool paused) {
    for (size_t slot = 0; slot < FProgressLines.size(); ++slot) {
        TSlotAccount& account = FSlotAccounts.at(slot);
        if (account.InFlight.erase(outcome.Id) == 0) continue;
        if (outcome.Ok()) {
            ++account.Files;
            account.Bytes += outcome.Bytes;
            account.LastURL = outcome.URL;
        }
        if (outcome.State == core::TEntryState::Aborted) {
            // The share that came, as the line showed it when it named this entry, or as the
            // end tells it.
            const TLineView& shown = FLineViews.at(slot);
            TLineView stopped;
            stopped.URL = outcome.URL;
            if (shown.URL == outcome.URL) {
                stopped.Maximum = shown.Maximum;
                stopped.Position = shown.Position;
            } else if (outcome.BytesExpected > 0) {
                stopped.Maximum = 1000;
                stopped.Position =
                    static_cast<int>(std::min<int64_t>(outcome.Bytes, outcome.BytesExpected) *
                                     1000 / outcome.BytesExpected);
            }
            stopped.Remaining = Q(core::EntryStatusText(paused ? core::TEntryStatus::Paused
                                                               : core::TEntryStatus::Aborted,
                                                        "", partialKept));
            account.Stopped = stopped;
        }
        // While others are in flight beside it, their figures go on in the line.
        if (account.InFlight.empty()) ResetProgress(static_cast<int>(slot));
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
        NameLine(line, view.URL, view.More);
        line.Bar->setRange(0, view.Maximum);
        line.Bar->setValue(view.Position);
        line.Speed->setText(view.Speed);
        line.Remaining->setText(view.Remaining);
        FitLineTexts(line);
    }
    if (OnLinesShown) OnLinesShown();
}

} // namespace app
