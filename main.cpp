// The program: reads its command line, runs a batch without a window where there is none to
// show (or none is wanted), and otherwise hands its arguments to the window program. A run
// without a window never loads the libraries of the window, its fonts or its screen.
#include <QCoreApplication>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "app/command_line/command_line.h"
#include "app/command_line/headless_run.h"

namespace {

QStringList Arguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

int PrintThen(FILE* stream, const std::string& text, int status) {
    app::Print(stream, text);
    return status;
}

// The window program lies beside this one in the build, and in the folder of the program's
// helpers once installed.
std::string WindowProgram() {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "";
    const std::string path(self, static_cast<size_t>(length));
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    for (const std::string& candidate :
         {folder + "quillbatch-window", folder + QB_WINDOW_FROM_PROGRAM}) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("quillbatch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QB_VERSION));
    // The command line is read before the application object exists: help, the version and a
    // bad option need no event loop.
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
    if (app::RunsHeadless(parsed.Options) && !parsed.Options.Screenshots) {
        // Without a window nobody could press a button or close it: only a run that ends by
        // itself makes sense.
        if (!parsed.Options.Quit) {
            return PrintThen(stderr,
                             app::UsageErrorText("without a window (--headless, or no display) "
                                                 "give --download and --quit"),
                             app::UsageErrorStatus);
        }
        return app::RunHeadless(argc, argv, parsed.Options);
    }
    const std::string window = WindowProgram();
    if (!window.empty()) ::execv(window.c_str(), argv);
    return PrintThen(
        stderr,
        "quillbatch: cannot start the window" +
            (window.empty() ? std::string() : " " + window + ": " + std::strerror(errno)) + "\n",
        1);
}
