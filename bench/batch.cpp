// The window offscreen downloads a list of addresses the way a user would: the list becomes
// the visible queue, "&Download" is pressed, and the program ends when the run is over.
// Usage: [QB_BATCH_SLOTS=N] [QB_BATCH_HTTP1=1] batch_bench LIST_FILE DESTINATION_FOLDER
// Prints: files=N failed=F wall_s=W active_s=A peak_rss_mib=M
//   wall_s   from the press of "&Download" to the end of the run (ticks and waits included)
//   active_s from the first received byte to the last byte of the last file
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

#include "window_run.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIST_FILE DESTINATION_FOLDER\n", argv[0]);
        return 2;
    }
    // QB_BATCH_SHOW=1 shows the window on the display (for looking at it under Xvfb).
    const bool show = qEnvironmentVariableIsSet("QB_BATCH_SHOW");
    if (!show) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const std::vector<std::string> urls = ReadAddressList(argv[1]);

    TForm1 form;
    PrepareWindowRun(form, argv[2], urls);
    app::TConfigurationPage& configuration = form.Configuration();
    // QB_BATCH_HTTP1=1 keeps to HTTP/1.1, as turning HTTP/2 off does.
    if (qEnvironmentVariableIsSet("QB_BATCH_HTTP1")) {
        core::TRunSettings settings = configuration.RunSettings();
        settings.Http2 = false;
        configuration.ShowRunSettings(settings);
    }
    if (show) form.show();

    QElapsedTimer clock;
    qint64 firstByte = -1, lastByte = -1;
    app::TStatusArea& status = form.Status();
    for (QProgressBar* bar : {status.ProgressBar1, status.ProgressBar2}) {
        QObject::connect(bar, &QProgressBar::valueChanged, [&, bar](int value) {
            if (value > 0 && firstByte < 0) firstByte = clock.nsecsElapsed();
            if (value > 0 && value == bar->maximum()) lastByte = clock.nsecsElapsed();
        });
    }
    // Every end the session tells, as the window hears it.
    struct TCount : core::TRunWatcher {
        int Failed = 0;
        int Finished = 0;
        void EntryFinished(const core::TEntryOutcome& outcome, bool) override {
            ++Finished;
            if (outcome.Ok()) return;
            ++Failed;
            std::fprintf(stderr, "%s: %s\n", outcome.URL.c_str(), outcome.Reason.c_str());
        }
    } count;
    form.Session()->Watch(&count);
    form.Run().OnRunOver = [] { QCoreApplication::quit(); };
    QTimer::singleShot(0, [&] {
        clock.start();
        form.Queue().Button3->click();
    });
    QApplication::exec();
    const double wall = clock.nsecsElapsed() / 1e9;
    const double active = firstByte >= 0 && lastByte > firstByte ? (lastByte - firstByte) / 1e9 : 0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    form.Session()->Unwatch(&count);
    std::printf("files=%d failed=%d wall_s=%.3f active_s=%.3f peak_rss_mib=%.1f\n", count.Finished,
                count.Failed, wall, active, usage.ru_maxrss / 1024.0);
    return count.Failed == 0 && count.Finished == static_cast<int>(urls.size()) ? 0 : 1;
}
