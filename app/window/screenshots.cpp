#include "app/window/screenshots.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>

#include "app/window/form1.h"

namespace app {

namespace {

void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

bool Save(TForm1& form, const QString& folder, const QString& name) {
    Settle();
    return form.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

} // namespace

int SaveScreenshots(TForm1& form, const std::string& folder) {
    const QString target = Q(folder);
    QDir().mkpath(target);
    form.show();
    Settle();
    // A sample queue built the way a user would: the preview appears as the file name is
    // typed again, and Build moves the sequence into the queue.
    form.ShowPage(2);
    form.Edit2->setText(QStringLiteral("imag"));
    form.Edit2->setText(QStringLiteral("image"));
    form.Button1->click();
    form.Edit2->setText(QStringLiteral("photo"));
    form.NumEdit2->setText(QStringLiteral("25"));

    int failed = 0;
    const struct {
        int page;
        bool advanced;
        const char* name;
    } shots[] = {
        {0, false, "page-0-download-queue"},       {1, false, "page-1-page-scanner"},
        {1, true, "page-1-page-scanner-advanced"}, {2, false, "page-2-sequential-files"},
        {3, false, "page-3-configuration"},
    };
    for (const auto& shot : shots) {
        form.SimpleModecb->setChecked(shot.advanced);
        form.ShowPage(shot.page);
        if (!Save(form, target, QString::fromLatin1(shot.name))) ++failed;
    }
    form.SimpleModecb->setChecked(false);
    return failed;
}

} // namespace app
