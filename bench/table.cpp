// A long queue in the window offscreen: the list becomes the visible queue, "&Download" is
// pressed, and the run goes to its end while a timer on the GUI thread measures how late it
// fires. What it shows is what a long queue costs the window: how long the press takes to let
// the first byte in, how much of the GUI thread's time the run takes, and how long the window
// stays deaf to the user at worst.
// Usage: [QB_BATCH_SLOTS=N] table_bench LIST_FILE DESTINATION_FOLDER
// Prints: entries=N failed=F click_ms=C first_byte_ms=B wall_s=W gui_cpu_share=G
//         process_cpu_s=P worst_stall_ms=S p99_stall_ms=Q
//   click_ms       the press of "&Download" itself, on the GUI thread
//   first_byte_ms  from the press to the first byte any transfer received
//   gui_cpu_share  the GUI thread's CPU time over the run's wall time
//   *_stall_ms     how much later than asked a 10 ms timer on the GUI thread fired
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "window_run.h"

namespace {

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

constexpr int TickMs = 10;

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIST_FILE DESTINATION_FOLDER\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const std::vector<std::string> urls = ReadAddressList(argv[1]);
    TForm1 form;
    PrepareWindowRun(form, argv[2], urls);
    // Shown, as a user has it: the table paints what changes.
    form.show();

    QElapsedTimer clock;
    qint64 firstByte = -1;
    struct TCount : core::TRunWatcher {
        std::function<void()> OnByte;
        int Failed = 0;
        int Finished = 0;
        void Progress(int, const core::TProgressLine& line) override {
            if (line.Position > 0) OnByte();
        }
        void EntryFinished(const core::TEntryOutcome& outcome, bool) override {
            ++Finished;
            if (outcome.Ok()) {
                OnByte();
                return;
            }
            ++Failed;
            std::fprintf(stderr, "%s: %s\n", outcome.URL.c_str(), outcome.Reason.c_str());
        }
    } count;
    count.OnByte = [&] {
        if (firstByte < 0) firstByte = clock.nsecsElapsed();
    };
    form.Session()->Watch(&count);

    std::vector<double> stalls;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(TickMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        stalls.push_back(std::max(0.0, sinceTick.nsecsElapsed() / 1e6 - TickMs));
        sinceTick.restart();
    });

    double cpuAtStart = 0;
    double processAtStart = 0;
    double clickMs = 0;
    form.Run().OnRunOver = [] { QCoreApplication::quit(); };
    QTimer::singleShot(0, [&] {
        cpuAtStart = ThreadCpuSeconds();
        processAtStart = ProcessCpuSeconds();
        clock.start();
        form.Queue().Button3->click();
        clickMs = clock.nsecsElapsed() / 1e6;
        sinceTick.start();
        ticker.start();
    });
    QApplication::exec();
    const double wall = clock.nsecsElapsed() / 1e9;
    const double gui = ThreadCpuSeconds() - cpuAtStart;
    const double process = ProcessCpuSeconds() - processAtStart;
    ticker.stop();
    form.Session()->Unwatch(&count);
    std::sort(stalls.begin(), stalls.end());
    const double worst = stalls.empty() ? 0 : stalls.back();
    const double p99 = stalls.empty() ? 0 : stalls[stalls.size() * 99 / 100];
    std::printf("entries=%d failed=%d click_ms=%.1f first_byte_ms=%.1f wall_s=%.3f "
                "gui_cpu_share=%.3f process_cpu_s=%.3f worst_stall_ms=%.1f p99_stall_ms=%.1f\n",
                count.Finished, count.Failed, clickMs, firstByte / 1e6, wall,
                wall > 0 ? gui / wall : 0, process, worst, p99);
    return count.Failed == 0 && count.Finished == static_cast<int>(urls.size()) ? 0 : 1;
}
