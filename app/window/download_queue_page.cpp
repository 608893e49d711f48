// The Download Queue page's controls, and putting addresses into the queue and taking them
// out: the address field and its button, Ctrl+V and Delete on the list, its context menu, and
// links, queue files or text dropped onto the window.
#include "app/window/download_queue_page.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QKeyEvent>
#include <QUrl>

#include <algorithm>

#include "app/gui_thread/dialogs.h"
#include "app/gui_thread/gui_bridge.h"
#include "app/window/anchors.h"
#include "app/window/download_run.h"
#include "app/window/form_layout.h"
#include "app/window/handlers.h"
#include "app/window/keyboard.h"
#include "app/window/outcome_marks.h"
#include "app/window/page_host.h"
#include "app/window/status_area.h"
#include "core/address_list.h"
#include "core/entry_status.h"
#include "core/queue_format.h"
#include "core/target_path.h"
#include "http/address.h"
#include "http/part_file.h"
#include "platform/classes.h"
#include "platform/sysutils.h"

namespace app {

namespace {

const std::string ClearOrAppendQuestion =
    "Download Queue it's NOT empty! Clear it?\r\n\r\nClick [Yes] to clear it\r\nClick [No] to "
    "append to the current one\r\nClick [Cancel] to do nothing";

// RemoveRows shows this when the run let go of fewer rows than were to be removed.
const std::string StartedText = "Only the entries not yet started can be removed during a run";

// An entry without a mark counts as unfinished. For the others the status behind the mark decides
// whether the entry has its file.
bool Finished(const std::optional<TOutcomeMark>& mark) {
    return mark && core::HasItsFile(StatusOfMark(*mark));
}

// An empty optional equals neither value, so an entry without a mark is not retryable. Paused
// entries are left out as well: they go on through ResumeSelected.
bool Retryable(const std::optional<TOutcomeMark>& mark) {
    return mark == TOutcomeMark::Failed || mark == TOutcomeMark::Aborted;
}

// One wording for both ways a refusal is told: the status note of QueueFileLines and the text that
// AddQueueFile returns.
std::string QueueFileRefusal(const std::string& path) {
    return "Not a queue file (one http or https address a line): " + path;
}

// A queue file holds a few kilobytes of addresses; what else is dropped may be a disc image.
constexpr size_t QueueFileLookBytes = 1 << 20;

// The addresses of patterns added at one turn of the event loop: few enough that the window
// answers between two shares, and far more than a run fetches meanwhile, so a run they join
// never finds its queue empty before the last share is in.
constexpr uint64_t FeedShare = 5000;

// The addresses of a queue file's text; nullopt when a line is no address.
std::optional<std::vector<std::string>> AddressLines(const std::string& bytes) {
    // Empty lines are skipped, and the first line that is no address refuses the whole text. A
    // text without any lines gives an empty list rather than nullopt, so an empty file passes as a
    // queue file with nothing in it.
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
    // The line break itself belongs to the tested part: with the last break at index 21, the first
    // 22 bytes are tested and the cut line after them is left out.
    if (lineEnd == std::string::npos || !AddressLines(start.substr(0, lineEnd + 1)))
        return std::nullopt;
    // The look at the start can only rule a file out. The whole file is parsed from its beginning
    // again, and a bad line further down still refuses it.
    return AddressLines(platform::ReadFileBytes(path));
}

// Enter in a field clicks the field's own button, and goes no further: the page's default
// button (Download) must not start as well.
class TEnterClicks : public QObject {
public:
    // The field is the parent, so the filter is deleted together with it and nobody has to keep a
    // pointer. The button is only borrowed and must live as long as the field takes keys.
    TEnterClicks(QWidget* field, QPushButton* button) : QObject(field), FButton(button) {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        // Enter is swallowed even while the button is disabled; otherwise it would travel on to
        // the page and start the download.
        if (FButton->isEnabled()) FButton->click();
        return true;
    }

private:
    QPushButton* FButton;
};

} // namespace

TDownloadQueuePage::TDownloadQueuePage(TPageHost& host, QTabWidget* pages) : FHost(host) {
    setObjectName(QStringLiteral("TabSheet3"));
    pages->addTab(this, QStringLiteral("Download Queue"));
    // The address field and its button take the top of the page, above the queue.
    AddressEdit = MakeEdit(this, "AddressEdit", "", 8, 8, 345, 21,
                           "One or more http or https addresses, separated by spaces or lines");
    AddButton = MakeButton(this, "AddButton", "&Add", 360, 8, 57, 21);
    // The queue takes the page down to the line of the run's figures above the buttons.
    ListBox3 = Place(new TQueueTable(this), "ListBox3", 8, 36, 409, 132);
    ListBox3->SetHidePasswords(true);
    RunFigures = Place(new TElidedLabel(this), "RunFigures", 8, 171, 409, 13);
    Button3 = MakeButton(this, "Button3", "&Download", 200, 193, 201, 25, true);
    Button4 = MakeButton(this, "Button4", "&Load", 16, 191, 41, 25);
    Button5 = MakeButton(this, "Button5", "&Clear", 112, 191, 33, 17);
    Button7 = MakeButton(this, "Button7", "&Save", 64, 191, 41, 25);
    Button3->setDefault(true);
    // TTabSheet::keyPressEvent reads this pointer, so an Enter that no control of the page takes
    // clicks Download.
    DefaultButton = Button3;
    NameForScreenReaders({{AddressEdit, "Addresses to add"},
                          {ListBox3, "Download queue"},
                          {RunFigures, "The run as a whole"}});

    ListBox3->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The page sees the list's key presses before the list does, which lets QueueListKey take
    // Delete, paste and the menu's keys ahead of the list's own handling.
    ListBox3->installEventFilter(this);
    ListBox3->setContextMenuPolicy(Qt::CustomContextMenu);
    FQueueMenu = new QMenu(this);
    FQueueMenu->setObjectName(QStringLiteral("QueueMenu"));
    // The names are more than labels: QueueMenu finds each action by its name to enable or disable
    // it. Rename one here and the lookup there gives null, so both places must change together.
    const struct {
        const char* name;
        const char* text;
        QKeySequence keys;
        void (TDownloadQueuePage::*handler)();
    } actions[] = {
        {"PauseAction", "Pause", QKeySequence(Qt::CTRL | Qt::Key_P),
         &TDownloadQueuePage::PauseSelected},
        {"ResumeAction", "Resume", QKeySequence(Qt::CTRL | Qt::Key_R),
         &TDownloadQueuePage::ResumeSelected},
        {"TryAgainAction", "Try again", QKeySequence(Qt::CTRL | Qt::Key_T),
         &TDownloadQueuePage::TryAgainSelected},
        {"OpenFileAction", "Open file", QKeySequence(Qt::CTRL | Qt::Key_O),
         &TDownloadQueuePage::OpenSelectedFile},
        {"OpenFolderAction", "Open containing folder",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), &TDownloadQueuePage::OpenContainingFolder},
        {"CopyAction", "Copy address", QKeySequence::Copy,
         &TDownloadQueuePage::CopySelectedAddresses},
        {"RemoveAction", "Remove", QKeySequence::Delete,
         &TDownloadQueuePage::RemoveSelectedEntries},
        {"RemoveFinishedAction", "Remove finished", QKeySequence(Qt::SHIFT | Qt::Key_Delete),
         &TDownloadQueuePage::RemoveFinished},
        {"FetchInOrderAction", "Fetch in this order", {}, &TDownloadQueuePage::FetchInShownOrder},
    };
    for (const auto& action : actions) {
        QAction* item = FQueueMenu->addAction(QString::fromUtf8(action.text));
        item->setObjectName(QString::fromLatin1(action.name));
        // Shown in the menu as a reminder; the list itself takes the keys.
        item->setShortcut(action.keys);
        // The shortcut is tied to the menu widget alone, so a key pressed on the list runs its
        // action once, through QueueListKey, and not a second time through Qt's shortcuts.
        item->setShortcutContext(Qt::WidgetShortcut);
        // The handler is copied into the lambda because the table is local to the constructor and
        // gone by the time an action is triggered.
        connect(item, &QAction::triggered, this,
                [this, handler = action.handler] { RunGuarded([&] { (this->*handler)(); }); });
    }
    // A finished entry's file opens with a double click, as in a file manager.
    connect(ListBox3, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        RunGuarded([&] {
            // The index belongs to the view, whose order may be sorted, so it is turned into a row
            // of the queue first. A negative row means that there is no entry to open.
            const int row = ListBox3->QueueRow(index);
            if (row >= 0 && Finished(RowMark(row))) {
                // OpenSelectedFile works on the selection, so the selection is narrowed to the
                // clicked row; otherwise another selected entry's file could open.
                ListBox3->SelectRows({row});
                OpenSelectedFile();
            }
        });
    });
    // QueueMenu sets the actions' states anew each time before the menu shows. The position
    // arrives in the viewport's coordinates, hence the mapping from the viewport and not from the
    // list.
    connect(ListBox3, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QueueMenu()->popup(ListBox3->viewport()->mapToGlobal(at));
    });
    new TEnterClicks(AddressEdit, AddButton);

    Bind(this, Button4, &QPushButton::clicked, &TDownloadQueuePage::Button4Click);
    Bind(this, Button5, &QPushButton::clicked, &TDownloadQueuePage::Button5Click);
    Bind(this, Button7, &QPushButton::clicked, &TDownloadQueuePage::Button7Click);
    Bind(this, AddButton, &QPushButton::clicked, &TDownloadQueuePage::AddButtonClick);
}

void TDownloadQueuePage::Anchor(TAnchors& anchors) {
    const unsigned bottom = akLeft | akBottom;
    // The list is the only control held at both top and bottom, so it takes the window's extra
    // height, while the figures and the buttons below it keep to the bottom.
    const std::pair<QWidget*, unsigned> edges[] = {
        {AddressEdit, akLeft | akTop | akRight},
        {AddButton, akTop | akRight},
        {ListBox3, akLeft | akTop | akRight | akBottom},
        {RunFigures, akLeft | akRight | akBottom},
        {Button4, bottom},
        {Button7, bottom},
        {Button5, bottom},
        {Button3, akRight | akBottom},
    };
    for (const auto& [control, anchor] : edges) anchors.Anchor(control, anchor);
}

bool TDownloadQueuePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListBox3 && event->type() == QEvent::KeyPress) {
        // Stays false unless QueueListKey returns, so a handler that ends early by an exception
        // does not count as having taken the key.
        bool taken = false;
        RunGuarded([&] { taken = QueueListKey(static_cast<QKeyEvent*>(event)); });
        if (taken) return true;
    }
    return TTabSheet::eventFilter(watched, event);
}

void TDownloadQueuePage::AddButtonClick(QObject*) {
    // The field is emptied only after a successful addition; a refused text stays there to be
    // corrected.
    if (AddTypedAddresses(S(AddressEdit->text()))) AddressEdit->clear();
}

bool TDownloadQueuePage::AddTypedAddresses(const std::string& text) {
    const core::TAddressList list = core::AddressesIn(text);
    if (!list.Refused.empty()) return AddAddresses(text);
    // Patterns are collected here first and join the feed only when all of them parse. One bad
    // pattern therefore adds nothing, not even the good ones before it.
    std::vector<TFeeding> patterns;
    uint64_t total = 0;
    for (const std::string& address : list.Addresses) {
        TFeeding pattern;
        if (const std::string problem = core::TUrlGlob::Parse(address, pattern.Glob);
            !problem.empty()) {
            FHost.Status().ShowNote(FQueueNote, RedactedAddress(address) + ": " + problem, true);
            return false;
        }
        total += pattern.Glob.Count();
        patterns.push_back(std::move(pattern));
    }
    FHost.Status().TakeBackNote(FQueueNote);
    // A feed may still be under way, so the total grows instead of being set. With 5000 of 12000
    // addresses in and 3000 more typed, it becomes 15000, and the new patterns wait behind the old
    // ones.
    FFeedTotal += total;
    FFeed.insert(FFeed.end(), patterns.begin(), patterns.end());
    // The first share at once, as any addition; the window goes on answering before the next.
    FeedSome(FeedShare);
    return true;
}

// Takes up to `most` addresses from the front of the feed, across patterns if need be, and
// arranges the next share when some are left. With a share of 5000 and patterns of 3 and 12000
// addresses, the first call takes 3 and 4997, the second 5000 and the third the last 2003.
void TDownloadQueuePage::FeedSome(uint64_t most) {
    std::vector<std::string> addresses;
    while (!FFeed.empty() && addresses.size() < most) {
        TFeeding& pattern = FFeed.front();
        // Ends at the pattern's last address or where the share is full, whichever comes first.
        // The loop's condition keeps the subtraction above zero.
        const uint64_t end =
            std::min(pattern.Glob.Count(), pattern.Next + (most - addresses.size()));
        for (; pattern.Next < end; ++pattern.Next)
            addresses.push_back(pattern.Glob.At(pattern.Next));
        // A used-up pattern leaves the feed, and one with no addresses leaves at once, so the loop
        // cannot stall on it. `pattern` refers to the removed element afterwards and must not be
        // touched again.
        if (pattern.Next == pattern.Glob.Count()) FFeed.pop_front();
    }
    FFed += addresses.size();
    // Read before the items go in: it is the row of the first new one, from which the run picks up
    // the addition.
    const int first = ListBox3->count();
    ListBox3->AddItems(addresses);
    FHost.Run().Added(first);
    if (!FFeed.empty()) {
        FHost.Status().ShowNote(FFeedNote,
                                "Adding addresses: " + std::to_string(FFed) + " of " +
                                    std::to_string(FFeedTotal),
                                false);
        // One timer serves all shares. Starting it while it is pending only restarts it, so an
        // addition made during a feed does not set off a second chain of shares. With a delay of 0
        // it fires when control is back in the event loop.
        if (!FFeedTimer) {
            FFeedTimer = new QTimer(this);
            FFeedTimer->setSingleShot(true);
            connect(FFeedTimer, &QTimer::timeout, this,
                    [this] { RunGuarded([this] { FeedSome(FeedShare); }); });
        }
        FFeedTimer->start(0);
        return;
    }
    // Both counters go back to zero together once the feed is empty, so the progress note of the
    // next addition starts from nothing.
    FFed = FFeedTotal = 0;
    FHost.Status().TakeBackNote(FFeedNote);
    // Scrolling waits for the last share, so the list does not jump to its end at every turn of a
    // long feed.
    if (!addresses.empty()) ListBox3->scrollToBottom();
}

void TDownloadQueuePage::FinishFeed() {
    // What is left never exceeds the total, so a single call drains the feed: with 5000 of 12000
    // in, it asks for 12000 and gets the remaining 7000.
    if (Feeding()) FeedSome(FFeedTotal);
}

// Drops only the addresses not yet added; those already in the list stay. Whoever empties the list
// must call this too, or the next share would arrive in the emptied queue.
void TDownloadQueuePage::StopFeed() {
    if (!Feeding()) return;
    FFeed.clear();
    FFed = FFeedTotal = 0;
    if (FFeedTimer) FFeedTimer->stop();
    FHost.Status().TakeBackNote(FFeedNote);
}

// All or nothing: one refused piece of text keeps every address out. Returns the refusal, or an
// empty string when the addresses are in. Unlike AddTypedAddresses, it does not expand patterns;
// the addresses go in as AddressesIn gives them.
std::string TDownloadQueuePage::AppendAddresses(const std::string& text,
                                                const std::string& referer) {
    const core::TAddressList list = core::AddressesIn(text);
    if (!list.Refused.empty()) {
        const std::string refusal = core::NotAWebAddressText + ": " + list.Refused;
        FHost.Status().ShowNote(FQueueNote, refusal, true);
        return refusal;
    }
    FHost.Status().TakeBackNote(FQueueNote);
    const int first = ListBox3->count();
    ListBox3->AddItems(list.Addresses, referer);
    FHost.Run().Added(first);
    if (!list.Addresses.empty()) ListBox3->scrollToBottom();
    return "";
}

bool TDownloadQueuePage::AddFromMime(const QMimeData& data) {
    // Links and files win over text when the data carries both.
    if (!data.hasUrls()) return data.hasText() && AddAddresses(S(data.text()));
    std::string addresses;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) {
            addresses += S(url.toString(QUrl::FullyEncoded)) + "\n";
            continue;
        }
        const auto file = QueueFileLines(S(url.toLocalFile()));
        // Nothing has reached the queue yet, so one file that is no queue file refuses the whole
        // drop, links included. QueueFileLines has already shown the reason.
        if (!file) return false;
        addresses += *file;
    }
    return AddAddresses(addresses);
}

std::optional<std::string> TDownloadQueuePage::QueueFileLines(const std::string& path) {
    // Folders and paths that do not exist are turned away before anything is read.
    const auto file = QFileInfo(Q(path)).isFile() ? QueueFileAddresses(path) : std::nullopt;
    if (!file) {
        FHost.Status().ShowNote(FQueueNote, QueueFileRefusal(path), true);
        return std::nullopt;
    }
    std::string lines;
    for (const std::string& address : *file) lines += address + "\n";
    return lines;
}

std::string TDownloadQueuePage::AddQueueFile(const std::string& path) {
    const auto lines = QueueFileLines(path);
    // The status note is already shown when the lines are missing; the same words are returned for
    // the caller. An empty string means success.
    return lines ? AppendAddresses(*lines) : QueueFileRefusal(path);
}

void TDownloadQueuePage::RefuseForeignEntries() {
    std::optional<std::string> first;
    for (int row = 0; row < ListBox3->count(); ++row) {
        const std::string entry = ListBox3->Item(row);
        if (core::HasWebScheme(entry)) continue;
        // Remembered by id, since rows shift when entries are removed or reordered. RunEntry looks
        // the id up to hand the refusal on to the run.
        FRefusedEntries.insert(ListBox3->ItemId(row));
        ListBox3->SetMark(row, TOutcomeMark::Failed, core::NotAWebAddressText, false,
                          core::NotAWebAddressText);
        // All refused entries are marked, but the note has room for one, so it names the first.
        if (!first) first = entry;
    }
    if (first)
        FHost.Status().ShowNote(FQueueNote,
                                core::NotAWebAddressText + ": " + RedactedAddress(*first), true);
}

core::TRunEntry TDownloadQueuePage::RunEntry(int row) const {
    core::TRunEntry entry = ListBox3->Entry(row);
    if (FRefusedEntries.count(entry.Id) > 0) entry.Refusal = core::NotAWebAddressText;
    return entry;
}

// Returns true when the key is used up. The order of the tests matters: Delete, paste and undo
// come before the menu's actions, and copy gets a second test after them.
bool TDownloadQueuePage::QueueListKey(QKeyEvent* event) {
    if (event->matches(QKeySequence::Delete)) {
        RemoveSelectedEntries();
        return true;
    }
    if (event->matches(QKeySequence::Paste)) {
        if (const QMimeData* data = QGuiApplication::clipboard()->mimeData()) AddFromMime(*data);
        // Paste counts as taken even when the clipboard held nothing usable, so the list never
        // handles it as well.
        return true;
    }
    // Undo is taken only while a cleared queue is kept; otherwise the key goes on to the list.
    if (event->matches(QKeySequence::Undo) && !FCleared.empty()) {
        UndoClear();
        return true;
    }
    // The menu's own keys, each where its action may run now.
    QueueMenu();
    const QKeySequence typed(event->keyCombination());
    for (QAction* action : FQueueMenu->actions()) {
        if (action->shortcut().isEmpty() || action->shortcut() != typed) continue;
        // The key of a disabled action is still taken: it does nothing here, and the list does not
        // act on it either.
        if (action->isEnabled()) action->trigger();
        return true;
    }
    // The action's shortcut holds only the first of the platform's copy keys. This catches the
    // others, such as Ctrl+Insert where the platform has it.
    if (event->matches(QKeySequence::Copy)) {
        CopySelectedAddresses();
        return true;
    }
    return false;
}

void TDownloadQueuePage::RemoveSelectedEntries() {
    RemoveRows(SelectedRows());
}

void TDownloadQueuePage::RemoveFinished() {
    std::vector<int> rows;
    for (int row = 0; row < Count(); ++row)
        if (Finished(RowMark(row))) rows.push_back(row);
    RemoveRows(rows);
}

void TDownloadQueuePage::RemoveRows(const std::vector<int>& rows) {
    if (rows.empty()) return;
    // During a run an entry can leave the list only if the run gives it up first. The rows that
    // come back are those that may go; the rest stay, and the note says why.
    const std::vector<int> removed = FHost.RunGoing() ? FHost.Run().WithdrawFromRun(rows) : rows;
    if (removed.size() < rows.size()) FHost.Status().ShowNote(FQueueNote, StartedText, true);
    if (removed.empty()) return;
    ListBox3->Model().Remove(removed);
    if (FHost.RunGoing()) FHost.Run().ShowDownloadCountSoon();
    // The entry after the last one removed is chosen, so Delete can go on down the list.
    const int next = std::min(removed.front(), ListBox3->count() - 1);
    // Rows close up after a removal. Taking rows 2 and 3 out of six leaves the former row 4 at
    // index 2, which is chosen; taking out row 5 chooses row 4, the new last one. An emptied list
    // gives -1 and nothing is chosen.
    if (next >= 0) ListBox3->SetCurrentRow(next);
}

void TDownloadQueuePage::CopySelectedAddresses() {
    std::string text;
    for (const int row : SelectedRows()) text += ListBox3->Item(row) + "\n";
    // With nothing selected the clipboard keeps what it holds.
    if (!text.empty()) QGuiApplication::clipboard()->setText(Q(text));
}

std::string TDownloadQueuePage::RowFile(int row) const {
    const std::string& file = ListBox3->Model().Row(row).File;
    // A path recorded for the entry goes first, as the file may have been saved under another name
    // than its address suggests. Without one, the path is worked out from the destination folder
    // and the address.
    return file.empty() ? core::TargetPath(FHost.Destination(), ListBox3->Item(row)) : file;
}

bool TDownloadQueuePage::Open(const std::string& path) {
    const bool opened =
        Dialogs().ShellOpen(S(QUrl::fromLocalFile(Q(path)).toString(QUrl::FullyEncoded)));
    if (!opened) FHost.Status().ShowNote(FQueueNote, "Nothing here opens " + path, true);
    return opened;
}

void TDownloadQueuePage::OpenSelectedFile() {
    for (const int row : SelectedRows()) {
        // Unfinished rows are passed over, and the first finished one ends the loop whether its
        // file opens or is gone. However many are selected, one file opens at most.
        if (!Finished(RowMark(row))) continue;
        const std::string file = RowFile(row);
        if (!platform::FileExists(file)) {
            FHost.Status().ShowNote(FQueueNote, "The file is gone: " + file, true);
            return;
        }
        Open(file);
        return;
    }
}

void TDownloadQueuePage::OpenContainingFolder() {
    const std::vector<int> rows = SelectedRows();
    std::string folder = FHost.Destination();
    if (!rows.empty()) {
        const std::string file = RowFile(rows.front());
        const size_t slash = file.find_last_of('/');
        // A file directly under the root has its only slash at index 0, where the cut would leave
        // an empty path. So "/a.jpg" gives "/", and "/data/a.jpg" gives "/data".
        folder = slash == 0 ? "/" : file.substr(0, slash);
    }
    Open(folder);
}

void TDownloadQueuePage::TryAgainSelected() {
    // Tested again although the menu disables the action: the menu does not block the window, and
    // a run may have begun since it opened.
    if (FHost.RunGoing()) return;
    std::vector<int> rows;
    for (const int row : SelectedRows())
        if (Retryable(RowMark(row))) rows.push_back(row);
    FHost.Run().TryAgain(rows);
}

void TDownloadQueuePage::PauseSelected() {
    if (!FHost.RunGoing()) return;
    // Every selected entry is passed on by its id; which of them can be paused is left to the run.
    for (const int row : SelectedRows()) FHost.Run().Pause(RowId(row));
}

void TDownloadQueuePage::ResumeSelected() {
    std::vector<int> rows;
    for (const int row : SelectedRows())
        if (RowMark(row) == TOutcomeMark::Paused) rows.push_back(row);
    FHost.Run().Resume(rows);
}

void TDownloadQueuePage::FetchInShownOrder() {
    if (FHost.RunGoing() || !ListBox3->Sorted()) return;
    // The shown order has to be read before Unsort gives it up. Reorder then makes it the queue's
    // own order, which is the one RunEntries hands to a run.
    const std::vector<int> order = ListBox3->ShownOrder();
    ListBox3->Unsort();
    ListBox3->Model().Reorder(order);
}

QMenu* TDownloadQueuePage::QueueMenu() {
    const std::vector<int> rows = SelectedRows();
    // One fitting row is enough: with a failed and a finished entry selected and no run going,
    // both "Try again" and "Open file" are enabled. An empty selection fits nothing.
    const auto any = [&](auto holds) { return std::any_of(rows.begin(), rows.end(), holds); };
    const bool running = FHost.RunGoing();
    const bool retryable = any([this](int row) { return Retryable(RowMark(row)); });
    const bool finished = any([this](int row) { return Finished(RowMark(row)); });
    const auto action = [this](const char* name) {
        return FQueueMenu->findChild<QAction*>(QString::fromLatin1(name));
    };
    // True without a run even when nothing is selected, which is why RemoveAction tests the
    // selection as well.
    const bool removable = !running || any([this](int row) { return FHost.Run().WaitsInRun(row); });
    const bool pausable = running && any([this](int row) {
                              const auto mark = RowMark(row);
                              return mark == TOutcomeMark::Running || FHost.Run().WaitsInRun(row);
                          });
    action("PauseAction")->setEnabled(pausable);
    action("ResumeAction")->setEnabled(any([this](int row) {
        return RowMark(row) == TOutcomeMark::Paused;
    }));
    action("RemoveAction")->setEnabled(!rows.empty() && removable);
    // "Remove finished" acts on the whole queue, so it looks at all rows rather than the
    // selection, and stops at the first finished one.
    bool anyFinished = false;
    for (int row = 0; row < Count() && !anyFinished; ++row) anyFinished = Finished(RowMark(row));
    action("RemoveFinishedAction")->setEnabled(anyFinished);
    action("CopyAction")->setEnabled(!rows.empty());
    action("OpenFileAction")->setEnabled(finished);
    action("TryAgainAction")->setEnabled(retryable && !running);
    action("FetchInOrderAction")->setEnabled(ListBox3->Sorted() && !running);
    return FQueueMenu;
}

std::vector<core::TRunEntry> TDownloadQueuePage::RunEntries(int first) const {
    std::vector<core::TRunEntry> entries;
    // Goes through RunEntry so that refusals travel with the entries. A `first` equal to the count
    // gives an empty list.
    for (int row = first; row < ListBox3->count(); ++row) entries.push_back(RunEntry(row));
    return entries;
}

void TDownloadQueuePage::ShowEntries(const std::vector<core::TRunEntry>& entries) {
    ListBox3->SetEntries(entries);
}

void TDownloadQueuePage::MarkEntry(const core::TEntryOutcome& outcome, bool partialKept) {
    ListBox3->Model().Finished(outcome, partialKept);
}

void TDownloadQueuePage::MarkPaused(const core::TEntryOutcome& outcome, bool partialKept) {
    ListBox3->Model().Paused(outcome.Id, outcome.TargetPath, partialKept);
}

bool TDownloadQueuePage::MarkRunning(core::TEntryId id) {
    return ListBox3->Model().Started(id);
}

void TDownloadQueuePage::ClearMarks(const std::vector<int>& rows) {
    ListBox3->Model().Forget(rows);
}

void TDownloadQueuePage::ShowEntry(core::TEntryId id) {
    const std::optional<int> row = ListBox3->Model().RowOf(id);
    // An id no longer in the queue is ignored. The list also stays put while the mouse is over it,
    // so rows do not move away under the pointer.
    if (row && !ListBox3->underMouse()) ListBox3->ScrollToRow(*row);
}

// False tells the caller to leave the queue as it is and add nothing. An empty queue needs no
// question.
bool TDownloadQueuePage::ClearOrAppend() {
    if (ListBox3->count() == 0) return true;
    // Enter appends: nothing in the queue is lost by it.
    switch (Dialogs().MessageBox(TMsgKind::Confirmation, ConfirmCaption, ClearOrAppendQuestion,
                                 TMsgButtons::YesNoCancel, TMsgResult::No)) {
    case TMsgResult::Yes:
        // The feed stops before the list is emptied; its pending shares would otherwise fill the
        // cleared queue again.
        StopFeed();
        ListBox3->clear();
        return true;
    case TMsgResult::No:
        return true;
    default:
        return false;
    }
}

} // namespace app
