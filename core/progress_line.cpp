#include "core/progress_line.h"

#include "core/size_text.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace core {

namespace {

const char* const NoEstimate = "Remaining:";

// A piece that counts less than what came before, or a different announced length, belongs
// to another body than the one being measured.
bool NewBody(const TProgressMeasure& measure, int64_t expected, int64_t received) {
    return !measure.Started || received < measure.LastReceived || expected != measure.LastExpected;
}

void SetBar(TProgressLine& line, int64_t expected, int64_t received) {
    if (expected <= 0) {
        line.Maximum = 1;
        line.Position = 0;
        return;
    }
    // The bar has 32-bit figures, so both values are divided by the same power of two. For
    // 5,000,000,000 bytes the scale becomes 4 and Maximum 1,250,000,000; half received gives
    // 625,000,000.
    int64_t scale = 1;
    while (expected / scale > INT32_MAX) scale *= 2;
    line.Maximum = static_cast<int32_t>(expected / scale);
    // Capped at expected, so the position cannot pass Maximum when more arrives than was
    // announced.
    line.Position = static_cast<int32_t>(std::min(received, expected) / scale);
}

std::string RemainingText(int64_t expected, int64_t received, double bytesPerSecond) {
    // Also keeps a zero speed out of the division below.
    if (bytesPerSecond <= 0.0 || received >= expected) return NoEstimate;
    const int64_t seconds =
        RoundHalfEven(static_cast<double>(expected - received) / bytesPerSecond);
    // Capped before the cast, as a very slow transfer can give more seconds than 32 bits hold.
    // With 3,000,000 bytes left at 40,000 a second the result is 75, shown as "1 minute 15
    // seconds"; less than half a second rounds to 0 and leaves the bare label.
    const std::string duration =
        DurationText(static_cast<int32_t>(std::min<int64_t>(seconds, INT32_MAX)));
    return duration.empty() ? std::string(NoEstimate) : "Remaining: " + duration;
}

} // namespace

std::string DurationText(int32_t seconds) {
    if (seconds <= 0) return "";
    const auto counted = [](int32_t count, const char* unit) {
        return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
    };
    if (seconds < 60) return counted(seconds, "second");
    // Minutes are the largest unit: 3600 gives "60 minutes 0 seconds".
    return counted(seconds / 60, "minute") + " " + counted(seconds % 60, "second");
}

std::string ReceivedText(int64_t bytes) {
    return SizeText(bytes) + " received";
}

std::string ConnectionsText(int connections) {
    return connections > 1 ? " (" + std::to_string(connections) + " connections)" : "";
}

std::string FilesText(int files, int64_t bytes) {
    return std::to_string(files) + (files == 1 ? " file, " : " files, ") + SizeText(bytes);
}

int64_t RoundHalfEven(double value) {
    // Values near or beyond the int64_t range, infinities and NaN give 0, because casting them
    // would be undefined.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return 0;
    // nearbyint follows the current rounding mode, which is round-to-nearest-even unless
    // someone changed it; say so explicitly rather than rely on it.
    const int previous = std::fegetround();
    std::fesetround(FE_TONEAREST);
    // Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    const double rounded = std::nearbyint(value);
    std::fesetround(previous);
    return static_cast<int64_t>(rounded);
}

TProgressLine ProgressOnPacket(TProgressMeasure& measure, int64_t bytesExpected,
                               int64_t bytesReceived, uint32_t tickNow) {
    TProgressLine line;
    SetBar(line, bytesExpected, bytesReceived);
    // Must come before the Last fields are overwritten, since NewBody compares against the
    // previous packet.
    if (NewBody(measure, bytesExpected, bytesReceived)) {
        measure.Started = true;
        measure.StartTick = tickNow;
        measure.StartReceived = bytesReceived;
    }
    measure.LastExpected = bytesExpected;
    measure.LastReceived = bytesReceived;

    const bool lengthKnown = bytesExpected > 0;
    line.Remaining = lengthKnown ? NoEstimate : ReceivedText(bytesReceived);
    // Unsigned subtraction keeps the elapsed time right across a wrap of the tick count.
    const uint32_t elapsedMs = tickNow - measure.StartTick;
    // Until SettleMs has passed, Speed keeps its default and Remaining the text set above.
    if (elapsedMs < SettleMs) return line;
    // Bytes present at the start are left out, so a resumed part does not inflate the speed.
    // Starting at 1,000,000 and reaching 1,204,800 after 2000 ms gives 102,400 bytes a second,
    // shown as "100 Kb/s".
    const double bytesPerSecond =
        static_cast<double>(bytesReceived - measure.StartReceived) * 1000.0 / elapsedMs;
    line.Speed = std::to_string(RoundHalfEven(bytesPerSecond / 1024.0)) + " Kb/s";
    if (lengthKnown) line.Remaining = RemainingText(bytesExpected, bytesReceived, bytesPerSecond);
    return line;
}

} // namespace core
