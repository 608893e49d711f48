// The "Download Queue" page: the visible queue ListBox3, a table of the entries, each with an
// id of its own, the mark of what became of it and its figures during a run; the line of the
// run's figures below it; the field above it that adds addresses, Ctrl+V, Delete and the
// table's context menu with its keys; Download; and the queue files (Load, Save, Clear with
// its undo).
#pragma once

#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/window/controls.h"
#include "app/window/outcome_marks.h"
#include "app/window/queue_table.h"
#include "core/download_scheduler.h"
#include "core/url_glob.h"

namespace app {

class TAnchors;
class TPageHost;

class TDownloadQueuePage : public TTabSheet {
    Q_OBJECT
public:
    // The page is the first of `pages`.
    TDownloadQueuePage(TPageHost& host, QTabWidget* pages);
    // The list grows with the window every way, the field widens, the buttons keep to the
    // bottom edge and Download to the corner.
    void Anchor(TAnchors& anchors);

    void AddButtonClick(QObject* Sender);
    // Appends the web addresses in `text`, taken whole or refused whole with a line on the
    // status line; false when refused. During a run they join it.
    bool AddAddresses(const std::string& text) { return AppendAddresses(text).empty(); }
    // The same, returning the line that tells why they were refused; empty when taken. Each
    // address takes `referer` as its own (empty: none).
    std::string AppendAddresses(const std::string& text, const std::string& referer = {});
    // The same for what is typed or pasted into the field, where an address may hold patterns
    // ("[001-300]", "[a-z]", "{one,two}"; a backslash keeps a bracket as it is): each stands for
    // the addresses it makes. Those of a long series are added a share at each turn of the
    // event loop, after any still being added, so that the window goes on answering.
    bool AddTypedAddresses(const std::string& text);
    // Addresses of patterns are still being added.
    bool Feeding() const { return !FFeed.empty(); }
    // Adds what is left of them now: the window closes.
    void FinishFeed();
    // Adds no more of them: the queue was cleared or replaced.
    void StopFeed();
    // Appends what a drop or the clipboard brings: links, queue files or text.
    bool AddFromMime(const QMimeData& data);
    // Appends the addresses of the queue file at `path`, as a dropped one: every line an
    // address, or the file is refused with a line on the status line, which is returned.
    std::string AddQueueFile(const std::string& path);
    // The entries put back from the kept queue pass the check of a pasted address: one that is
    // no http or https address stays in the list, marked failed with the reason, with a line on
    // the status line, and a run (which never fetches it) counts it as failed.
    void RefuseForeignEntries();
    // The entry of the row as a run takes it, refused where it has to be.
    core::TRunEntry RunEntry(int row) const;
    // During a run, only the entries that no transfer has started are taken out (of the run
    // too); the others stay, with a line on the status line.
    void RemoveSelectedEntries();
    // Takes out the entries whose files are there: done, resumed, unchanged or skipped.
    void RemoveFinished();
    void CopySelectedAddresses();
    // The chosen entry's file, and the folder that holds it (the destination folder when
    // none is chosen); where nothing opens them, the status line says so.
    void OpenSelectedFile();
    void OpenContainingFolder();
    // Fetches the chosen failed or aborted entries again.
    void TryAgainSelected();
    // Stops the chosen entries of the run, each on its own, keeping their partial files;
    // Resume fetches them again, in the run that goes on or in one of their own.
    void PauseSelected();
    void ResumeSelected();
    // The queue takes the order the table shows, and a run fetches it in that order.
    void FetchInShownOrder();
    // The list's context menu, its actions set for the current selection.
    QMenu* QueueMenu();
    // Asks the clear-or-append question when the list holds entries; false when the user
    // cancels. Yes empties the list.
    bool ClearOrAppend();

    // The entries as a run sees them: rows in the queue's order, each entry found again by
    // its id wherever its row has gone since.
    int Count() const { return ListBox3->count(); }
    core::TEntryId RowId(int row) const { return ListBox3->ItemId(row); }
    std::optional<TOutcomeMark> RowMark(int row) const { return ListBox3->Mark(row); }
    // Where the row's file is, or goes.
    std::string RowFile(int row) const;
    // The entries of the rows from `first` on, as a run takes them.
    std::vector<core::TRunEntry> RunEntries(int first) const;
    // The list shows these entries anew, each under its id.
    void ShowEntries(const std::vector<core::TRunEntry>& entries);
    // The entry's row, if it is still in the list, gets the mark of the outcome.
    void MarkEntry(const core::TEntryOutcome& outcome, bool partialKept);
    void MarkPaused(const core::TEntryOutcome& outcome, bool partialKept);
    // False when the entry is in the list no longer (or never was: a page download).
    bool MarkRunning(core::TEntryId id);
    // A run of these rows begins: their marks and figures go.
    void ClearMarks(const std::vector<int>& rows);
    // The list scrolls to the entry, unless the pointer is on it: the user looks at another
    // part of it.
    void ShowEntry(core::TEntryId id);

    // The queue files.
    void Button4Click(QObject* Sender); // Load
    void Button7Click(QObject* Sender); // Save
    void Button5Click(QObject* Sender); // Clear
    // Puts back what Clear took, before what has come into the queue since.
    void UndoClear();

    QLineEdit* AddressEdit; // addresses to add, typed or pasted
    QPushButton* AddButton;
    TQueueTable* ListBox3;    // the visible queue
    TElidedLabel* RunFigures; // the run as a whole: files and bytes done, speed, time left
    QPushButton* Button3;     // Download
    QPushButton* Button4;
    QPushButton* Button5;
    QPushButton* Button7;

protected:
    // Delete, Ctrl+V and Ctrl+C on the list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // True when the key was taken.
    bool QueueListKey(QKeyEvent* event);
    std::vector<int> SelectedRows() const { return ListBox3->SelectedRows(); }
    // The shell opens the file or folder; false, with a line on the status line, when nothing
    // here opens it.
    bool Open(const std::string& path);
    // Removes these rows (ascending) where a run allows it, with a line on the status line for
    // those it does not; the next row is chosen.
    void RemoveRows(const std::vector<int>& rows);
    // Appends up to `most` addresses of the patterns being added.
    void FeedSome(uint64_t most);
    // The addresses of a queue file, one a line; nullopt, with the reason on the status line,
    // when it is none.
    std::optional<std::string> QueueFileLines(const std::string& path);

    TPageHost& FHost;
    QMenu* FQueueMenu = nullptr;
    std::string FQueueNote;                             // what the last refused addition told
    std::unordered_set<core::TEntryId> FRefusedEntries; // kept entries that no run may fetch
    std::vector<TQueueRow> FCleared; // what the last Clear took, while it can be undone
    // The patterns being added, each with the number of its next address, and the share of
    // them added so far.
    struct TFeeding {
        core::TUrlGlob Glob;
        uint64_t Next = 0;
    };
    std::deque<TFeeding> FFeed;
    uint64_t FFed = 0, FFeedTotal = 0;
    std::string FFeedNote;
    QTimer* FFeedTimer = nullptr;
};

} // namespace app
