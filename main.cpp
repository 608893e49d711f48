#include <QApplication>

#include "app/form1.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // One style on every desktop, so the window looks as it was laid out.
    QApplication::setStyle(QStringLiteral("Fusion"));
    TForm1 form;
    form.show();
    return QApplication::exec();
}
