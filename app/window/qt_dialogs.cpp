#include "app/window/qt_dialogs.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include "app/gui_thread/qt_text.h"

namespace app {

namespace {

QPointer<QWidget> dialogParent;

class TQtDialogs : public TDialogs {
public:
    TMsgResult MessageBox(TMsgKind kind, const std::string& caption, const std::string& text,
                          TMsgButtons buttons, TMsgResult safe) override {
        const std::unique_ptr<QMessageBox> box =
            MakeMessageBox(dialogParent, kind, caption, text, buttons, safe);
        box->exec();
        if (buttons == TMsgButtons::Ok) return TMsgResult::Ok;
        QAbstractButton* clicked = box->clickedButton();
        const QString answer = clicked ? clicked->text() : QString();
        if (answer == QStringLiteral("&Yes")) return TMsgResult::Yes;
        if (answer == QStringLiteral("&No") ||
            (buttons == TMsgButtons::YesNo && clicked == nullptr))
            return TMsgResult::No;
        return TMsgResult::Cancel;
    }

    std::optional<std::string> OpenFileName() override {
        const QString name =
            QFileDialog::getOpenFileName(dialogParent, QString(), QString(), QString(), nullptr,
                                         QFileDialog::DontUseNativeDialog);
        if (name.isEmpty()) return std::nullopt;
        return S(name);
    }

    std::optional<std::string> SaveFileName() override {
        const QString name =
            QFileDialog::getSaveFileName(dialogParent, QString(), QString(), QString(), nullptr,
                                         QFileDialog::DontUseNativeDialog);
        if (name.isEmpty()) return std::nullopt;
        return S(name);
    }

    std::optional<std::string> SelectFolder(const std::string& title,
                                            const std::string& folder) override {
        const QString chosen = QFileDialog::getExistingDirectory(
            dialogParent, Q(title), Q(folder),
            QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        if (chosen.isEmpty()) return std::nullopt;
        return S(chosen);
    }

    bool ShellOpen(const std::string& address) override {
        return QDesktopServices::openUrl(QUrl(Q(address), QUrl::TolerantMode));
    }

    std::optional<TLoginAnswer> AskLogin(const std::string& server) override {
        QDialog dialog(dialogParent);
        dialog.setObjectName(QStringLiteral("LoginDialog"));
        dialog.setWindowTitle(QStringLiteral("Login"));
        auto* layout = new QFormLayout(&dialog);
        auto* text = new QLabel(Q(LoginQuestionText(server)), &dialog);
        text->setWordWrap(true);
        layout->addRow(text);
        auto* user = new QLineEdit(&dialog);
        user->setObjectName(QStringLiteral("LoginUser"));
        auto* password = new QLineEdit(&dialog);
        password->setObjectName(QStringLiteral("LoginPassword"));
        password->setEchoMode(QLineEdit::Password);
        layout->addRow(QStringLiteral("&User name"), user);
        layout->addRow(QStringLiteral("&Password"), password);
        auto* buttons =
            new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        layout->addRow(buttons);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        if (dialog.exec() != QDialog::Accepted || user->text().isEmpty()) return std::nullopt;
        return TLoginAnswer{S(user->text()), S(password->text())};
    }
};

} // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, TMsgKind kind,
                                            const std::string& caption, const std::string& text,
                                            TMsgButtons buttons, TMsgResult safe) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(kind == TMsgKind::Error         ? QMessageBox::Critical
                 : kind == TMsgKind::Information ? QMessageBox::Information
                                                 : QMessageBox::Question);
    box->setWindowTitle(Q(caption));
    // Line breaks are CR LF in the program's texts; the box wants them as LF alone.
    box->setText(Q(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    if (buttons == TMsgButtons::Ok) {
        QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box->setDefaultButton(ok);
        box->setEscapeButton(ok);
        return box;
    }
    QPushButton* yes = box->addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = box->addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    QPushButton* cancel = buttons == TMsgButtons::YesNoCancel
                              ? box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole)
                              : nullptr;
    box->setDefaultButton(safe == TMsgResult::Yes                ? yes
                          : safe == TMsgResult::Cancel && cancel ? cancel
                                                                 : no);
    box->setEscapeButton(cancel ? cancel : no);
    return box;
}

TDialogs& QtDialogs() {
    static TQtDialogs qtDialogs;
    return qtDialogs;
}

void UseQtDialogs(QWidget* parent) {
    dialogParent = parent;
    SetDefaultDialogs(&QtDialogs());
}

} // namespace app
