// The page download: fetches the page (or pages) of the Page Scanner and scans each.
//
// Each page is fetched on the first slot's thread with its client, as a job of that slot, and
// scanned here once it has come; the window goes on meanwhile and the abort button stops it.
#include <cstdio>

#include "app/gui_thread/dialogs.h"
#include "app/queue_builders/page_scanner_page.h"
#include "app/window/page_host.h"
#include "app/window/palette_colours.h"
#include "app/window/status_area.h"
#include "core/page_scan.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace app {

namespace {

// The first slot's client runs one transaction at a time, and the GUI thread never waits for a
// slot: a page download asked for while that slot is still busy is refused.
const std::string SlotBusyText =
    "The first download slot is still busy.\r\n\r\nDownload the page(s) when its transfer has "
    "finished, or press Abort.";

const std::string PageAbortedText = "Page download aborted";

// A page that did not come whole is no page to scan again later; the last one that did stays
// for a scan with other options. (The transfer removes its header file at the end of every
// call itself.)
void DeleteDownloadedPage() {
    if (platform::FileExists(core::PageDownloadFileName))
        platform::DeleteFile(core::PageDownloadFileName);
}

} // namespace

void TPageScannerPage::Button2Click(QObject*) {
    if (FHost.Session()->SlotBusy(0)) {
        ShowInformation(SlotBusyText);
        return;
    }
    FHost.DisableButtons();
    FPageDownloading = true;
    FPageAbortAsked = false;
    ShowPageError("");
    FHost.Status().TakeBackNote(FPageNote);
    // Read once: what the user changes while the pages download applies to the next run.
    FPageOptions = PageScanOptions();
    FetchPage(0);
}

void TPageScannerPage::FetchPage(size_t index) {
    if (index >= FPageOptions.Pages.size()) {
        EndPageDownload();
        return;
    }
    DeleteDownloadedPage();
    const bool started = FHost.Session()->FetchPage(
        FPageOptions.Pages[index], core::PageDownloadFileName,
        [this, index](const core::TPageFetch& fetch) { PageFetched(index, fetch); });
    if (!started) {
        EndPageDownload();
        ShowInformation(SlotBusyText);
    }
}

void TPageScannerPage::PageFetched(size_t index, const core::TPageFetch& fetch) {
    // The line that named the page goes back to rest: a page that never came leaves no reset
    // of its own behind.
    FHost.Status().ResetProgress(0);
    if (!fetch.Ok) {
        DeleteDownloadedPage();
        if (FPageAbortAsked) {
            FHost.Status().ShowNote(FPageNote, PageAbortedText, false);
        } else {
            // A page that could not be had at all is told like an error page: beside the
            // count and on the status line, where it stays, with no box to answer.
            ShowPageError(fetch.Failure);
        }
        EndPageDownload();
        return;
    }
    // The page has come whole: it takes the place of the last one, link or file, in one step.
    if (std::rename(core::PageDownloadFileName.c_str(), core::PageFileName.c_str()) != 0) {
        DeleteDownloadedPage();
        ShowPageError("Cannot keep the page as " + core::PageFileName);
        EndPageDownload();
        return;
    }
    // Only a page that came gives the base address: a failed one leaves the last good address
    // and list in place, so Build never queues names under a dead server.
    if (index == 0) {
        if (const auto base = core::PageBaseAddress(FPageOptions, fetch)) Edit7->setText(Q(*base));
    }
    FPageShown = fetch.RedirectedFrom.empty() ? FPageOptions.Pages[index] : fetch.RedirectedFrom;
    ShowScan(FPageOptions);
    FetchPage(index + 1);
}

void TPageScannerPage::EndPageDownload() {
    FPageDownloading = false;
    FHost.EnableButtons();
    if (OnPageDownloadOver) OnPageDownloadOver();
}

void TPageScannerPage::AbortPressed() {
    // The user's own abort of a page download is no error to report.
    FPageAbortAsked = FPageDownloading;
}

void TPageScannerPage::WindowClosing() {
    if (!FPageDownloading) return;
    FPageAbortAsked = true;
    FHost.Session()->Abort();
}

void TPageScannerPage::ShowPageError(const std::string& reason) {
    FPageError = reason;
    ShowCountNote();
    if (!reason.empty())
        FHost.Status().ShowNote(FPageNote, "Page download failed: " + reason, true);
}

void TPageScannerPage::ShowCountNote() {
    // The failure, in red; otherwise how many names the scan left out as found before.
    std::string note = FPageError;
    if (note.empty() && FDuplicatesDropped > 0)
        note = std::to_string(FDuplicatesDropped) +
               (FDuplicatesDropped == 1 ? " duplicate dropped" : " duplicates dropped");
    SetErrorText(PageError, !FPageError.empty());
    PageError->SetFullText(Q(note));
    PageError->setToolTip(Q(note));
    PlacePageError();
}

void TPageScannerPage::PlacePageError() {
    // Right after the count, which grows with its digits; the page address shows where the
    // page's edge is, as wide as the window has made it. Advanced mode's buttons leave the
    // count's row too little room, and the reason goes beside the base address's caption,
    // where the page's width is free.
    const int right = PageAddress->geometry().right() + 1;
    const bool besideCount = Button9->isHidden();
    const QRect after = besideCount ? Label12->geometry() : Label16->geometry();
    const int left = after.right() + 6;
    PageError->setGeometry(left, after.y(), std::max(0, right - left), PageError->height());
}

} // namespace app
