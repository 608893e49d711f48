// The page download: fetches the page (or pages) of the Page Scanner and scans each.
//
// The fetch runs on the GUI thread; the socket layer's waits process the window's events, so
// the window stays live and the abort button works meanwhile.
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

// Ends the run with the buttons usable again, also when a fetch raised.
struct TEnableButtonsAtEnd {
    TForm1* Form;
    ~TEnableButtonsAtEnd() { Form->EnableButtons(); }
};

} // namespace

void TForm1::Button2Click(QObject*) {
    if (FScheduler->SlotBusy(0)) {
        app::ShowInformation(SlotBusyText);
        return;
    }
    DisableButtons();
    TEnableButtonsAtEnd enableAtEnd{this};

    // Read once: what the user changes while the pages download applies to the next run.
    const core::TPageScanOptions options = PageScanOptions();
    if (options.BaseAddress) Edit7->setText(app::Q(*options.BaseAddress));
    for (const std::string& page : options.Pages) {
        if (platform::FileExists(core::PageFileName)) platform::DeleteFile(core::PageFileName);
        FetchPage(page);
        ShowScan(options);
    }
}

void TForm1::FetchPage(const std::string& address) {
    const bool fetched = FScheduler->RunOnSlot(0, [&](const core::TTransfer::TProgress& progress) {
        return FClientTransfers[0]->Get(address, core::PageFileName, progress);
    });
    if (!fetched) throw platform::Exception(SlotBusyText);
}
