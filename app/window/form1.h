// The main window: four pages (Download Queue, Page Scanner, Sequential Files,
// Configuration) above a status area with one progress line per transfer slot and the abort
// button. The handlers are spread over files named after the feature they serve.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/queue_builders/page_scanner_page.h"
#include "app/queue_builders/sequential_files_page.h"
#include "app/window/configuration_page.h"
#include "app/window/controls.h"
#include "app/window/page_host.h"
#include "app/window/status_area.h"
#include "app/window/throttle.h"
#include "core/page_scan.h"
#include "core/run_session.h"
#include "core/run_summary.h"
#include "http/http_client.h"
#include "platform/classes.h"

namespace app {
class TAnchors;
class TRunNotifier;
} // namespace app

class TForm1;
namespace app {
// Shows a run of the sample queue for the pictures of the window (screenshots.cpp).
void ShowSampleRun(TForm1& form, bool finished);
} // namespace app

class TForm1 : public QWidget, public app::TPageHost {
    Q_OBJECT
    // The pictures of a run show it the way the run's own handlers draw it.
    friend void app::ShowSampleRun(TForm1& form, bool finished);

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The seven action buttons are locked around long operations, in this order.
    std::vector<QPushButton*> ActionButtons() const;

    // The pages and the status area.
    app::TPageScannerPage& Scanner() { return *FScanner; }
    app::TSequentialFilesPage& Sequential() { return *FSequential; }
    app::TConfigurationPage& Configuration() { return *FConfiguration; }
    // What the pages share.
    core::TRunSession* Session() const override { return FSession.get(); }
    app::TStatusArea& Status() override { return *FStatus; }
    void DisableButtons() override;
    void EnableButtons() override;
    void ShowPage(int index) override;
    void ShowAdvancedControls(bool advanced) override;
    int QueueCount() const override;
    bool ClearOrAppend() override;
    void AppendToQueue(const std::vector<std::string>& addresses) override;
    std::string Destination() const override;

    // Start-up values that depend on the running process.
    void FormCreate(QObject* Sender);

    // Download Queue page: addresses typed, pasted or dropped, and the queue list's commands.
    void AddButtonClick(QObject* Sender);
    // Appends the web addresses in `text`, taken whole or refused whole with a line on the
    // status line; false when refused. During a run they join it.
    bool AddAddresses(const std::string& text);
    // Appends what a drop or the clipboard brings: links, queue files or text.
    bool AddFromMime(const QMimeData& data);
    // The entries put back from the kept queue pass the check of a pasted address: one that is
    // no http or https address stays in the list, marked failed with the reason, with a line on
    // the status line, and a run (which never fetches it) counts it as failed.
    void RefuseForeignEntries();
    // The entry of the row as a run takes it, refused where it has to be.
    core::TRunEntry RunEntry(int row) const;
    // During a run, only the entries that no transfer has started are taken out (of the run
    // too); the others stay, with a line on the status line.
    void RemoveSelectedEntries();
    void CopySelectedAddresses();
    void OpenDestinationFolder();
    // Fetches the chosen failed or aborted entries again.
    void TryAgainSelected();
    // The queue list's context menu, its actions set for the current selection.
    QMenu* QueueMenu();

    // Download Queue and Configuration pages: queue files and the destination folder.
    void Button4Click(QObject* Sender);
    void Button7Click(QObject* Sender);
    void Button5Click(QObject* Sender);

    // The download scheduler and the page download. "&Download" checks the destination
    // folder (DownloadClick) before the run starts (Button3Click). A run of some rows of the
    // visible queue ("Try again") fetches and counts those alone; the other entries keep their
    // marks.
    void DownloadClick(QObject* Sender);
    void Button3Click(QObject* Sender, const std::optional<std::vector<int>>& rows = std::nullopt);
    void Button2Click(QObject* Sender);
    void BitBtn1Click(QObject* Sender);
    void Timer1Timer(QObject* Sender);

    // What the run started by "&Download" came to so far, or the last run at its end.
    const core::TRunTally& RunTally() const {
        return FSampleTally ? *FSampleTally : FSession->Tally();
    }
    // A run is over when every entry of the work queue has been given out and every slot has
    // told how its last entry ended.
    bool RunIsOver() const;
    // No slot holds an entry or a job, and no stopped transfer is still ending.
    bool TransfersIdle() const;
    // Called on the GUI thread once when a run started by "&Download" is over.
    std::function<void()> OnRunOver;
    // Stops every transfer for good, as closing the window does; their .part files stay.
    void CloseTransferSlots();

    static std::string FileNameFromURL(const std::string& URL);

    QTabWidget* PageControl1;
    app::TTabSheet* TabSheet3; // page 0, "Download Queue"

    // Download Queue.
    app::TListBox* ListBox3; // the visible queue
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QPushButton* Button7;
    app::TListBox* DownloadQueue1; // the work queue, never visible
    QLineEdit* AddressEdit;        // addresses to add, typed or pasted
    QPushButton* AddButton;

    QTimer* Timer1;

    // The first two slots' clients, once their threads have made them (null before, and once
    // the slots have closed); HttpClient1 also fetches the Page Scanner's pages.
    THttpClient* HttpClient1 = nullptr;
    THttpClient* HttpClient2 = nullptr;

    // Configuration: how many transfers run at once.
    app::TLabel* FilesAtATimeLabel;
    QSpinBox* FilesAtATime;

protected:
    // Closing the window stops a page download.
    void closeEvent(QCloseEvent* event) override;
    // The progress lines' texts share their width anew.
    void resizeEvent(QResizeEvent* event) override;
    // The window's own close (the question during a run), Delete and Ctrl+V on the queue
    // list and the link labels of the Configuration page.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Links, queue files and text dropped anywhere on the window go into the queue.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The work queue, the transfer slots and their rules; the window forwards to it.
    std::unique_ptr<core::TRunSession> FSession;
    app::TStatusArea* FStatus = nullptr;
    app::TPageScannerPage* FScanner = nullptr;
    app::TSequentialFilesPage* FSequential = nullptr;
    app::TConfigurationPage* FConfiguration = nullptr;
    class TSessionView;
    std::shared_ptr<TSessionView> FSessionView;
    core::TEntryId FEntryToShow = 0;                    // the entry that started last, kept in view
    std::unordered_set<core::TEntryId> FRefusedEntries; // kept entries that no run may fetch
    // The account of the sample run that the pictures of the window show.
    std::optional<core::TRunTally> FSampleTally;
    // The slot was given an entry or a job: its line names it, and the entry's row is marked
    // running and kept in view.
    void SlotStarted(int slot, core::TEntryId id, const std::string& url);
    void ShowEntryInView();
    // Rows (ascending) of entries that no transfer has started yet, whose entries are taken out
    // of the run; the rest of `rows` is left alone.
    std::vector<int> WithdrawFromRun(const std::vector<int>& rows);
    // The row's entry waits in the run's queue: no transfer has started it.
    bool WaitsInRun(int row) const;
    // The rows of the visible queue from `first` on, just added, join the run.
    void JoinRun(int first);
    // The place of each of the run's entries in the visible queue as the run found it, and of
    // those added since after them: the order in which failed entries are kept at the top.
    std::unordered_map<core::TEntryId, int> FRunOrder;
    void NumberForRun(const std::vector<core::TRunEntry>& entries);
    // The "Files at a time" field's value goes to the scheduler and the progress lines.
    void ApplySlotCount();
    // With auto refresh: the failed and aborted entries kept at the top of the visible queue,
    // in the order of the run's queue, so that they can be tried again.
    struct TKeptEntry {
        core::TEntryOutcome Outcome;
        bool PartialKept = false;
        int Order = 0; // in the run, see FRunOrder
    };
    std::vector<TKeptEntry> FKeptEntries;
    bool FQueueRefreshed = false; // auto refresh has rewritten the visible queue in this run

    void CreateFrame();
    void CreatePageDownloadQueue();
    // Which edges each control keeps to as the window is resized.
    void AnchorControls();
    // Tab through each page top to bottom, left to right (keyboard.cpp).
    void OrderTabsByLayout();
    // What a screen reader says for each field and list.
    void NameControls();
    // A desktop notification at the end of a run that nobody watched.
    app::TRunNotifier* FRunNotifier = nullptr;
    // The address field, the queue list's keys and context menu, and dropping.
    void CreateQueueEditing();
    // Delete and Ctrl+V on the queue list; true when the key was taken.
    bool QueueListKey(QKeyEvent* event);
    // The counter and the summary of the last run go with the queue they counted.
    void ResetRunAccount();
    std::vector<int> SelectedRows() const;
    // Closing during a run asks first; false keeps the window open.
    bool CloseAllowed();
    QMenu* FQueueMenu = nullptr;
    std::string FQueueNote; // what the last refused addition told on the status line
    void CreateSession();
    // A run of the given rows begins: the counts start at zero and the rows' marks go.
    void BeginRunTally(const std::vector<int>& rows);
    void EntryFinished(const core::TEntryOutcome& outcome, bool partialKept);
    // Marks the entry's row in the visible queue; with auto refresh keeps a failed or aborted
    // entry there for another try.
    void MarkEntry(const core::TEntryOutcome& outcome, bool partialKept);
    void RefreshQueue(const std::vector<core::TRunEntry>& queue);
    void RunOver();
    // Label8: the run's entries that are there (done or skipped) of all its entries, or the
    // visible queue's size with auto refresh.
    void ShowDownloadCount();
    // The end of an entry sets Label8 at most every LineIntervalMs, later when it comes
    // sooner: sizing the label anew was a large part of the GUI thread's work for a small file.
    void ShowDownloadCountSoon();
    app::TThrottle FCountThrottle{app::TStatusArea::LineIntervalMs,
                                  [this] { ShowDownloadCount(); }};
    void ConnectHandlers();
};

// The one main window of the program, reachable from every thread.
extern TForm1* Form1;
