// The information and link controls of the Configuration page.
#include <QEvent>
#include <QFont>
#include <QMouseEvent>
#include <QPalette>

#include "app/gui_thread/dialogs.h"
#include "app/gui_thread/gui_bridge.h"
#include "app/window/form1.h"

const std::string TForm1::AuthorName = "Robin Quill";
const std::string TForm1::AuthorEmail = "rq@qb.example";
const std::string TForm1::Homepage = "http://qb.example";

std::string TForm1::UpdateAddress() {
    return Homepage + "/files/quillbatch.zip";
}

// One line per paragraph: the message box wraps them to its own width, where line breaks
// written into the text would leave single words standing alone.
std::string LicenseText() {
    return "Quillbatch is free software.\n"
           "\n"
           "You may use it for free and give away unchanged copies of it, as long as you charge "
           "nothing for them. Selling it, or putting it on a medium that is sold, needs the "
           "author's written permission.\n"
           "\n"
           "Quillbatch comes with no warranty of any kind. You use it at your own risk: the "
           "author is not liable for any damage or loss that its use may cause.";
}

std::string VersionHistoryText() {
    return "1.0: first release, queues from numbered file names and from scanned pages\n"
           "1.1: queue files can be saved and loaded\n"
           "1.2: two downloads at a time, with speed and remaining time\n"
           "1.3: several pages scanned in one go; exclusion filter\n"
           "1.4: existing files are skipped; the queue can refresh itself";
}

namespace {

void SetLinkStyle(QObject* sender, bool hovered) {
    auto* label = qobject_cast<QWidget*>(sender);
    if (!label) return;
    QFont font = label->font();
    font.setUnderline(hovered);
    label->setFont(font);
    // The palette's link colour under the pointer, its own text colour otherwise: a fixed blue
    // and black would vanish on a dark palette.
    if (hovered) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
        label->setPalette(palette);
    } else {
        label->setPalette(QPalette());
    }
}

std::string MemoText(const QPlainTextEdit* memo) {
    // The memo's lines joined by the platform's line breaks.
    return app::S(memo->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
}

} // namespace

void TForm1::Label14MouseEnter(QObject* Sender) {
    SetLinkStyle(Sender, true);
}

void TForm1::Label14MouseLeave(QObject* Sender) {
    SetLinkStyle(Sender, false);
}

void TForm1::Label9Click(QObject*) {
    app::Dialogs().ShellOpen("mailto:" + AuthorEmail + "?subject=About " + app::S(windowTitle()));
}

void TForm1::Label15Click(QObject*) {
    app::Dialogs().ShellOpen(Homepage);
}

void TForm1::Button12Click(QObject*) {
    app::ShowInformation(MemoText(VersionHistory));
}

void TForm1::Button13Click(QObject*) {
    app::ShowInformation(MemoText(LicenseInfo));
}

void TForm1::Button14Click(QObject*) {
    app::ShowInformation("- resume needs a server that honours byte ranges; from any other, an "
                         "interrupted file starts over.\r\n"
                         "- the page download of the Page Scanner is never resumed: it is fetched "
                         "whole every time.");
}

void TForm1::Button15Click(QObject*) {
    if (ListBox3->count() > 0) {
        app::Dialogs().ShellOpen(UpdateAddress());
        return;
    }
    ListBox3->AddItem(UpdateAddress());
    ShowPage(0);
}

// The author's mail link and the homepage link react to the mouse as links do.
void TForm1::LinkLabelEvent(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter:
        app::RunGuarded([&] { Label14MouseEnter(watched); });
        break;
    case QEvent::Leave:
        app::RunGuarded([&] { Label14MouseLeave(watched); });
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            app::RunGuarded([&] {
                if (watched == Label14) {
                    Label9Click(watched);
                } else {
                    Label15Click(watched);
                }
            });
        }
        break;
    default:
        break;
    }
}

void TForm1::Button8Click(QObject*) {
    DestinationFolder->setFocus();
    const std::optional<std::string> folder =
        app::Dialogs().SelectFolder("Select a folder", app::S(DestinationFolder->text()));
    if (folder) DestinationFolder->setText(app::Q(*folder));
}
