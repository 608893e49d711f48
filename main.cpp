#include <QApplication>

#include <cstring>

#include "app/form1.h"
#include "app/screenshots.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // One style on every desktop, so the window looks as it was laid out.
    QApplication::setStyle(QStringLiteral("Fusion"));
    TForm1 form;
    // "--screenshots FOLDER" saves a picture of every page and ends (scripts/screenshots).
    if (argc == 3 && std::strcmp(argv[1], "--screenshots") == 0) {
        return app::SaveScreenshots(form, argv[2]) == 0 ? 0 : 1;
    }
    form.show();
    return QApplication::exec();
}
