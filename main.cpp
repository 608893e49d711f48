#include <QApplication>
#include <QDeadlineTimer>
#include <QIcon>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/command_line/batch_run.h"
#include "app/command_line/command_line.h"
#include "app/window/form1.h"
#include "app/window/screenshots.h"
#include "app/window/settings_store.h"
#include "app/window/window_style.h"
#include "core/download_scheduler.h"

namespace {

// How long a closed window waits for its stopped transfers: an abort ends one in milliseconds;
// the bound only keeps a stuck one from holding the program open.
constexpr int WorkersEndMs = 3000;

QStringList Arguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Without a window, Qt's remarks about the environment (no runtime folder, no session) are
// noise in the output of a script; the program's own messages and Qt's errors stay.
void QuietQtWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg) return;
    const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
    if (type == QtFatalMsg) std::abort();
}

int PrintThen(FILE* stream, const std::string& text, int status) {
    app::Print(stream, text);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("quillbatch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QB_VERSION));
    // The command line is read before the application object exists: help, the version and
    // a bad option need no display, and the platform can only be chosen before that object.
    const app::TParsedCommandLine parsed = app::ParseCommandLine(Arguments(argc, argv));
    switch (parsed.Outcome) {
    case app::TParsedCommandLine::TOutcome::Help:
        return PrintThen(stdout, parsed.Text, 0);
    case app::TParsedCommandLine::TOutcome::Version:
        return PrintThen(stdout, parsed.Text, 0);
    case app::TParsedCommandLine::TOutcome::Error:
        return PrintThen(stderr, app::UsageErrorText(parsed.Text), app::UsageErrorStatus);
    case app::TParsedCommandLine::TOutcome::Run:
        break;
    }
    const bool headless = app::RunsHeadless(parsed.Options);
    // Without a window nobody could press a button or close it: only a run that ends by
    // itself makes sense.
    if (headless && !parsed.Options.Quit && !parsed.Options.Screenshots) {
        return PrintThen(stderr,
                         app::UsageErrorText("without a window (--headless, or no display) give "
                                             "--download and --quit"),
                         app::UsageErrorStatus);
    }
    if (headless) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(QuietQtWarnings);
    }

    QApplication application(argc, argv);
    // One style on every desktop, so the window looks as it was laid out.
    app::InstallWindowStyle();
    // Decoding the icon is a good part of the start-up, and without a window nothing shows it.
    if (!headless) QApplication::setWindowIcon(QIcon(QStringLiteral(":/quillbatch.png")));
    // Lets the desktop match the window with the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("quillbatch"));
    TForm1 form;
    // "--screenshots FOLDER" saves a picture of every page and ends (scripts/screenshots).
    if (parsed.Options.Screenshots) {
        return app::SaveScreenshots(form, *parsed.Options.Screenshots) == 0 ? 0 : 1;
    }
    // A window of its own remembers; one that the command line fills starts from what was
    // saved and writes nothing; a run without a window neither reads nor writes, so a script
    // gets the same run whatever a person did in the window.
    std::optional<app::TWindowMemory> memory;
    if (!headless) {
        memory.emplace(form, argc > 1 ? app::TWindowMemory::TMode::SettingsOnly
                                      : app::TWindowMemory::TMode::Remember);
        memory->Restore();
    }
    app::TBatchRun run(form, parsed.Options, !headless && !parsed.Options.Quit);
    if (!headless) form.show();
    run.Start();
    const int status = run.ExitStatus(QApplication::exec());
    // Before the transfers are stopped: a closed window keeps the marks it showed.
    if (memory) memory->Save();
    // Transfers still running when the window closed are stopped; their .part files stay for
    // the next run. They are given a moment to end, as each removes its header file then.
    form.CloseTransferSlots();
    QDeadlineTimer deadline(WorkersEndMs);
    while (core::LiveWorkers() > 0 && !deadline.hasExpired()) {
        // No signal or input is taken now: the window and its scheduler are closing.
        QCoreApplication::processEvents(
            QEventLoop::ExcludeSocketNotifiers | QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(5);
    }
    // One that has not ended by then ends with the program: returning would tear down the
    // process's statics under it.
    if (core::LiveWorkers() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
