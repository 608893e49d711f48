// Saving, loading and clearing the visible queue.
#include "app/gui_thread/dialogs.h"
#include "app/window/form1.h"
#include "core/queue_format.h"
#include "platform/classes.h"

void TForm1::Button4Click(QObject*) {
    if (ListBox3->count() > 0 &&
        app::Dialogs().MessageBox(app::TMsgKind::Confirmation, app::ConfirmCaption,
                                  "Download Queue it's NOT empty! Do you want to clear it?",
                                  app::TMsgButtons::YesNo) != app::TMsgResult::Yes) {
        return;
    }
    const std::optional<std::string> fileName = app::Dialogs().OpenFileName();
    if (!fileName) return;
    // Read first: a file that cannot be read leaves the queue as it was.
    const std::vector<std::string> entries =
        core::ParseQueueFile(platform::ReadFileBytes(*fileName));
    ListBox3->SetItems(entries);
    FRefusedEntries.clear();
    ResetRunAccount();
}

void TForm1::Button7Click(QObject*) {
    const std::optional<std::string> fileName = app::Dialogs().SaveFileName();
    if (!fileName) return;
    platform::WriteFileBytes(*fileName, core::QueueFileText(ListBox3->Items()));
}

void TForm1::Button5Click(QObject*) {
    ListBox3->clear();
    FRefusedEntries.clear();
    ResetRunAccount();
    Button3->setFocus();
}
