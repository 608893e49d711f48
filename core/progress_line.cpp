#include "core/progress_line.h"

#include <cfenv>
#include <cmath>
#include <cstdint>

namespace core {

std::string DurationText(int32_t seconds) {
    if (seconds <= 0) return "";
    if (seconds < 60) return std::to_string(seconds) + " seconds";
    return std::to_string(seconds / 60) + " minutes " + std::to_string(seconds % 60) + " seconds";
}

int64_t RoundHalfEven(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return 0;
    // nearbyint follows the current rounding mode, which is round-to-nearest-even unless
    // someone changed it; say so explicitly rather than rely on it.
    const int previous = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(previous);
    return static_cast<int64_t>(rounded);
}

TProgressLine ProgressOnPacket(TProgressMeasure& measure, int64_t bytesExpected,
                               int64_t bytesReceived, uint32_t tickBefore, uint32_t tickNow) {
    TProgressLine line;
    int64_t scale = 1;
    while (bytesExpected / scale > INT32_MAX || bytesReceived / scale > INT32_MAX) scale *= 2;
    line.Maximum = static_cast<int32_t>(bytesExpected / scale);
    line.Position = static_cast<int32_t>(bytesReceived / scale);

    if (static_cast<double>(bytesExpected) != measure.LastExpected) {
        measure.LastExpected = static_cast<double>(bytesExpected);
        measure.StartTick = tickBefore;
    }
    const double received = static_cast<double>(bytesReceived);
    // Unsigned subtraction keeps the elapsed time right across a wrap of the tick count.
    const uint32_t elapsedMs = tickNow - measure.StartTick;
    double seconds = elapsedMs / 1000.0;
    if (seconds == 0.0) seconds = 1.0;
    const double kbps = (received / seconds) / 1024.0;
    line.Speed = std::to_string(RoundHalfEven(kbps)) + " Kb/s";

    const int64_t remaining64 = RoundHalfEven(((measure.LastExpected - received) / 1024.0) / kbps);
    const auto remaining = static_cast<int32_t>(static_cast<uint32_t>(remaining64));
    line.Remaining = "Remaining: " + DurationText(remaining);
    return line;
}

} // namespace core
