// The arithmetic behind a transfer slot's progress line, kept apart from the widgets so
// that it can be checked with plain numbers.
#pragma once

#include <cstdint>
#include <string>

namespace core {

// "59 seconds", "1 minutes 0 seconds", "62 minutes 5 seconds"; empty for 0 and below.
std::string DurationText(int32_t seconds);

// A slot's measurement. It belongs to the slot, not to one transfer: a transfer announcing
// the same size as the slot's previous one keeps measuring from the earlier start.
struct TProgressMeasure {
    double LastExpected = 0.0;
    uint32_t StartTick = 0;
};

struct TProgressLine {
    int32_t Maximum = 0;
    int32_t Position = 0;
    std::string Speed;     // "<n> Kb/s"
    std::string Remaining; // "Remaining: <duration>"
};

// One received piece. `tickBefore` is read when deciding whether a new measurement starts,
// `tickNow` just before the elapsed time is taken; both are the wrapping millisecond tick.
// The bar's range is 32-bit: past 2 GiB both values are scaled down by the same factor.
TProgressLine ProgressOnPacket(TProgressMeasure& measure, int64_t bytesExpected,
                               int64_t bytesReceived, uint32_t tickBefore, uint32_t tickNow);

// Nearest whole number with halves to the even neighbour; 0 for values that are not finite
// or do not fit 64 bits, which only a broken counter could produce.
int64_t RoundHalfEven(double value);

} // namespace core
