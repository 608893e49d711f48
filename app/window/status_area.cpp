// The status area's controls and their places: the lines it gets as the number of slots grows,
// the window growing with them, and the status line with the notes that actions put there.
#include "app/window/status_area.h"

#include <QPainter>

#include <algorithm>

#include "app/window/anchors.h"
#include "app/window/drawn_icon.h"
#include "app/window/form_layout.h"
#include "app/window/handlers.h"
#include "app/window/keyboard.h"
#include "app/window/palette_colours.h"

namespace app {

namespace {

// Each further slot adds a progress line this much lower, and the window grows by as much.
constexpr int LineSpacing = 25;
constexpr int FirstLineTop = 262;
constexpr int StatusLineTop = 310;
// The status area's other places at the form's size, below the pages' bottom edge.
constexpr int Label8Top = 263;
constexpr int AbortTop = 268;
// A progress line: the bar, and below it the file's name at the left, the remaining time and
// the speed at the right.
constexpr int LineLeft = 80;
constexpr int LineWidth = 289;
constexpr int SpeedWidth = 60;
constexpr int TextGap = 6;
constexpr int UndoWidth = 50;
constexpr int StatusLineWidth = 432;

// The abort glyph: a red diagonal cross.
QIcon AbortGlyph() {
    return DrawnIcon(12, [](QPainter& painter) {
        painter.setPen(QPen(QColor(200, 0, 0), 2.2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(2.5, 2.5), QPointF(9.5, 9.5));
        painter.drawLine(QPointF(9.5, 2.5), QPointF(2.5, 9.5));
    });
}

} // namespace

TStatusArea::TStatusArea(QWidget* window, TPageHost& host)
    : QObject(window), FWindow(window), FHost(host) {
    Label8 = MakeLabel(window, "Label8", "0/0", 16, Label8Top, 21, 13, true);
    Label8->SetAutoSize(true);
    for (int slot = 0; slot < core::DefaultSlotCount; ++slot) AddProgressLine();
    ProgressBar1 = FProgressLines[0].Bar;
    lRemaining1 = FProgressLines[0].Remaining;
    lKBps1 = FProgressLines[0].Speed;
    ProgressBar2 = FProgressLines[1].Bar;
    lRemaining2 = FProgressLines[1].Remaining;
    lKbps2 = FProgressLines[1].Speed;
    BitBtn1 = MakeButton(window, "BitBtn1", "Abort", 376, AbortTop, 59, 24);
    UndoButton = MakeButton(window, "UndoButton", "&Undo", FormWidth - 8 - UndoWidth,
                            StatusLineTop - 2, UndoWidth, 16);
    UndoButton->hide();
    FUndoTime = new QTimer(this);
    FUndoTime->setSingleShot(true);
    connect(FUndoTime, &QTimer::timeout, this, [this] {
        PlaceUndo(false);
        if (auto expired = std::exchange(FUndoExpired, nullptr)) expired();
        FUndo = nullptr;
    });
    connect(UndoButton, &QPushButton::clicked, this, [this] {
        if (FUndo) RunGuarded([undo = FUndo] { undo(); });
    });
    BitBtn1->setIcon(AbortGlyph());
    // The whole width, so that a long summary or error fits on its one line.
    StatusLine = MakeLabel(window, "StatusLine", "", 8, StatusLineTop, StatusLineWidth, 14);
    // Normal text in the palette's colour, errors in a red that the palette's background
    // leaves readable.
    SetErrorText(StatusLine, false);
    // Abort is for something that runs; nothing does yet.
    BitBtn1->setEnabled(false);
}

void TStatusArea::AddProgressLine() {
    const int slot = static_cast<int>(FProgressLines.size());
    const int top = FirstLineTop + slot * LineSpacing;
    const std::string number = std::to_string(slot + 1);
    // The second slot's speed label has always been spelt this way.
    const std::string speedName = slot == 1 ? "lKbps2" : "lKBps" + number;
    TProgressLineControls line;
    line.Bar =
        MakeProgressBar(FWindow, ("ProgressBar" + number).c_str(), LineLeft, top, LineWidth, 9);
    line.Bar->setAccessibleName(Q("Transfer " + number));
    line.Name =
        Place(new TElidedLabel(FWindow), ("lName" + number).c_str(), LineLeft, top + 9, 0, 13);
    // At rest a line says nothing: no speed and no estimate of a transfer that is not there.
    line.Remaining =
        MakeLabel(FWindow, ("lRemaining" + number).c_str(), "", LineLeft, top + 9, 53, 13);
    line.Speed = MakeLabel(FWindow, speedName.c_str(), "", LineLeft + LineWidth - SpeedWidth,
                           top + 9, SpeedWidth, 13);
    line.Speed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FProgressLines.push_back(line);
    // A line added once the window is laid out keeps to its edges, as the first two do.
    if (FAnchors) {
        for (QWidget* control : LineControls(line)) control->show();
        AnchorLine(line);
    }
    FitLineTexts(line);
}

std::vector<QWidget*> TStatusArea::LineControls(const TProgressLineControls& line) {
    return {line.Bar, line.Name, line.Remaining, line.Speed};
}

void TStatusArea::FitLineTexts(const TProgressLineControls& line) {
    // The remaining time keeps to the speed, whatever its length, and the name takes what is
    // left: it is cut in the middle rather than the figures.
    const QRect bar = line.Bar->geometry();
    const int top = bar.bottom() + 1;
    // A file over several connections says so beside its speed, which widens to the left.
    const QRect speed = line.Speed->geometry();
    const int speedWidth = std::max(SpeedWidth, line.Speed->sizeHint().width());
    if (speedWidth != speed.width())
        line.Speed->setGeometry(speed.right() + 1 - speedWidth, speed.y(), speedWidth,
                                speed.height());
    const int width = line.Remaining->sizeHint().width();
    const int right = line.Speed->x() - TextGap;
    line.Remaining->setGeometry(right - width, top, width, line.Remaining->height());
    line.Name->setGeometry(bar.x(), top, std::max(0, right - width - TextGap - bar.x()),
                           line.Name->height());
}

void TStatusArea::FitLines() {
    for (const TProgressLineControls& line : FProgressLines) FitLineTexts(line);
}

void TStatusArea::Anchor(TAnchors& anchors) {
    FAnchors = &anchors;
    anchors.Anchor(StatusLine, akLeft | akRight | akBottom);
    for (const TProgressLineControls& line : FProgressLines) AnchorLine(line);
    anchors.Anchor(BitBtn1, akRight | akBottom);
    anchors.Anchor(UndoButton, akRight | akBottom);
}

void TStatusArea::AnchorLine(const TProgressLineControls& line) {
    FAnchors->Anchor(line.Bar, akLeft | akRight | akBottom);
    FAnchors->Anchor(line.Speed, akRight | akBottom);
    // The name and the remaining time are fitted between them (FitLineTexts).
    FAnchors->Anchor(line.Name, akLeft | akBottom);
    FAnchors->Anchor(line.Remaining, akLeft | akBottom);
}

void TStatusArea::ShowProgressLines(int count) {
    while (static_cast<int>(FProgressLines.size()) < count) AddProgressLine();
    for (size_t slot = 0; slot < FProgressLines.size(); ++slot) {
        for (QWidget* control : LineControls(FProgressLines[slot]))
            control->setVisible(static_cast<int>(slot) < count);
    }
    // One slot leaves the second line's place empty; each one more than two makes the status
    // area a line taller below the others, and the window with it: the window counts as laid
    // out that much taller, so that the pages keep their size.
    const int grown =
        (std::max(count, core::DefaultSlotCount) - core::DefaultSlotCount) * LineSpacing;
    // The window system may take its time with a resize: asking again before it has, the
    // window's height would still read the old one.
    if (grown == FLinesGrown) return;
    for (size_t slot = core::DefaultSlotCount; slot < FProgressLines.size(); ++slot) {
        const int top = FirstLineTop + static_cast<int>(slot) * LineSpacing;
        const TProgressLineControls& line = FProgressLines[slot];
        for (QWidget* control : LineControls(line)) {
            QRect laid = FAnchors->Laid(control);
            laid.moveTop(control == line.Bar ? top : top + 9);
            FAnchors->Lay(control, laid);
        }
    }
    QRect statusLine = FAnchors->Laid(StatusLine);
    statusLine.moveTop(StatusLineTop + grown);
    FAnchors->Lay(StatusLine, statusLine);
    QRect undo = FAnchors->Laid(UndoButton);
    undo.moveTop(StatusLineTop - 2 + grown);
    FAnchors->Lay(UndoButton, undo);
    // Worked out first: the laid size and a larger least size may already make the window
    // taller.
    const int height = FWindow->height() + grown - FLinesGrown;
    FAnchors->SetLaidSize(QSize(FormWidth, FormHeight + grown));
    FWindow->setMinimumSize(FormWidth, FormHeight + grown);
    FWindow->resize(FWindow->width(), height);
    FLinesGrown = grown;
    // The name and the remaining time share the line's width anew.
    FitLines();
}

void TStatusArea::EmptyBars() {
    for (const TProgressLineControls& line : FProgressLines) line.Bar->setValue(0);
}

void TStatusArea::ShowStatus(const std::string& text, bool isError) {
    StatusLine->setText(Q(text));
    SetErrorText(StatusLine, isError);
}

void TStatusArea::ShowNote(std::string& note, const std::string& text, bool isError) {
    ShowStatus(text, isError);
    note = text;
}

void TStatusArea::OfferUndo(const std::string& text, std::function<void()> undo,
                            std::function<void()> expired, int ms) {
    // An offer still open expires first: only the last action can be undone.
    if (FUndoTime->isActive()) {
        FUndoTime->stop();
        if (auto before = std::exchange(FUndoExpired, nullptr)) before();
    }
    ShowStatus(text);
    FUndo = std::move(undo);
    FUndoExpired = std::move(expired);
    PlaceUndo(true);
    FUndoTime->start(ms);
}

void TStatusArea::WithdrawUndo() {
    FUndoTime->stop();
    FUndo = nullptr;
    FUndoExpired = nullptr;
    PlaceUndo(false);
}

void TStatusArea::PlaceUndo(bool shown) {
    if (UndoButton->isVisible() == shown) return;
    // The status line leaves the button its room while it is there.
    if (FAnchors) {
        QRect line = FAnchors->Laid(StatusLine);
        if (shown) {
            line.setRight(FAnchors->Laid(UndoButton).left() - TextGap);
        } else {
            line.setWidth(StatusLineWidth);
        }
        FAnchors->Lay(StatusLine, line);
    }
    UndoButton->setVisible(shown);
}

void TStatusArea::TakeBackNote(std::string& note) {
    if (note.empty()) return;
    // The line may tell something newer by now, which stays.
    if (S(StatusLine->text()) == note) ShowStatus("");
    note.clear();
}

} // namespace app
