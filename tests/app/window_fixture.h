// The real main window offscreen, in a working directory of its own, with every message box
// and dialog answered from a script.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QThread>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gui_thread/dialogs.h"
#include "app/gui_thread/gui_bridge.h"
#include "app/window/form1.h"
#include "core/download_scheduler.h"
#include "tests/support/user_folders.h"

class TScriptedDialogs : public app::TDialogs {
public:
    struct TShown {
        app::TMsgKind Kind;
        std::string Caption;
        std::string Text;
        app::TMsgButtons Buttons;
        app::TMsgResult Safe; // what Enter answers
    };

    // Answers in order; a box without a scripted answer is closed (Cancel, or No / OK where
    // the box has no Cancel button) and still recorded, or with `EnterAnswers` answered as
    // Enter answers it.
    std::deque<app::TMsgResult> Answers;
    bool EnterAnswers = false;
    // Whether the shell finds something that opens what it is handed.
    bool ShellOpens = true;
    std::vector<TShown> Shown;
    std::deque<std::optional<std::string>> FileNames; // for the open and the save dialog
    std::deque<std::optional<std::string>> Folders;
    std::vector<std::string> FolderStarts;
    std::vector<std::string> Opened; // addresses handed to the shell
    // The login dialog: the servers it was shown for, and the answers in order (none left:
    // cancelled).
    std::vector<std::string> LoginsAsked;
    std::deque<std::optional<app::TLoginAnswer>> Logins;

    app::TMsgResult MessageBox(app::TMsgKind kind, const std::string& caption,
                               const std::string& text, app::TMsgButtons buttons,
                               app::TMsgResult safe) override {
        Shown.push_back({kind, caption, text, buttons, safe});
        if (!Answers.empty()) {
            const app::TMsgResult answer = Answers.front();
            Answers.pop_front();
            return answer;
        }
        if (EnterAnswers) return safe;
        return buttons == app::TMsgButtons::Ok      ? app::TMsgResult::Ok
               : buttons == app::TMsgButtons::YesNo ? app::TMsgResult::No
                                                    : app::TMsgResult::Cancel;
    }
    std::optional<std::string> OpenFileName() override { return NextFileName(); }
    std::optional<std::string> SaveFileName() override { return NextFileName(); }
    std::optional<std::string> SelectFolder(const std::string&,
                                            const std::string& folder) override {
        FolderStarts.push_back(folder);
        if (Folders.empty()) return std::nullopt;
        auto answer = Folders.front();
        Folders.pop_front();
        return answer;
    }
    bool ShellOpen(const std::string& address) override {
        Opened.push_back(address);
        return ShellOpens;
    }
    std::optional<app::TLoginAnswer> AskLogin(const std::string& server) override {
        LoginsAsked.push_back(server);
        if (Logins.empty()) return std::nullopt;
        auto answer = Logins.front();
        Logins.pop_front();
        return answer;
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const TShown& shown : Shown) texts.push_back(shown.Text);
        return texts;
    }

private:
    std::optional<std::string> NextFileName() {
        if (FileNames.empty()) return std::nullopt;
        auto answer = FileNames.front();
        FileNames.pop_front();
        return answer;
    }
};

// Key and mouse input delivered the way the window system would, through the application.
inline void KeyClick(QWidget* widget, Qt::Key key, const QString& text = QString()) {
    QString typed = text;
    if (typed.isEmpty() && (key == Qt::Key_Return || key == Qt::Key_Enter))
        typed = QStringLiteral("\r");
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, typed);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, typed);
    QApplication::sendEvent(widget, &release);
}

inline void KeyClicks(QWidget* widget, const QString& text) {
    for (QChar c : text) KeyClick(widget, static_cast<Qt::Key>(c.toUpper().unicode()), QString(c));
}

inline void MouseClick(QWidget* widget, QPoint at = QPoint()) {
    if (at.isNull()) at = widget->rect().center();
    const QPointF global = widget->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Counts the clicks of a button.
struct TClickCount {
    explicit TClickCount(QPushButton* button) {
        QObject::connect(button, &QPushButton::clicked, button, [this] { ++Count; });
    }
    int Count = 0;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserFolders = std::make_unique<qbtest::TUserFolders>();
        FOldDir = std::filesystem::current_path();
        char pattern[] = "/tmp/qb_app_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        std::filesystem::current_path(Dir);
        app::SetDialogs(&Dialogs);
        Form = std::make_unique<TForm1>();
        Form->show();
    }

    void TearDown() override {
        Form.reset();
        // The closed window's slots end their threads on their own; none may outlive the test.
        QElapsedTimer waited;
        waited.start();
        while (core::LiveWorkers() > 0 && waited.elapsed() < 60000) {
            QApplication::processEvents();
            QThread::msleep(1);
        }
        EXPECT_EQ(core::LiveWorkers(), 0);
        app::SetDialogs(nullptr);
        std::filesystem::current_path(FOldDir);
        std::filesystem::remove_all(Dir);
        UserFolders.reset();
    }

    static std::vector<std::string> Items(const app::TListBox* list) { return list->Items(); }
    static std::vector<std::string> Items(const app::TQueueTable* queue) { return queue->Items(); }

    // The first two slots' clients, which their threads make just after the window.
    bool WaitForClients() {
        QElapsedTimer waited;
        waited.start();
        while (!(Form->Run().HttpClient1 && Form->Run().HttpClient2) && waited.elapsed() < 60000) {
            QApplication::processEvents();
            QThread::msleep(1);
        }
        return Form->Run().HttpClient1 && Form->Run().HttpClient2;
    }

    // Every test starts as a first start: no settings and no queue kept from another test.
    std::unique_ptr<qbtest::TUserFolders> UserFolders;
    TScriptedDialogs Dialogs;
    std::filesystem::path Dir;
    std::unique_ptr<TForm1> Form;

private:
    std::filesystem::path FOldDir;
};
