// The window-wide switches: the action buttons' lock, the advanced mode, the current page,
// and the question asked before a queue builder adds to a visible queue that holds entries.
#include "app/gui_thread/dialogs.h"
#include "app/window/form1.h"

namespace {

const std::string ClearOrAppendQuestion =
    "Download Queue it's NOT empty! Clear it?\r\n\r\nClick [Yes] to clear it\r\nClick [No] to "
    "append to the current one\r\nClick [Cancel] to do nothing";

} // namespace

// Abort goes with the lock: it can stop something exactly while the action buttons wait for
// it, and the address field's button waits with them.
void TForm1::DisableButtons() {
    for (QPushButton* button : ActionButtons()) button->setEnabled(false);
    AddButton->setEnabled(false);
    Status().BitBtn1->setEnabled(true);
}

void TForm1::EnableButtons() {
    Status().EmptyBars();
    for (QPushButton* button : ActionButtons()) button->setEnabled(true);
    AddButton->setEnabled(true);
    Status().BitBtn1->setEnabled(false);
}

void TForm1::ShowPage(int index) {
    PageControl1->setCurrentIndex(index);
}

void TForm1::ShowAdvancedControls(bool advanced) {
    FScanner->ShowAdvanced(advanced);
    FConfiguration->ShowAdvanced(advanced);
}

int TForm1::QueueCount() const {
    return ListBox3->count();
}

void TForm1::AppendToQueue(const std::vector<std::string>& addresses) {
    ListBox3->AddItems(addresses);
}

std::string TForm1::Destination() const {
    return app::S(FConfiguration->DestinationFolder->text());
}

bool TForm1::ClearOrAppend() {
    if (ListBox3->count() == 0) return true;
    switch (app::Dialogs().MessageBox(app::TMsgKind::Confirmation, app::ConfirmCaption,
                                      ClearOrAppendQuestion, app::TMsgButtons::YesNoCancel)) {
    case app::TMsgResult::Yes:
        ListBox3->clear();
        return true;
    case app::TMsgResult::No:
        return true;
    default:
        return false;
    }
}
