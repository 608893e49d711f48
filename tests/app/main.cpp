// The window tests need the application object; they run offscreen, and never with the
// user's own settings, queue or desktop session.
#include <QApplication>

#include <gtest/gtest.h>

#include "app/window/window_style.h"
#include "tests/support/user_folders.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // Each test gets folders of its own as well (WindowTest); these cover everything else.
    const qbtest::TUserFolders userFolders;
    QApplication application(argc, argv);
    app::InstallWindowStyle();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
