// The page download: fetches the page (or pages) of the Page Scanner and scans each.
//
// Each page is fetched on the first slot's thread with its client, as a job of that slot, and
// scanned here once it has come; the window goes on meanwhile and the abort button stops it.
#include "app/gui_thread/dialogs.h"
#include "app/queue_builders/page_scanner_page.h"
#include "app/window/page_host.h"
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

// A page that did not come whole is no page to scan again later. (The transfer removes its
// header file at the end of every call itself.)
void DeletePageFile() {
    if (platform::FileExists(core::PageFileName)) platform::DeleteFile(core::PageFileName);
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
    DeletePageFile();
    const bool started = FHost.Session()->FetchPage(
        FPageOptions.Pages[index], core::PageFileName,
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
        DeletePageFile();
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
    PageError->SetFullText(Q(reason));
    PageError->setToolTip(Q(reason));
    PlacePageError();
    if (!reason.empty())
        FHost.Status().ShowNote(FPageNote, "Page download failed: " + reason, true);
}

void TPageScannerPage::PlacePageError() {
    // Right after the count, which grows with its digits; the page address shows where the
    // page's edge is, as wide as the window has made it.
    const int left = Label12->geometry().right() + 6;
    const int right = Button9->isHidden() ? PageAddress->geometry().right() + 1 : Button9->x() - 6;
    PageError->setGeometry(left, PageError->y(), std::max(0, right - left), PageError->height());
}

} // namespace app
