// The page download: fetches the page (or pages) of the Page Scanner and scans each.
//
// The fetch runs on the GUI thread; the socket layer's waits process the window's events, so
// the window stays live and the abort button works meanwhile.
#include <QCloseEvent>

#include "app/download/client_transfer.h"
#include "app/window/dialogs.h"
#include "app/window/form1.h"
#include "core/page_scan.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace {

// HttpClient1 runs one transaction at a time, and the GUI thread never waits for a worker: a
// page download asked for while slot 1 is still busy is refused.
const std::string SlotBusyText =
    "The first download slot is still busy.\r\n\r\nDownload the page(s) when its transfer has "
    "finished, or press Abort.";

const std::string PageAbortedText = "Page download aborted";

// Ends the run with the buttons usable again, also when a fetch raised.
struct TPageDownloadEnd {
    TForm1* Form;
    bool& Downloading;
    ~TPageDownloadEnd() {
        Downloading = false;
        Form->EnableButtons();
    }
};

// A page that did not come whole is no page to scan again later. (The transfer removes its
// header file at the end of every call itself.)
void DeletePageFile() {
    if (platform::FileExists(core::PageFileName)) platform::DeleteFile(core::PageFileName);
}

} // namespace

void TForm1::Button2Click(QObject*) {
    if (FScheduler->SlotBusy(0)) {
        app::ShowInformation(SlotBusyText);
        return;
    }
    DisableButtons();
    FPageDownloading = true;
    FPageAbortAsked = false;
    TPageDownloadEnd end{this, FPageDownloading};
    ShowPageError("");
    TakeBackNote(FPageNote);

    // Read once: what the user changes while the pages download applies to the next run.
    const core::TPageScanOptions options = PageScanOptions();
    for (size_t i = 0; i < options.Pages.size(); ++i) {
        DeletePageFile();
        if (!FetchPageOrReport(options.Pages[i])) return;
        // Only a page that came gives the base address: a failed one leaves the last good
        // address and list in place, so Build never queues names under a dead server.
        if (i == 0 && options.BaseAddress) Edit7->setText(app::Q(*options.BaseAddress));
        ShowScan(options);
    }
}

bool TForm1::FetchPageOrReport(const std::string& address) {
    std::string failure;
    try {
        if (FetchPage(address)) return true;
        failure = HttpClient1->LastOutcome.Reason;
        if (failure.empty()) failure = "no answer";
    } catch (const std::exception& error) {
        DeletePageFile();
        if (FPageAbortAsked) {
            ShowNote(FPageNote, PageAbortedText, false);
            return false;
        }
        // Told on the page as well, where it stays after the error box has gone.
        const auto* platformError = dynamic_cast<const platform::Exception*>(&error);
        ShowPageError(platformError ? platformError->message() : error.what());
        throw;
    }
    DeletePageFile();
    if (FPageAbortAsked) {
        ShowNote(FPageNote, PageAbortedText, false);
    } else {
        ShowPageError(failure);
    }
    return false;
}

bool TForm1::FetchPage(const std::string& address) {
    bool completed = false;
    const bool fetched = FScheduler->RunOnSlot(0, [&](const core::TTransfer::TProgress& progress) {
        completed = FClientTransfers[0]->Get(address, core::PageFileName, progress);
        return completed;
    });
    if (!fetched) throw platform::Exception(SlotBusyText);
    return completed && HttpClient1->LastOutcome.Ok;
}

void TForm1::ShowPageError(const std::string& reason) {
    // Right after the count, which grows with its digits.
    PageError->move(Label12->geometry().right() + 6, PageError->y());
    PageError->setText(app::Q(reason));
    PageError->setToolTip(app::Q(reason));
    if (!reason.empty()) ShowNote(FPageNote, "Page download failed: " + reason, true);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The page download waits inside this thread's event processing: unless it ends, the
    // event loop that the closed window quits can never return, and the program runs on.
    if (FPageDownloading) {
        FPageAbortAsked = true;
        FScheduler->Abort();
    }
    QWidget::closeEvent(event);
}
