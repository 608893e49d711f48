// The window: started by the program whenever there is a display to show it on, with the same
// arguments.
#include <QApplication>
#include <QIcon>

#include <optional>
#include <string>

#include "app/command_line/batch_run.h"
#include "app/command_line/command_line.h"
#include "app/command_line/headless_run.h"
#include "app/window/form1.h"
#include "app/window/screenshots.h"
#include "app/window/settings_store.h"
#include "app/window/window_front.h"
#include "app/window/window_style.h"

namespace {

QStringList Arguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("quillbatch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QB_VERSION));
    const app::TParsedCommandLine parsed = app::ParseCommandLine(Arguments(argc, argv));
    if (parsed.Outcome != app::TParsedCommandLine::TOutcome::Run) {
        // The program has answered these before it started the window; here only by hand.
        app::Print(parsed.Outcome == app::TParsedCommandLine::TOutcome::Error ? stderr : stdout,
                   parsed.Outcome == app::TParsedCommandLine::TOutcome::Error
                       ? app::UsageErrorText(parsed.Text)
                       : parsed.Text);
        return parsed.Outcome == app::TParsedCommandLine::TOutcome::Error ? app::UsageErrorStatus
                                                                          : 0;
    }
    QApplication application(argc, argv);
    // One style on every desktop, so the window looks as it was laid out.
    app::InstallWindowStyle();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quillbatch.png")));
    // Lets the desktop match the window with the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("quillbatch"));
    TForm1 form;
    // "--screenshots FOLDER" saves a picture of every page and ends (scripts/screenshots).
    if (parsed.Options.Screenshots) {
        return app::SaveScreenshots(form, *parsed.Options.Screenshots) == 0 ? 0 : 1;
    }
    // A window of its own remembers; one that the command line fills starts from what was
    // saved and writes nothing.
    app::TWindowMemory memory(form, argc > 1 ? app::TWindowMemory::TMode::SettingsOnly
                                             : app::TWindowMemory::TMode::Remember);
    memory.Restore();
    app::TWindowFront front(form);
    app::TBatchRun run(front, parsed.Options, !parsed.Options.Quit);
    form.show();
    run.Start();
    const int status = run.ExitStatus(QApplication::exec());
    // Before the transfers are stopped: a closed window keeps the marks it showed.
    memory.Save();
    // Transfers still running when the window closed are stopped; their .part files stay for
    // the next run.
    form.CloseTransferSlots();
    return app::AfterTransfers(status);
}
