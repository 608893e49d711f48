// The run as a whole, as its entries' figures and ends come in: how many files and bytes are
// done of what is known so far, the speed of all transfers together, the time left and the
// share done, for the line below the queue and the window's title.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/download_scheduler.h"

namespace core {

struct TRunFigures {
    int Finished = 0; // entries of the run that came to an end, one way or the other
    int Entries = 0;  // all the run's entries
    // Bytes of the files done and of those in flight, and what is known of the whole: the
    // sizes of the files done and of those in flight whose server told it.
    int64_t Bytes = 0;
    int64_t KnownBytes = 0;
    int64_t BytesPerSecond = 0; // 0 until it can be told
    int32_t SecondsLeft = -1;   // -1 without an estimate
    // The run's share done, 0 to 100: each entry counts as one, an entry in flight by the
    // share of its file that has come. Sizes are known only once a file is asked for, so a
    // share of bytes would jump about all through a run of many files.
    int Percent = 0;
};

class TRunProgress {
public:
    // A run begins at `tick` (milliseconds, wrapping).
    void Begin(uint32_t tick);
    // An entry in flight has `received` of `expected` bytes (0: no length announced); a
    // resumed file counts what was there already.
    void Figures(TEntryId id, int64_t expected, int64_t received);
    // The entry came to an end; `bytes` is its file's size when it is done, 0 otherwise.
    void Ended(TEntryId id, int64_t bytes);
    // The entry left the run before its end (paused): what it received no longer counts.
    void Left(TEntryId id);
    // The measurement of the speed, once per tick of the front end.
    void Sample(uint32_t tick);
    // `finished` of `entries` have ended, as the run's tally says.
    TRunFigures Figures(int finished, int entries) const;

private:
    struct TInFlight {
        int64_t Expected = 0;
        int64_t Received = 0;
        int64_t First = -1; // the first figure: what was there before this run
    };
    std::unordered_map<TEntryId, TInFlight> FInFlight;
    int64_t FDoneBytes = 0; // the sizes of the files done
    int64_t FDoneSizes = 0; // of the files done whose size counts for the estimate
    int FDoneFiles = 0;     // that many
    int64_t FArrived = 0;   // bytes that came in this run, of the entries that have ended
    // (tick, bytes that had come in this run by then), the last few seconds of them.
    std::deque<std::pair<uint32_t, int64_t>> FSamples;
};

// "3 of 30 files, 4.2 MiB of 9.0 MiB, 1.2 MiB/s, 5 seconds left", leaving out what is not
// known yet.
std::string RunFiguresText(const TRunFigures& figures);

// "42 % — Quillbatch" during a run, the title alone otherwise.
std::string TitleWithShare(const std::string& title, int percent);

// "512 bytes/s", "1.2 MiB/s".
std::string SpeedText(int64_t bytesPerSecond);

} // namespace core
