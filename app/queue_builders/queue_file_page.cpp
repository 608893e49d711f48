// Saving, loading and clearing the visible queue.
#include "app/gui_thread/dialogs.h"
#include "app/window/download_queue_page.h"
#include "app/window/download_run.h"
#include "app/window/page_host.h"
#include "core/queue_format.h"
#include "platform/classes.h"

namespace app {

void TDownloadQueuePage::Button4Click(QObject*) {
    if (ListBox3->count() > 0 &&
        Dialogs().MessageBox(TMsgKind::Confirmation, ConfirmCaption,
                             "Download Queue it's NOT empty! Do you want to clear it?",
                             TMsgButtons::YesNo) != TMsgResult::Yes) {
        return;
    }
    const std::optional<std::string> fileName = Dialogs().OpenFileName();
    if (!fileName) return;
    // Read first: a file that cannot be read leaves the queue as it was.
    const std::vector<std::string> entries =
        core::ParseQueueFile(platform::ReadFileBytes(*fileName));
    StopFeed();
    ListBox3->SetItems(entries);
    FHost.Run().ForgetRun();
}

void TDownloadQueuePage::Button7Click(QObject*) {
    const std::optional<std::string> fileName = Dialogs().SaveFileName();
    if (!fileName) return;
    platform::WriteFileBytes(*fileName, core::QueueFileText(ListBox3->Items()));
}

void TDownloadQueuePage::Button5Click(QObject*) {
    StopFeed();
    ListBox3->clear();
    FHost.Run().ForgetRun();
    Button3->setFocus();
}

} // namespace app
