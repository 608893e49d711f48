// The page download: fetches the page (or pages) of the Page Scanner and scans each.
//
// The fetch runs on the GUI thread; the socket layer's waits process the window's events, so
// the window stays live and the abort button works meanwhile.
#include "app/client_transfer.h"
#include "app/dialogs.h"
#include "app/form1.h"
#include "core/page_scan.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace {

// HttpClient1 runs one transaction at a time, and the GUI thread never waits for a worker: a
// page download asked for while slot 1 is still busy is refused.
const std::string SlotBusyText =
    "The first download slot is still busy.\r\n\r\nDownload the page(s) when its transfer has "
    "finished, or press Abort.";

// The memo's lines; an empty last line does not count.
std::vector<std::string> MemoLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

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

    const std::string text = app::S(PageAddress->toPlainText());
    const std::string baseText = MultiPagecb->isChecked() ? core::FirstLine(text) : text;
    if (auto base = core::BaseAddressOf(baseText)) Edit7->setText(app::LowerAscii(app::Q(*base)));

    const std::vector<std::string> lines = MemoLines(text);
    for (size_t i = 0; i < lines.size() && !lines[i].empty(); ++i) {
        if (platform::FileExists(core::PageFileName)) platform::DeleteFile(core::PageFileName);
        FetchPage(lines[i]);
        Button9Click(Button9);
        if (!MultiPagecb->isChecked()) break;
    }
}

void TForm1::FetchPage(const std::string& address) {
    const bool fetched = FScheduler->RunOnSlot(0, [&](const core::TTransfer::TProgress& progress) {
        return FClientTransfers[0]->Get(address, core::PageFileName, progress);
    });
    if (!fetched) throw platform::Exception(SlotBusyText);
}
