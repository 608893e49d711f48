// The main window: five pages (Download Queue, Page Scanner, Sequential Files, Configuration,
// Sites) above a status area with one progress line per transfer slot and the abort button,
// over the run session that downloads the queue. Each page is a class of its own with its controls
// and handlers; the window builds them, shares what they share, and owns the session.
#pragma once

#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/queue_builders/page_scanner_page.h"
#include "app/queue_builders/sequential_files_page.h"
#include "app/window/configuration_page.h"
#include "app/window/download_queue_page.h"
#include "app/window/download_run.h"
#include "app/window/page_host.h"
#include "app/window/status_area.h"
#include "core/run_session.h"

class TForm1 : public QWidget, public app::TPageHost {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The pages, the status area and the run of the queue.
    app::TDownloadQueuePage& Queue() { return *FQueue; }
    app::TPageScannerPage& Scanner() { return *FScanner; }
    app::TSequentialFilesPage& Sequential() { return *FSequential; }
    app::TConfigurationPage& Configuration() { return *FConfiguration; }
    app::TSitesPage& Sites() { return *FConfiguration->Sites; }
    app::TStatusArea& Status() override { return *FStatus; }
    app::TDownloadRun& Run() override { return *FRun; }

    // The seven action buttons are locked around long operations, in this order.
    std::vector<QPushButton*> ActionButtons() const;

    // What the pages share.
    core::TRunSession* Session() const override { return FSession.get(); }
    void DisableButtons() override;
    void EnableButtons() override;
    void ShowPage(int index) override;
    void ShowAdvancedControls(bool advanced) override;
    int QueueCount() const override;
    bool ClearOrAppend() override;
    void AppendToQueue(const std::vector<std::string>& addresses) override;
    void AppendEntriesToQueue(const std::vector<core::TRunEntry>& entries) override;
    std::string Destination() const override;

    // Start-up values that depend on the running process.
    void FormCreate(QObject* Sender);
    // Stops every transfer for good, as closing the window does; their .part files stay.
    void CloseTransferSlots();
    // "Add copied addresses" takes effect: in the window of the session alone, so that a copied
    // address goes to one window only.
    void WatchClipboard();

    QTabWidget* PageControl1;

protected:
    // Closing the window stops a page download.
    void closeEvent(QCloseEvent* event) override;
    // The progress lines' texts share their width anew.
    void resizeEvent(QResizeEvent* event) override;
    // The window's own close: the question during a run.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Links, queue files and text dropped anywhere on the window go into the queue.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateFrame();
    // Which edges each control keeps to as the window is resized.
    void AnchorControls();
    void CreateSession();

    // The work queue, the transfer slots and their rules; the window's run drives it.
    std::unique_ptr<core::TRunSession> FSession;
    app::TDownloadQueuePage* FQueue = nullptr;
    app::TPageScannerPage* FScanner = nullptr;
    app::TSequentialFilesPage* FSequential = nullptr;
    app::TConfigurationPage* FConfiguration = nullptr;
    app::TStatusArea* FStatus = nullptr;
    std::unique_ptr<app::TDownloadRun> FRun;
    QObject* FClipboardWatch = nullptr;
};

// The one main window of the program, reachable from every thread.
extern TForm1* Form1;
