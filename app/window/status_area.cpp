// The transfer progress display: each slot's progress line, as the scheduler tells it.
#include "app/window/form1.h"

#include <QColor>
#include <QPalette>

void TForm1::ShowProgress(int slot, const core::TProgressLine& line) {
    QProgressBar* bar = slot == 0 ? ProgressBar1 : ProgressBar2;
    bar->setMaximum(line.Maximum);
    bar->setValue(line.Position);
    (slot == 0 ? lKBps1 : lKbps2)->setText(app::Q(line.Speed));
    (slot == 0 ? lRemaining1 : lRemaining2)->setText(app::Q(line.Remaining));
}

void TForm1::ResetProgress(int slot) {
    // The remaining label keeps its last estimate, and the bar its range.
    (slot == 0 ? ProgressBar1 : ProgressBar2)->setValue(0);
    (slot == 0 ? lKBps1 : lKbps2)->setText(QStringLiteral("0 Kb/s"));
}

void TForm1::ShowStatus(const std::string& text, bool isError) {
    StatusLine->setText(app::Q(text));
    QPalette palette = StatusLine->palette();
    palette.setColor(QPalette::WindowText, isError ? QColor(200, 0, 0) : QColor(Qt::black));
    StatusLine->setPalette(palette);
}
