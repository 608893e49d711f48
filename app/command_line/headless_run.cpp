#include "app/command_line/headless_run.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/command_line/batch_front.h"
#include "app/command_line/batch_run.h"
#include "app/gui_thread/gui_bridge.h"

namespace app {

namespace {

// The queue the options build is the run's own: each entry is held once, by the session once
// the run begins.
class THeadlessFront : public TBatchFront {
public:
    THeadlessFront() : FSession(core::TRunSettings{}, &RunOnGuiThread) {}

    core::TRunSession& Session() override { return FSession; }
    // A script gets the same run whatever a person did in the window.
    core::TRunSettings BaseSettings() const override { return {}; }
    core::TScanOptions BaseScanOptions() const override { return core::PageScannerDefaults; }
    void TakeSettings(const core::TRunSettings& settings) override {
        FSession.ApplySettings(settings);
    }
    void Append(std::vector<std::string> addresses, const std::string& referer = "") override {
        FEntries.reserve(FEntries.size() + addresses.size());
        for (std::string& address : addresses)
            FEntries.push_back({core::NewEntryId(), std::move(address), "", referer});
    }
    bool StartRun() override {
        const std::string problem = FSession.Prepare();
        if (!problem.empty()) {
            ShowError(problem);
            return false;
        }
        FSession.Start(std::exchange(FEntries, {}));
        return true;
    }

private:
    core::TRunSession FSession;
    std::vector<core::TRunEntry> FEntries;
};

// Qt's remarks about the environment (no runtime folder, no session) are noise in the output
// of a script; the program's own messages and Qt's errors stay.
void QuietQtWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg) return;
    const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
    if (type == QtFatalMsg) std::abort();
}

// How long a closed session waits for its stopped transfers: an abort ends one in milliseconds;
// the bound only keeps a stuck one from holding the program open.
constexpr int WorkersEndMs = 3000;

} // namespace

int AfterTransfers(int status) {
    if (core::WaitForWorkers(WorkersEndMs)) return status;
    // One that has not ended by then ends with the program: returning would tear down the
    // process's statics under it.
    std::fflush(nullptr);
    std::_Exit(status);
}

int RunHeadless(int argc, char** argv, const TCommandLine& options) {
    qInstallMessageHandler(QuietQtWarnings);
    QCoreApplication application(argc, argv);
    InstallGuiBridge();
    THeadlessFront front;
    TBatchRun run(front, options, false);
    run.Start();
    const int status = run.ExitStatus(QCoreApplication::exec());
    // Transfers still running are stopped; their .part files stay for the next run.
    front.Session().Close();
    return AfterTransfers(status);
}

} // namespace app
