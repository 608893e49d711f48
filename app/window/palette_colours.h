// Text colours from the desktop's palette: nothing in the window fixes a text colour, so a
// dark palette gives light text; the red of an error is lighter on a dark background.
#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace app {

// The red of error texts, readable on the palette's window (or base) colour.
QColor ErrorColour(const QPalette& palette, QPalette::ColorRole background = QPalette::Window);

// Shows the widget's text in the error red (on `background`), or in the palette's own colour
// again; it keeps to the palette when that changes.
void SetErrorText(QWidget* widget, bool error, QPalette::ColorRole textRole = QPalette::WindowText,
                  QPalette::ColorRole background = QPalette::Window);

} // namespace app
