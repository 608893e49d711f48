// The destination folder as the user types it: a folder that is not there is marked at once,
// and Download offers to create it rather than failing every transfer.
#include <QDir>
#include <QFileInfo>

#include "app/gui_thread/dialogs.h"
#include "app/window/form1.h"

void TForm1::DestinationFolderChange(QObject*) {
    const QString folder = DestinationFolder->text();
    const bool missing = !QFileInfo(folder).isDir();
    app::MarkField(DestinationFolder, missing);
    if (missing) {
        Status().ShowNote(FFolderNote, "Destination folder not found: " + app::S(folder), true);
    } else {
        Status().TakeBackNote(FFolderNote);
    }
}

bool TForm1::DestinationFolderReady() {
    const QString folder = DestinationFolder->text();
    if (QFileInfo(folder).isDir()) return true;
    ShowPage(3);
    DestinationFolder->setFocus();
    if (folder.trimmed().isEmpty() ||
        app::Dialogs().MessageBox(app::TMsgKind::Confirmation, app::ConfirmCaption,
                                  "The destination folder " + app::S(folder) +
                                      " does not exist.\r\n\r\nCreate it?",
                                  app::TMsgButtons::YesNo) != app::TMsgResult::Yes) {
        return false;
    }
    if (!QDir().mkpath(folder)) {
        app::ShowError("Cannot create the folder " + app::S(folder));
        return false;
    }
    DestinationFolderChange(DestinationFolder);
    return true;
}

void TForm1::DownloadClick(QObject* Sender) {
    if (DestinationFolderReady()) Button3Click(Sender);
}
