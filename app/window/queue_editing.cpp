// Putting addresses into the Download Queue and taking them out: the address field and its
// button, Ctrl+V and Delete on the list, its context menu, and links, queue files or text
// dropped onto the window.
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QUrl>

#include <algorithm>

#include "app/gui_thread/dialogs.h"
#include "app/gui_thread/gui_bridge.h"
#include "app/window/form1.h"
#include "app/window/outcome_marks.h"
#include "core/address_list.h"
#include "core/queue_format.h"
#include "http/address.h"
#include "platform/classes.h"

namespace {

const std::string StartedText = "Only the entries not yet started can be removed during a run";

// A queue file holds a few kilobytes of addresses; what else is dropped may be a disc image.
constexpr size_t QueueFileLookBytes = 1 << 20;

// The addresses of a queue file's text; nullopt when a line is no address.
std::optional<std::vector<std::string>> AddressLines(const std::string& bytes) {
    std::vector<std::string> addresses;
    for (const std::string& line : core::ParseQueueFile(bytes)) {
        if (line.empty()) continue;
        if (!core::IsWebAddress(line)) return std::nullopt;
        addresses.push_back(line);
    }
    return addresses;
}

// A dropped file is taken as a queue file only when every line of it is an address. Its start
// tells most files apart, and only a file whose start is a queue file is read whole.
std::optional<std::vector<std::string>> QueueFileAddresses(const std::string& path) {
    bool whole = false;
    const std::string start = platform::ReadFileStart(path, QueueFileLookBytes, whole);
    // A queue file ends at its first NUL, as Load reads it: nothing after it counts.
    if (whole || start.find('\0') != std::string::npos) return AddressLines(start);
    // The start's last line may be cut; the lines before it must be addresses already (and a
    // line longer than the whole start is none).
    const auto lineEnd = start.find_last_of("\r\n");
    if (lineEnd == std::string::npos || !AddressLines(start.substr(0, lineEnd + 1)))
        return std::nullopt;
    return AddressLines(platform::ReadFileBytes(path));
}

// Enter in a field clicks the field's own button, and goes no further: the page's default
// button (Download) must not start as well.
class TEnterClicks : public QObject {
public:
    TEnterClicks(QWidget* field, QPushButton* button) : QObject(field), FButton(button) {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        if (FButton->isEnabled()) FButton->click();
        return true;
    }

private:
    QPushButton* FButton;
};

} // namespace

void TForm1::CreateQueueEditing() {
    ListBox3->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListBox3->installEventFilter(this);
    ListBox3->setContextMenuPolicy(Qt::CustomContextMenu);
    FQueueMenu = new QMenu(this);
    FQueueMenu->setObjectName(QStringLiteral("QueueMenu"));
    const struct {
        const char* name;
        const char* text;
        QKeySequence keys;
        void (TForm1::*handler)();
    } actions[] = {
        {"RemoveAction", "Remove", QKeySequence::Delete, &TForm1::RemoveSelectedEntries},
        {"CopyAction", "Copy address", QKeySequence::Copy, &TForm1::CopySelectedAddresses},
        {"OpenFolderAction", "Open folder", {}, &TForm1::OpenDestinationFolder},
        {"TryAgainAction", "Try again", {}, &TForm1::TryAgainSelected},
    };
    for (const auto& action : actions) {
        QAction* item = FQueueMenu->addAction(QString::fromUtf8(action.text));
        item->setObjectName(QString::fromLatin1(action.name));
        // Shown in the menu as a reminder; the list itself takes the keys.
        item->setShortcut(action.keys);
        item->setShortcutContext(Qt::WidgetShortcut);
        connect(item, &QAction::triggered, this,
                [this, handler = action.handler] { app::RunGuarded([&] { (this->*handler)(); }); });
    }
    connect(ListBox3, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QueueMenu()->popup(ListBox3->viewport()->mapToGlobal(at));
    });
    new TEnterClicks(AddressEdit, AddButton);
    setAcceptDrops(true);
}

void TForm1::AddButtonClick(QObject*) {
    if (AddAddresses(app::S(AddressEdit->text()))) AddressEdit->clear();
}

bool TForm1::AddAddresses(const std::string& text) {
    const core::TAddressList list = core::AddressesIn(text);
    if (!list.Refused.empty()) {
        Status().ShowNote(FQueueNote, core::NotAWebAddressText + ": " + list.Refused, true);
        return false;
    }
    Status().TakeBackNote(FQueueNote);
    const int first = ListBox3->count();
    ListBox3->AddItems(list.Addresses);
    // Added while a run goes on, they are fetched in it; after the abort, by the next one.
    if (RunGoing() && !FSession->Tally().AbortPressed) JoinRun(first);
    if (!list.Addresses.empty()) ListBox3->scrollToBottom();
    return true;
}

void TForm1::JoinRun(int first) {
    std::vector<core::TRunEntry> entries;
    for (int row = first; row < ListBox3->count(); ++row) entries.push_back(RunEntry(row));
    // Numbered before they are queued: a free slot starts one at once.
    NumberForRun(entries);
    FSession->Join(std::move(entries));
    ShowDownloadCountSoon();
}

bool TForm1::AddFromMime(const QMimeData& data) {
    if (!data.hasUrls()) return data.hasText() && AddAddresses(app::S(data.text()));
    std::string addresses;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) {
            addresses += app::S(url.toString(QUrl::FullyEncoded)) + "\n";
            continue;
        }
        const QString path = url.toLocalFile();
        const auto file =
            QFileInfo(path).isFile() ? QueueFileAddresses(app::S(path)) : std::nullopt;
        if (!file) {
            Status().ShowNote(
                FQueueNote, "Not a queue file (one http or https address a line): " + app::S(path),
                true);
            return false;
        }
        for (const std::string& address : *file) addresses += address + "\n";
    }
    return AddAddresses(addresses);
}

void TForm1::RefuseForeignEntries() {
    std::optional<std::string> first;
    for (int row = 0; row < ListBox3->count(); ++row) {
        const std::string entry = ListBox3->Item(row);
        if (core::HasWebScheme(entry)) continue;
        FRefusedEntries.insert(ListBox3->ItemId(row));
        app::SetItemMark(*ListBox3->item(row), app::TOutcomeMark::Failed,
                         app::Q(core::NotAWebAddressText));
        if (!first) first = entry;
    }
    if (first)
        Status().ShowNote(FQueueNote, core::NotAWebAddressText + ": " + RedactedAddress(*first),
                          true);
}

core::TRunEntry TForm1::RunEntry(int row) const {
    core::TRunEntry entry = ListBox3->Entry(row);
    if (FRefusedEntries.count(entry.Id) > 0) entry.Refusal = core::NotAWebAddressText;
    return entry;
}

bool TForm1::QueueListKey(QKeyEvent* event) {
    if (event->matches(QKeySequence::Delete)) {
        RemoveSelectedEntries();
        return true;
    }
    if (event->matches(QKeySequence::Paste)) {
        if (const QMimeData* data = QGuiApplication::clipboard()->mimeData()) AddFromMime(*data);
        return true;
    }
    if (event->matches(QKeySequence::Copy)) {
        CopySelectedAddresses();
        return true;
    }
    return false;
}

std::vector<int> TForm1::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : ListBox3->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TForm1::RemoveSelectedEntries() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) return;
    const std::vector<int> removed = RunGoing() ? WithdrawFromRun(rows) : rows;
    if (removed.size() < rows.size()) Status().ShowNote(FQueueNote, StartedText, true);
    if (removed.empty()) return;
    for (auto row = removed.rbegin(); row != removed.rend(); ++row) delete ListBox3->takeItem(*row);
    if (RunGoing()) ShowDownloadCountSoon();
    // The entry after the last one removed is chosen, so Delete can go on down the list.
    const int next = std::min(removed.front(), ListBox3->count() - 1);
    if (next >= 0) ListBox3->setCurrentRow(next);
}

bool TForm1::WaitsInRun(int row) const {
    // A mark tells that the entry has started, or has ended, in this run or an earlier one.
    if (app::ItemMark(*ListBox3->item(row))) return false;
    // Auto refresh shows the entries still to fetch below those kept for another try.
    if (FQueueRefreshed && row < static_cast<int>(FKeptEntries.size())) return false;
    return FRunOrder.count(ListBox3->ItemId(row)) > 0;
}

std::vector<int> TForm1::WithdrawFromRun(const std::vector<int>& rows) {
    std::vector<int> withdrawn;
    for (const int row : rows) {
        const core::TEntryId id = ListBox3->ItemId(row);
        if (!WaitsInRun(row) || !FSession->Withdraw(id)) continue;
        FRunOrder.erase(id);
        withdrawn.push_back(row);
    }
    return withdrawn;
}

void TForm1::CopySelectedAddresses() {
    std::string text;
    for (const int row : SelectedRows()) text += ListBox3->Item(row) + "\n";
    if (!text.empty()) QGuiApplication::clipboard()->setText(app::Q(text));
}

void TForm1::OpenDestinationFolder() {
    app::Dialogs().ShellOpen(
        app::S(QUrl::fromLocalFile(app::Q(Destination())).toString(QUrl::FullyEncoded)));
}

void TForm1::TryAgainSelected() {
    if (RunGoing()) return;
    std::vector<int> rows;
    for (const int row : SelectedRows()) {
        const auto mark = app::ItemMark(*ListBox3->item(row));
        if (mark == app::TOutcomeMark::Failed || mark == app::TOutcomeMark::Aborted)
            rows.push_back(row);
    }
    if (rows.empty() || !FConfiguration->DestinationFolderReady()) return;
    // An auto-refreshed queue holds only what is left to fetch, and the run rewrites it whole:
    // a run of some of its rows would drop the others.
    if (FConfiguration->AutoRefreshcb->isChecked()) {
        Button3Click(Button3);
        return;
    }
    Button3Click(Button3, rows);
}

QMenu* TForm1::QueueMenu() {
    const std::vector<int> rows = SelectedRows();
    const bool retryable = std::any_of(rows.begin(), rows.end(), [this](int row) {
        const auto mark = app::ItemMark(*ListBox3->item(row));
        return mark == app::TOutcomeMark::Failed || mark == app::TOutcomeMark::Aborted;
    });
    const auto action = [this](const char* name) {
        return FQueueMenu->findChild<QAction*>(QString::fromLatin1(name));
    };
    const bool removable = !RunGoing() || std::any_of(rows.begin(), rows.end(),
                                                      [this](int row) { return WaitsInRun(row); });
    action("RemoveAction")->setEnabled(!rows.empty() && removable);
    action("CopyAction")->setEnabled(!rows.empty());
    action("TryAgainAction")->setEnabled(retryable && !RunGoing());
    return FQueueMenu;
}

void TForm1::ResetRunAccount() {
    FSession->ForgetTally();
    ShowDownloadCount();
    Status().ShowStatus("");
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    bool added = false;
    app::RunGuarded([&] { added = AddFromMime(*event->mimeData()); });
    if (added) {
        event->acceptProposedAction();
        ShowPage(0);
    }
}
