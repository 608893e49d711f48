// The transfer progress display: each slot's progress line, as the scheduler tells it.
#include "app/window/form1.h"

#include <QColor>
#include <QPalette>

#include <algorithm>

void TForm1::ShowProgress(int slot, const core::TProgressLine& line) {
    QProgressBar* bar = slot == 0 ? ProgressBar1 : ProgressBar2;
    // A range of 0 to 0 would make the bar a busy animation that never rests.
    bar->setRange(0, std::max(line.Maximum, 1));
    bar->setValue(line.Position);
    (slot == 0 ? lKBps1 : lKbps2)->setText(app::Q(line.Speed));
    (slot == 0 ? lRemaining1 : lRemaining2)->setText(app::Q(line.Remaining));
}

void TForm1::ResetProgress(int slot) {
    // The bar keeps its range and rests empty; an estimate of a transfer that has ended would
    // only mislead.
    (slot == 0 ? ProgressBar1 : ProgressBar2)->setValue(0);
    (slot == 0 ? lKBps1 : lKbps2)->setText(QStringLiteral("0 Kb/s"));
    (slot == 0 ? lRemaining1 : lRemaining2)->setText(QStringLiteral("Remaining:"));
}

void TForm1::ResetProgressLines() {
    for (int slot = 0; slot < core::SlotCount; ++slot) ResetProgress(slot);
}

void TForm1::ShowStatus(const std::string& text, bool isError) {
    StatusLine->setText(app::Q(text));
    QPalette palette = StatusLine->palette();
    palette.setColor(QPalette::WindowText, isError ? QColor(200, 0, 0) : QColor(Qt::black));
    StatusLine->setPalette(palette);
}
