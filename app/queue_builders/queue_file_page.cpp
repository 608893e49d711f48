// Saving, loading and clearing the visible queue, and undoing the clear.
#include "app/gui_thread/dialogs.h"
#include "app/window/download_queue_page.h"
#include "app/window/download_run.h"
#include "app/window/page_host.h"
#include "app/window/status_area.h"
#include "core/queue_format.h"
#include "platform/classes.h"

namespace app {

namespace {

// How long the status line offers to undo a Clear.
constexpr int UndoClearMs = 10000;

} // namespace

void TDownloadQueuePage::Button4Click(QObject*) {
    // Enter keeps the queue; so does Esc, and the status line says that nothing was loaded.
    if (ListBox3->count() > 0 &&
        Dialogs().MessageBox(TMsgKind::Confirmation, ConfirmCaption,
                             "Download Queue it's NOT empty! Do you want to clear it?",
                             TMsgButtons::YesNo, TMsgResult::No) != TMsgResult::Yes) {
        FHost.Status().ShowNote(FQueueNote, "Nothing loaded: the queue is kept as it is", false);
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
    std::vector<TQueueRow> cleared = ListBox3->Model().TakeRows();
    FHost.Run().ForgetRun();
    Button3->setFocus();
    if (cleared.empty()) return;
    // No question: Clear does what it says, and the status line offers it back for a while.
    const size_t count = cleared.size();
    FCleared = std::move(cleared);
    FHost.Status().OfferUndo(
        "Queue cleared: " + std::to_string(count) + (count == 1 ? " entry" : " entries"),
        [this] { UndoClear(); }, [this] { FCleared.clear(); }, UndoClearMs);
}

void TDownloadQueuePage::UndoClear() {
    if (FCleared.empty()) return;
    std::vector<TQueueRow> rows = std::move(FCleared);
    FCleared.clear();
    FHost.Status().WithdrawUndo();
    // What came into the queue since stays, after the entries put back.
    std::vector<TQueueRow> since = ListBox3->Model().TakeRows();
    rows.insert(rows.end(), std::make_move_iterator(since.begin()),
                std::make_move_iterator(since.end()));
    ListBox3->Model().SetRows(std::move(rows));
    FHost.Status().ShowStatus("Queue put back: " + std::to_string(Count()) +
                              (Count() == 1 ? " entry" : " entries"));
}

} // namespace app
