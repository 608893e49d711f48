// The status area below the pages: the queue counter Label8, one progress line per transfer
// slot (ProgressBar1, lRemaining1, lKBps1 for the first, ProgressBar2, lRemaining2, lKbps2
// for the second, each with the name of its file), the abort button and the status line.
#pragma once

#include <QObject>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/window/controls.h"
#include "app/window/throttle.h"
#include "core/download_scheduler.h"
#include "core/progress_line.h"

namespace app {

class TAnchors;
class TPageHost;

class TStatusArea : public QObject {
    Q_OBJECT
public:
    // The controls go on `window`, below its pages.
    TStatusArea(QWidget* window, TPageHost& host);
    // Everything keeps to the window's bottom edge, Abort to its right; the bars widen.
    void Anchor(TAnchors& anchors);
    // The names and the remaining times share the lines' widths anew.
    void FitLines();

    // The status line: `text`, in red when it reports an error; empty text clears it.
    void ShowStatus(const std::string& text, bool isError = false);
    // Shows `text` on the status line and keeps it in `note`; TakeBackNote clears the line
    // only while it still shows that note.
    void ShowNote(std::string& note, const std::string& text, bool isError);
    void TakeBackNote(std::string& note);
    // Shows `text` with the Undo button beside it for `ms` milliseconds: the button runs
    // `undo`; when the time is over `expired` runs and the button goes.
    void OfferUndo(const std::string& text, std::function<void()> undo,
                   std::function<void()> expired, int ms);
    // The button goes at once (the undo has been done).
    void WithdrawUndo();

    // Shows `count` progress lines (making those still missing) and fits the window to them.
    void ShowProgressLines(int count);
    // The slot was given an entry (or the page download, id 0): its line names the file.
    void LineStarted(int slot, core::TEntryId id, const std::string& url);
    void ShowProgress(int slot, const core::TProgressLine& line);
    // The slot's line at rest: what the slot has fetched in the run, or nothing.
    void ResetProgress(int slot);
    void ResetProgressLines();
    // The abort: the lines of the transfers it stops name their files with the share that
    // came; the others rest.
    void LinesAborted();
    // A run begins: no slot has fetched anything in it yet.
    void ForgetSlotAccounts();
    // The slot that fetched the entry counts it, and its line shows the count. An entry
    // stopped by the abort, or paused (`paused`), leaves its line naming it, its bar at the
    // share that came, and "aborted, partial kept" or "paused, partial kept".
    void CountForSlot(const core::TEntryOutcome& outcome, bool partialKept = false,
                      bool paused = false);
    // The bars go back to their start, as the action buttons come back.
    void EmptyBars();
    // After the lines have been drawn anew.
    std::function<void()> OnLinesShown;
    // As often as the scheduler sends a slot's progress at most.
    static constexpr int LineIntervalMs = 50;

    TLabel* Label8; // the queue counter
    QProgressBar* ProgressBar1;
    TLabel* lRemaining1;
    TLabel* lKBps1;
    QProgressBar* ProgressBar2;
    TLabel* lRemaining2;
    TLabel* lKbps2;
    QPushButton* BitBtn1;    // Abort
    QPushButton* UndoButton; // beside the status line while an action can be undone
    // One line that tells what the last action or run came to; errors show in red.
    TLabel* StatusLine;

private:
    struct TProgressLineControls {
        QProgressBar* Bar;
        TElidedLabel* Name;
        TLabel* Remaining;
        TLabel* Speed;
    };
    void AddProgressLine();
    static std::vector<QWidget*> LineControls(const TProgressLineControls& line);
    // The remaining time and the speed take the room they need at the right; the name takes
    // the rest.
    static void FitLineTexts(const TProgressLineControls& line);
    // The bar widens with the window, the figures keep to its right edge.
    void AnchorLine(const TProgressLineControls& line);
    static void NameLine(const TProgressLineControls& line, const std::string& url, int more);
    void ShowLineSoon(int slot);
    void ShowLines();

    QWidget* FWindow;
    TPageHost& FHost;
    std::vector<TProgressLineControls> FProgressLines;
    TAnchors* FAnchors = nullptr; // once the window is laid out
    int FLinesGrown = 0;          // how much taller the lines made the window
    // What each slot fetched in the run: its line shows it between and after its transfers,
    // however short they were.
    // What each progress line is to show. During a run the lines follow it at most every
    // LineIntervalMs: a run of small files would otherwise have the GUI thread lay their texts
    // out anew for every file, and the slots wait for it between their files.
    struct TLineView {
        std::string URL; // of the file the line names; empty for none
        int More = 0;    // how many more files the slot fetches beside it
        int Maximum = 1;
        int Position = 0;
        QString Speed;
        QString Remaining;
        bool Waiting = false; // not yet shown
    };
    struct TSlotAccount {
        // What the slot fetches now, by entry, with each one's address: one entry, or the
        // several its connection carries at once; empty between entries.
        std::map<core::TEntryId, std::string> InFlight;
        int Files = 0;
        int64_t Bytes = 0;
        std::string LastURL; // of the last file done
        // The line of the last entry stopped on the slot, which it shows at rest rather than
        // what the slot fetched before: after Abort, the user looks for what was cut short.
        std::optional<TLineView> Stopped;
    };
    std::array<TSlotAccount, core::MaxSlotCount> FSlotAccounts;
    QTimer* FUndoTime = nullptr;
    std::function<void()> FUndo;
    std::function<void()> FUndoExpired;
    void PlaceUndo(bool shown);
    std::array<TLineView, core::MaxSlotCount> FLineViews;
    TThrottle FLinesThrottle{LineIntervalMs, [this] { ShowLines(); }};
};

} // namespace app
