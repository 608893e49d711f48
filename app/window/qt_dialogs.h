// Qt's own message boxes, file and folder dialogs, and the shell's "open": what the person at
// the screen answers.
#pragma once

#include "app/gui_thread/dialogs.h"

class QWidget;

namespace app {

TDialogs& QtDialogs();
// Qt's dialogs become those in use unless others are installed; `parent` owns them while they
// are open.
void UseQtDialogs(QWidget* parent);

} // namespace app
