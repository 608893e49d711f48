/*
 * Runs a show callback at a limited pace: one clock measures the time since the last showing, and
 * one timer holds back whatever comes too early.
 */
#include "app/window/throttle.h"

#include <utility>

namespace app {

TThrottle::TThrottle(int intervalMs, std::function<void()> show)
    : FIntervalMs(intervalMs), FShow(std::move(show)) {
    FLater.setSingleShot(true);
    FLater.callOnTimeout([this] {
        Shown();
        FShow();
    });
}

void TThrottle::Soon() {
    if (FLater.isActive()) return;
    // Before the first showing the clock is invalid, so the whole interval counts as passed.
    const qint64 since = FLast.isValid() ? FLast.elapsed() : FIntervalMs;
    if (since >= FIntervalMs) {
        // Restarted before the callback, so a Soon from within it waits instead of recursing.
        Shown();
        FShow();
        return;
    }
    // With an interval of 100 ms and 30 gone, this waits 70.
    FLater.start(static_cast<int>(FIntervalMs - since));
}

void TThrottle::Shown() {
    FLast.start();
    FLater.stop();
}

} // namespace app
