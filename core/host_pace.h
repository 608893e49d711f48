// How politely a run treats each server: the least time between the starts of two requests to
// one server (the same for every slot, since a server sees them all), each gap drawn anew
// between half and one and a half times that when asked for, and a server that keeps answering
// that it is busy slowed down for the rest of the run.
//
// It is shared by the scheduler's owner, which starts an entry only when its server's gap has
// passed, and the slots' threads, which keep to it for the next try of an entry they hold; every
// call takes its own lock and returns at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>

namespace core {

// Answers in a row that ask the client to wait (429 Too Many Requests, 503 Service Unavailable)
// after which a server's requests are spread further apart.
constexpr int BusyAnswersBeforeSlowing = 3;
// A slowed server's gap is twice what it was, at least a second and never more than a minute:
// the longest the program waits before another try as well.
constexpr int SlowedGapLeastMs = 1000;
constexpr int SlowedGapMostMs = 60000;

// A wait as the user writes it: seconds, with up to three decimals ("2", "0.5", "1.25"), from
// 0 to MostWaitSeconds; in milliseconds, nullopt for anything else.
std::optional<int> ParseWaitSeconds(const std::string& text);
// Milliseconds as such seconds: "2", "1.25"; "" for none.
std::string WaitSecondsText(int ms);

class THostPace {
public:
    using TTime = std::chrono::steady_clock::time_point;
    using TClock = std::function<TTime()>;
    // A number from 0 up to 1, for the random gaps.
    using TDraw = std::function<double()>;

    // Without them: the steady clock and a generator seeded by the system.
    explicit THostPace(TClock clock = {}, TDraw draw = {});

    // The least time between the starts of two requests to one server (0 for none), and
    // whether each gap is drawn between 0.5 and 1.5 times it.
    void SetWait(int waitMs, bool random);

    // A request to `host` may start now: it counts as started, and the next one waits for the
    // gap drawn here. Otherwise false, and `waitMs` tells how long until one may. A request
    // whose server cannot be told (an empty host) is never held.
    bool TryStart(const std::string& host, int& waitMs);
    // Whether requests to the host are held apart at all: there is a wait, or it was slowed.
    bool Paced(const std::string& host) const;

    // The status of the server's answer to a request to `host` (0 when there was none). Returns
    // the line that tells the user when this answer slowed the server down; "" otherwise.
    std::string Answered(const std::string& host, int status);

    // A run begins: the servers slowed in the last one are forgiven. When each was asked last
    // stays, so that a run started right after another keeps to the gap as well.
    void NewRun();

private:
    struct THost {
        TTime NextStart; // from when the next request may start
        TTime LastStart;
        bool Started = false;
        int SlowedGapMs = 0; // 0 until the server is slowed down
        int BusyInARow = 0;
    };
    int BaseGapMs(const THost& host) const;
    TTime Now() const;

    mutable std::mutex FLock;
    TClock FClock;
    TDraw FDraw;
    std::mt19937 FGenerator;
    int FWaitMs = 0;
    bool FRandom = false;
    std::unordered_map<std::string, THost> FHosts;
};

} // namespace core
