// The "Page Scanner" page: downloads a page (or several) and lists the names found between a
// starting and an ending string, filters them, and builds a queue from a base address in
// front of them.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/window/controls.h"
#include "core/page_scan.h"
#include "core/run_session.h"

namespace app {

class TAnchors;
class TPageHost;

class TPageScannerPage : public TTabSheet {
    Q_OBJECT
public:
    // The page is the second of `pages`.
    TPageScannerPage(TPageHost& host, QTabWidget* pages);
    // The address widens, the found list grows down, the base address widens and its button
    // keeps to the corner.
    void Anchor(TAnchors& anchors);

    // The ten controls shown only in advanced mode, in this order.
    std::vector<QWidget*> AdvancedControls() const;
    void ShowAdvanced(bool advanced);

    void Button2Click(QObject* Sender);
    void Button9Click(QObject* Sender);
    void Button10Click(QObject* Sender);
    void Button11Click(QObject* Sender);
    void ListBox2Click(QObject* Sender);
    void Button6Click(QObject* Sender);
    void MultiPagecbClick(QObject* Sender);
    void PageAddressKeyPress(QObject* Sender, char& Key);
    // Why the last page download failed, beside the found count and on the status line; empty
    // text clears the page's note.
    void ShowPageError(const std::string& reason);
    // Beside the count: the failure, or how many duplicates the last scan dropped.
    void ShowCountNote();
    // The reason takes the room between the count and the page's edge, or, where advanced mode
    // shows its buttons beside the count, the room beside the base address's caption; cut in
    // the middle where it is longer.
    void PlacePageError();
    // The scan's strings and switches as the page shows them.
    core::TScanOptions ScanOptions() const;

    // A page download ("&Download Page(s)") goes on; it ends with OnPageDownloadOver.
    bool PageDownloading() const { return FPageDownloading; }
    std::function<void()> OnPageDownloadOver;
    // The abort button was pressed: a page download that ends now was stopped by the user.
    void AbortPressed();
    // A page download serves the window that asked for it: it ends with the window.
    void WindowClosing();

    TLabel* Label4;
    TMemo* PageAddress;
    TLabel* Label5;
    QComboBox* StartingStr;
    TLabel* Label6;
    QComboBox* EndingStr;
    QCheckBox* Include1;
    QCheckBox* Include2;
    TLabel* Label11;
    QLineEdit* ExclusionFilter;
    QPushButton* Button10;
    QPushButton* Button2;
    QCheckBox* MultiPagecb;
    QPushButton* Button9;
    QCheckBox* Appendcb;
    TLabel* Label7;
    TLabel* Label12;
    TElidedLabel* PageError; // why the last page download failed, beside the count
    TListBox* ListBox2;      // the found-files list
    QPlainTextEdit* RichEdit1;
    QPushButton* Button11;
    TLabel* Label16;
    QLineEdit* Edit7; // the base address
    QPushButton* Button6;

private:
    void UpdateFoundCount();
    // The scan's options from the page's controls.
    core::TPageScanOptions PageScanOptions() const;
    // Scans the page file and shows the found names.
    void ShowScan(const core::TPageScanOptions& options);
    // The page download fetches its pages one after the other on the first slot's thread.
    void FetchPage(size_t index);
    // On a failure removes the page file and tells why (the user's own abort quietly);
    // otherwise scans the page and goes on with the next.
    void PageFetched(size_t index, const core::TPageFetch& fetch);
    void EndPageDownload();

    TPageHost& FHost;
    core::TPageScanOptions FPageOptions; // as the download began
    bool FPageDownloading = false;
    bool FPageAbortAsked = false;  // by the abort button or by closing the window
    std::string FPageNote;         // what the last page download told on the status line
    std::string FPageError;        // why the last page download failed; empty when it did not
    size_t FDuplicatesDropped = 0; // by the last scan
    // The address of the page in the page file, after its redirects; empty for a page file
    // that no page download wrote.
    std::string FPageShown;
    // The page each name of the found list was found on: its entry's Referer.
    std::unordered_map<std::string, std::string> FFoundOn;
};

} // namespace app
