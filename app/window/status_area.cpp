// The transfer progress display: each slot's progress line, as the scheduler tells it.
#include "app/window/form1.h"
#include "app/window/palette_colours.h"

#include <algorithm>

void TForm1::ShowProgress(int slot, const core::TProgressLine& line) {
    const TProgressLineControls& controls = FProgressLines.at(static_cast<size_t>(slot));
    // A range of 0 to 0 would make the bar a busy animation that never rests.
    controls.Bar->setRange(0, std::max(line.Maximum, 1));
    controls.Bar->setValue(line.Position);
    controls.Speed->setText(app::Q(line.Speed));
    controls.Remaining->setText(app::Q(line.Remaining));
}

void TForm1::ResetProgress(int slot) {
    const TProgressLineControls& controls = FProgressLines.at(static_cast<size_t>(slot));
    // The bar keeps its range and rests empty; an estimate of a transfer that has ended would
    // only mislead.
    controls.Bar->setValue(0);
    controls.Speed->setText(QStringLiteral("0 Kb/s"));
    controls.Remaining->setText(QStringLiteral("Remaining:"));
}

void TForm1::ResetProgressLines() {
    for (size_t slot = 0; slot < FProgressLines.size(); ++slot)
        ResetProgress(static_cast<int>(slot));
}

void TForm1::ShowStatus(const std::string& text, bool isError) {
    StatusLine->setText(app::Q(text));
    app::SetErrorText(StatusLine, isError);
}
