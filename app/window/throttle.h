// Showing what changes quickly, such as the progress lines of a run of small files, at the pace
// a user can read it rather than once for every change.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace app {

class TThrottle {
public:
    TThrottle(int intervalMs, std::function<void()> show);
    // Shows at once when the last showing is at least the interval old; otherwise once the
    // interval is over, with what is newest then.
    void Soon();
    // Whatever was waiting has just been shown by other means: nothing waits any more, and the
    // interval starts anew.
    void Shown();

private:
    const int FIntervalMs;
    const std::function<void()> FShow;
    QElapsedTimer FLast; // since the last showing
    QTimer FLater;       // single shot: the showing that waits
};

} // namespace app
