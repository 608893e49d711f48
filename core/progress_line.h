// The arithmetic behind a transfer slot's progress line, kept apart from the widgets so
// that it can be checked with plain numbers.
#pragma once

#include <cstdint>
#include <string>

namespace core {

// "59 seconds", "1 minute 0 seconds", "62 minutes 1 second"; empty for 0 and below.
std::string DurationText(int32_t seconds);

// "512 bytes received", "1.2 MiB received": what a transfer without a length has brought.
std::string ReceivedText(int64_t bytes);

// "1 file, 512 bytes", "3 files, 1.2 MiB": what a slot has fetched, for the line it leaves once
// its transfers have ended, however short they were.
std::string FilesText(int files, int64_t bytes);

// No speed and no remaining time are shown before a body has run this long: the first pieces
// arrive in a burst, and a rate taken over a few milliseconds is wildly off.
constexpr uint32_t SettleMs = 500;

// A slot's measurement of the body it receives now. Each body is measured on its own: a new
// transfer, a retry or a redirect's next answer start afresh, so an earlier body's start
// never slows the figures of a later one.
struct TProgressMeasure {
    bool Started = false;
    uint32_t StartTick = 0;    // when the body's first piece arrived
    int64_t StartReceived = 0; // the bytes that piece brought, which took no measured time
    int64_t LastExpected = 0;
    int64_t LastReceived = 0;

    // A new transfer begins: its first piece starts the measurement.
    void Restart() { Started = false; }
};

struct TProgressLine {
    int32_t Maximum = 0; // never 0, which a bar takes for "busy" and animates without end
    int32_t Position = 0;
    std::string Speed;     // "<n> Kb/s"; empty until the body has run SettleMs
    std::string Remaining; // "Remaining: <duration>", "Remaining:" without an estimate, or
                           // the bytes received when the answer announced no length
    // While a slot's connection carries several entries at once: the entry the line tells of
    // (the one it has been on longest; 0 for the slot's one entry), and how many more the
    // slot fetches beside it.
    uint64_t Entry = 0;
    int More = 0;
    // The connections the slot's entry comes over, where one file comes over several.
    int Connections = 0;
};

// " (4 connections)" beside the speed of a file that comes over several; empty otherwise.
std::string ConnectionsText(int connections);

// One received piece at the wrapping millisecond tick `tickNow`. The bar's range is 32-bit:
// past 2 GiB both values are scaled down by the same factor. A body longer than announced
// shows a full bar; one without a length an empty bar at rest.
TProgressLine ProgressOnPacket(TProgressMeasure& measure, int64_t bytesExpected,
                               int64_t bytesReceived, uint32_t tickNow);

// Nearest whole number with halves to the even neighbour; 0 for values that are not finite
// or do not fit 64 bits, which only a broken counter could produce.
int64_t RoundHalfEven(double value);

} // namespace core
