#include "app/window/outcome_marks.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/window/drawn_icon.h"
#include "core/connection_settings.h"
#include "core/run_summary.h"

namespace app {

namespace {

const QColor DoneGreen(0, 140, 40);
const QColor ResumedBlue(20, 90, 200);
const QColor FailedRed(200, 0, 0);
const QColor SkippedGrey(120, 120, 120);
const QColor AbortedOrange(225, 120, 0);
const QColor UnchangedTeal(0, 128, 128);
const QColor RunningBlue(20, 90, 200);
const QColor PausedGrey(90, 90, 90);

void DrawTick(QPainter& painter, const QColor& colour) {
    painter.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(1.5, 5.5);
    tick.lineTo(4.5, 8.5);
    tick.lineTo(9.5, 2.0);
    painter.drawPath(tick);
}

// A tick with a small arc behind it: done, from where an earlier run had stopped.
void DrawResumed(QPainter& painter) {
    painter.setPen(QPen(ResumedBlue, 1.2));
    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock: the arc
    // runs from 100 to 350 degrees and leaves its gap at the upper right, where the tick's long
    // arm ends.
    painter.drawArc(QRectF(0.5, 0.5, 10, 10), 100 * 16, 250 * 16);
    DrawTick(painter, ResumedBlue);
}

// A white cross on a red disc.
void DrawFailed(QPainter& painter) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(FailedRed);
    painter.drawEllipse(QRectF(0, 0, MarkSize, MarkSize));
    painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    // The cross spans 3.5 to 7.5 both ways, so it is centred on 5.5, the middle of the 11 pixel
    // disc.
    painter.drawLine(QPointF(3.5, 3.5), QPointF(7.5, 7.5));
    painter.drawLine(QPointF(7.5, 3.5), QPointF(3.5, 7.5));
}

// Two grey chevrons: passed over.
void DrawSkipped(QPainter& painter) {
    painter.setPen(QPen(SkippedGrey, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const double left : {1.5, 5.5}) {
        QPainterPath chevron;
        chevron.moveTo(left, 2.0);
        chevron.lineTo(left + 3.5, 5.5);
        chevron.lineTo(left, 9.0);
        painter.drawPath(chevron);
    }
}

// An orange stop square.
void DrawAborted(QPainter& painter) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(AbortedOrange);
    painter.drawRoundedRect(QRectF(1.5, 1.5, 8, 8), 1.5, 1.5);
}

// An equals sign: the file there is the server's.
void DrawUnchanged(QPainter& painter) {
    painter.setPen(QPen(UnchangedTeal, 2.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(2.0, 3.5), QPointF(9.0, 3.5));
    painter.drawLine(QPointF(2.0, 7.5), QPointF(9.0, 7.5));
}

// A blue arrow pointing down: coming in now.
void DrawRunning(QPainter& painter) {
    painter.setPen(QPen(RunningBlue, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(QPointF(5.5, 1.5), QPointF(5.5, 8.5));
    QPainterPath head;
    head.moveTo(2.0, 5.5);
    head.lineTo(5.5, 9.0);
    head.lineTo(9.0, 5.5);
    painter.drawPath(head);
}

// Two upright bars: held where it stopped.
void DrawPaused(QPainter& painter) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(PausedGrey);
    painter.drawRect(QRectF(2.5, 1.5, 2.5, 8));
    painter.drawRect(QRectF(6.5, 1.5, 2.5, 8));
}

void DrawMark(QPainter& painter, TOutcomeMark mark) {
    switch (mark) {
    case TOutcomeMark::Done:
        DrawTick(painter, DoneGreen);
        break;
    case TOutcomeMark::Resumed:
        DrawResumed(painter);
        break;
    case TOutcomeMark::Failed:
        DrawFailed(painter);
        break;
    case TOutcomeMark::Skipped:
        DrawSkipped(painter);
        break;
    case TOutcomeMark::Aborted:
        DrawAborted(painter);
        break;
    case TOutcomeMark::Unchanged:
        DrawUnchanged(painter);
        break;
    case TOutcomeMark::Running:
        DrawRunning(painter);
        break;
    case TOutcomeMark::Paused:
        DrawPaused(painter);
        break;
    }
}

QIcon MarkIcon(TOutcomeMark mark) {
    return DrawnIcon(MarkSize, [mark](QPainter& painter) { DrawMark(painter, mark); });
}

// A file checked against its checksum list says so.
std::string CheckedTip(const core::TEntryOutcome& outcome) {
    // Starts with a comma because it is appended to a finished phrase: "Done, checked against the
    // checksum list".
    return outcome.Checked ? ", checked against the checksum list" : "";
}

// A server that answered with a refusal is named beside it, as the other failures name theirs.
std::string FailureTip(const core::TEntryOutcome& outcome) {
    std::string reason = outcome.Reason.empty() ? "Failed" : outcome.Reason;
    if (outcome.Kind == core::TFailureKind::HttpStatus) {
        const std::string server = core::ServerOf(outcome.URL);
        if (!server.empty()) reason += " from " + server;
    }
    return reason;
}

} // namespace

std::string OutcomeTip(const core::TEntryOutcome& outcome, bool partialKept) {
    switch (MarkOf(outcome)) {
    case TOutcomeMark::Done:
        return "Done" + CheckedTip(outcome);
    case TOutcomeMark::Resumed:
        return "Done, resumed after " + std::to_string(outcome.ResumedAt) +
               " bytes from an earlier run" + CheckedTip(outcome);
    case TOutcomeMark::Failed:
        return FailureTip(outcome) +
               (outcome.Tries > 0 ? " (" + core::TriesText(outcome.Tries) + ")" : "");
    case TOutcomeMark::Skipped:
        return "Skipped: the file is already there";
    case TOutcomeMark::Aborted:
        return partialKept ? "Aborted: partial file kept for resume" : "Aborted";
    case TOutcomeMark::Unchanged:
        return "Unchanged: the server's copy is not newer";
    case TOutcomeMark::Running:
    case TOutcomeMark::Paused:
        break;
    }
    return "";
}

std::string PausedTip(bool partialKept) {
    return partialKept ? "Paused: partial file kept for resume" : "Paused";
}

core::TEntryStatus StatusOfMark(TOutcomeMark mark) {
    switch (mark) {
    case TOutcomeMark::Done:
        return core::TEntryStatus::Done;
    case TOutcomeMark::Resumed:
        return core::TEntryStatus::Resumed;
    case TOutcomeMark::Failed:
        return core::TEntryStatus::Failed;
    case TOutcomeMark::Skipped:
        return core::TEntryStatus::Skipped;
    case TOutcomeMark::Aborted:
        return core::TEntryStatus::Aborted;
    case TOutcomeMark::Unchanged:
        return core::TEntryStatus::Unchanged;
    case TOutcomeMark::Running:
        return core::TEntryStatus::Running;
    case TOutcomeMark::Paused:
        return core::TEntryStatus::Paused;
    }
    return core::TEntryStatus::Failed;
}

TOutcomeMark MarkOf(const core::TEntryOutcome& outcome) {
    switch (outcome.State) {
    case core::TEntryState::Done:
        // A resume offset of 0 means nothing was carried over, so the entry counts as plainly
        // done.
        return outcome.ResumedAt > 0 ? TOutcomeMark::Resumed : TOutcomeMark::Done;
    case core::TEntryState::Failed:
        return TOutcomeMark::Failed;
    case core::TEntryState::Skipped:
        return TOutcomeMark::Skipped;
    case core::TEntryState::Aborted:
        return TOutcomeMark::Aborted;
    case core::TEntryState::Unchanged:
        return TOutcomeMark::Unchanged;
    }
    // Reached only by a state outside the listed ones, which is then shown as a failure.
    return TOutcomeMark::Failed;
}

QIcon OutcomeIcon(TOutcomeMark mark) {
    // Made once each: a long queue shares eight icons, each drawn for the screen it is on.
    static const QIcon icons[] = {
        MarkIcon(TOutcomeMark::Done),    MarkIcon(TOutcomeMark::Resumed),
        MarkIcon(TOutcomeMark::Failed),  MarkIcon(TOutcomeMark::Skipped),
        MarkIcon(TOutcomeMark::Aborted), MarkIcon(TOutcomeMark::Unchanged),
        MarkIcon(TOutcomeMark::Running), MarkIcon(TOutcomeMark::Paused)};
    return icons[static_cast<int>(mark)];
}

namespace {

// By the marks' order; the running mark has none.
const char* const MarkNames[] = {"done",    "resumed",   "failed", "skipped",
                                 "aborted", "unchanged", "",       "paused"};

} // namespace

std::string MarkName(TOutcomeMark mark) {
    const auto index = static_cast<size_t>(mark);
    // Running is 6 and the table has six names, so 6 < 6 fails and the name is empty.
    return index < std::size(MarkNames) ? MarkNames[index] : "";
}

std::optional<TOutcomeMark> MarkNamed(const std::string& name) {
    if (name.empty()) return std::nullopt;
    for (int i = 0; i < static_cast<int>(std::size(MarkNames)); ++i) {
        if (name == MarkNames[i]) return static_cast<TOutcomeMark>(i);
    }
    return std::nullopt;
}

} // namespace app
