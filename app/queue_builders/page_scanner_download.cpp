// The page download: fetches the page (or pages) of the Page Scanner and scans each.
//
// Each page is fetched on the first slot's thread with its client, as a job of that slot, and
// scanned here once it has come; the window goes on meanwhile and the abort button stops it.
#include <QCloseEvent>

#include "app/download/client_transfer.h"
#include "app/gui_thread/dialogs.h"
#include "app/window/form1.h"
#include "core/page_scan.h"
#include "http/url_request.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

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

// What the slot's thread found out about one page, for the GUI thread to act on.
struct TForm1::TPageFetch {
    bool Ok = false;                   // the page came whole with a success status
    std::string Failure = "no answer"; // why not, otherwise
    // Where the page came from when redirects led elsewhere, credentials and all; empty when
    // it came from the address asked for.
    std::string RedirectedFrom;
};

void TForm1::Button2Click(QObject*) {
    if (FScheduler->SlotBusy(0)) {
        app::ShowInformation(SlotBusyText);
        return;
    }
    DisableButtons();
    FPageDownloading = true;
    FPageAbortAsked = false;
    ShowPageError("");
    TakeBackNote(FPageNote);
    // Read once: what the user changes while the pages download applies to the next run.
    FPageOptions = PageScanOptions();
    FetchPage(0);
}

void TForm1::FetchPage(size_t index) {
    if (index >= FPageOptions.Pages.size()) {
        EndPageDownload();
        return;
    }
    DeletePageFile();
    auto fetch = std::make_shared<TPageFetch>();
    const std::string address = FPageOptions.Pages[index];
    const bool started = FScheduler->RunOnSlot(
        0, address,
        [fetch, address](core::TTransfer& transfer, const core::TTransfer::TProgress& progress) {
            auto& client = static_cast<app::TClientTransfer&>(transfer);
            bool completed = false;
            try {
                completed = client.Get(address, core::PageFileName, progress);
                fetch->Ok = completed && client.Client()->LastOutcome.Ok();
                const std::string& redirected = client.Client()->RedirectedURL();
                if (fetch->Ok && !redirected.empty())
                    fetch->RedirectedFrom = DocumentAddress(address, redirected);
                if (!client.Client()->LastOutcome.Reason.empty())
                    fetch->Failure = client.Client()->LastOutcome.Reason;
            } catch (const platform::Exception& error) {
                // The whole text: a file name in it may hold a NUL, where what() would stop.
                fetch->Failure = client.FailureReason(error.message());
            } catch (const std::exception& error) {
                fetch->Failure = client.FailureReason(error.what());
            }
            return completed;
        },
        [this, fetch, index] { PageFetched(index, *fetch); });
    if (!started) {
        EndPageDownload();
        app::ShowInformation(SlotBusyText);
    }
}

void TForm1::PageFetched(size_t index, const TPageFetch& fetch) {
    // The line that named the page goes back to rest: a page that never came leaves no reset
    // of its own behind.
    ResetProgress(0);
    if (!fetch.Ok) {
        DeletePageFile();
        if (FPageAbortAsked) {
            ShowNote(FPageNote, PageAbortedText, false);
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
        // The names are relative to where the page came from, which is another folder when
        // the server redirected (a folder asked for without its final "/", for one).
        const std::optional<std::string> base = fetch.RedirectedFrom.empty()
                                                    ? FPageOptions.BaseAddress
                                                    : core::BaseAddressOf(fetch.RedirectedFrom);
        if (base) Edit7->setText(app::Q(*base));
    }
    ShowScan(FPageOptions);
    FetchPage(index + 1);
}

void TForm1::EndPageDownload() {
    FPageDownloading = false;
    EnableButtons();
    if (OnPageDownloadOver) OnPageDownloadOver();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A page download serves the window that asked for it: it ends with the window.
    if (FPageDownloading) {
        FPageAbortAsked = true;
        FScheduler->Abort();
    }
    QWidget::closeEvent(event);
}

void TForm1::ShowPageError(const std::string& reason) {
    PageError->SetFullText(app::Q(reason));
    PageError->setToolTip(app::Q(reason));
    PlacePageError();
    if (!reason.empty()) ShowNote(FPageNote, "Page download failed: " + reason, true);
}

void TForm1::PlacePageError() {
    // Right after the count, which grows with its digits; the page address shows where the
    // page's edge is, as wide as the window has made it.
    const int left = Label12->geometry().right() + 6;
    const int right = Button9->isHidden() ? PageAddress->geometry().right() + 1 : Button9->x() - 6;
    PageError->setGeometry(left, PageError->y(), std::max(0, right - left), PageError->height());
}
