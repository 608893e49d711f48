// Scans the page file "Temp1.htm" of the working directory with the real window's handler
// ("&Re-Scan last page using new options"), offscreen, and prints how long the scan and the
// filling of the found-files list took, until the window has painted the result.
#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

#include "app/gui_thread/dialogs.h"
#include "app/window/form1.h"

namespace {

// The benchmark must never wait for a person: every box is answered at once and counted.
class TSilentDialogs : public app::TDialogs {
public:
    int Shown = 0;
    app::TMsgResult MessageBox(app::TMsgKind, const std::string&, const std::string& text,
                               app::TMsgButtons, app::TMsgResult) override {
        ++Shown;
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return app::TMsgResult::Cancel;
    }
    std::optional<std::string> OpenFileName() override { return std::nullopt; }
    std::optional<std::string> SaveFileName() override { return std::nullopt; }
    std::optional<std::string> SelectFolder(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    bool ShellOpen(const std::string&) override { return false; }
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    TSilentDialogs dialogs;
    app::SetDialogs(&dialogs);
    TForm1 form;
    form.show();
    form.ShowPage(1);
    QApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    form.Scanner().Button9->click();
    form.repaint();
    QApplication::processEvents();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    std::printf("names=%d seconds=%.4f\n", form.Scanner().ListBox2->count(), seconds);
    app::SetDialogs(nullptr);
    return dialogs.Shown == 0 ? 0 : 1;
}
