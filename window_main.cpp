// The window: started by the program whenever there is a display to show it on, with the same
// arguments.
#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <exception>
#include <optional>
#include <string>

#include "app/command_line/batch_run.h"
#include "app/command_line/command_line.h"
#include "app/command_line/headless_run.h"
#include "app/command_line/window_request.h"
#include "app/instance/instance_service.h"
#include "app/instance/running_window.h"
#include "app/instance/session_bus.h"
#include "app/window/form1.h"
#include "app/window/screenshots.h"
#include "app/window/session_window.h"
#include "app/window/settings_store.h"
#include "app/window/window_front.h"
#include "app/window/window_style.h"

namespace {

QStringList Arguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Hands the request to the window of the session when one is open, and returns the exit
// status; nullopt when this start is to be that window. Holding the name is the one test of
// whether a window is open that two starts at the same moment cannot both pass.
std::optional<int> HandOver(app::TInstanceService& instance, const app::TWindowRequest& request) {
    // A window that is closing gives the name up while the call waits: the next round takes
    // the name, or finds the window that took it meanwhile.
    for (int round = 0; round < 3; ++round) {
        if (instance.Claim() != app::TInstanceService::TClaim::Taken) return std::nullopt;
        app::TRunningWindow window(app::SessionBus());
        const std::string refusal = app::ApplyRequest(request, window);
        if (window.Gone()) continue;
        if (refusal.empty()) return 0;
        app::Print(stderr, "quillbatch: " + refusal + "\n");
        return window.Unreachable() ? 1 : app::UsageErrorStatus;
    }
    app::Print(stderr, "quillbatch: the open window cannot be reached\n");
    return 1;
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
    QGuiApplication::setDesktopFileName(app::InstanceName);
    // A start that only adds to the queue goes to the window of the session: the one open
    // already, or this one, which then becomes it.
    const bool joins = parsed.Options.JoinsSessionWindow();
    app::TInstanceService instance;
    app::TWindowRequest request;
    if (joins) {
        try {
            request = app::WindowRequest(parsed.Options);
        } catch (const std::exception& error) {
            app::Print(stderr, app::UsageErrorText(error.what()));
            return app::UsageErrorStatus;
        }
        if (const std::optional<int> status = HandOver(instance, request)) return *status;
    }
    TForm1 form;
    // "--screenshots FOLDER" saves a picture of every page and ends (scripts/screenshots).
    if (parsed.Options.Screenshots) {
        return app::SaveScreenshots(form, *parsed.Options.Screenshots) == 0 ? 0 : 1;
    }
    // The window of the session remembers; one that the command line fills, or that was asked
    // for with --new-instance, starts from what was saved and writes nothing.
    app::TWindowMemory memory(form, joins ? app::TWindowMemory::TMode::Remember
                                          : app::TWindowMemory::TMode::SettingsOnly);
    memory.Restore();
    if (memory.Remembers()) form.WatchClipboard();
    app::TWindowFront front(form);
    app::TSessionWindow session(form);
    app::TBatchRun run(front, joins ? app::TCommandLine{} : parsed.Options, !parsed.Options.Quit);
    form.show();
    run.Start();
    if (joins) {
        instance.Answer(session);
        // What this start brought goes in as it would have gone into a window open already.
        QTimer::singleShot(0, &form, [&] {
            const std::string refusal = app::ApplyRequest(request, session);
            if (!refusal.empty()) app::Print(stderr, "quillbatch: " + refusal + "\n");
        });
    }
    const int status = run.ExitStatus(QApplication::exec());
    // Before the transfers are stopped: a closed window keeps the marks it showed. The name
    // goes last, so that a start in the meantime cannot become a window that finds the
    // files still held.
    memory.Save();
    memory.LetGo();
    instance.Release();
    // Transfers still running when the window closed are stopped; their .part files stay for
    // the next run.
    form.CloseTransferSlots();
    return app::AfterTransfers(status);
}
