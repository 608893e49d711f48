// Copies a text to the clipboard the way another program on the desktop does, and holds it
// until a later copy takes the clipboard over (or it is stopped).
// Usage: qb_clipboard_owner [--secret] TEXT
// With --secret the text comes marked as a password manager marks what it copies. "owned" on
// standard output tells that the clipboard is this program's.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool secret = arguments.size() == 3 && arguments[1] == QStringLiteral("--secret");
    if (arguments.size() != (secret ? 3 : 2)) return 2;
    auto* data = new QMimeData;
    data->setText(arguments.last());
    if (secret) data->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(data);
    if (!clipboard->ownsClipboard()) return 1;
    std::printf("owned\n");
    std::fflush(stdout);
    QObject::connect(clipboard, &QClipboard::dataChanged, &application, [clipboard] {
        if (!clipboard->ownsClipboard()) QCoreApplication::quit();
    });
    return QGuiApplication::exec();
}
