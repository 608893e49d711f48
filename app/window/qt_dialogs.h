// Qt's own message boxes, file and folder dialogs, and the shell's "open": what the person at
// the screen answers.
#pragma once

#include <QMessageBox>

#include <memory>

#include "app/gui_thread/dialogs.h"

class QWidget;

namespace app {

TDialogs& QtDialogs();
// Qt's dialogs become those in use unless others are installed; `parent` owns them while they
// are open.
void UseQtDialogs(QWidget* parent);

// The message box as it is shown, not yet run: its buttons "&Yes", "&No", "Cancel" or "OK",
// Enter on the safe answer's, Esc on Cancel's (No's where it has none).
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, TMsgKind kind,
                                            const std::string& caption, const std::string& text,
                                            TMsgButtons buttons, TMsgResult safe);

} // namespace app
