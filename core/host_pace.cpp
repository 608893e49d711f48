#include "core/host_pace.h"

#include <algorithm>
#include <chrono>

#include "core/run_settings.h"

namespace core {

namespace {

// "2", "1.5": a gap as the user reads it, to a tenth of a second.
std::string SecondsText(int ms) {
    const int tenths = (ms + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        text += '.';
        text += static_cast<char>('0' + tenths % 10);
    }
    return text;
}

bool AsksToWait(int status) {
    return status == 429 || status == 503;
}

} // namespace

std::optional<int> ParseWaitSeconds(const std::string& text) {
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digitsOnly = [](const std::string& digits) {
        return digits.find_first_not_of("0123456789") == std::string::npos;
    };
    if (whole.empty() || whole.size() > 4 || !digitsOnly(whole) || fraction.size() > 3 ||
        !digitsOnly(fraction) || (point != std::string::npos && fraction.empty()))
        return std::nullopt;
    const int ms = std::stoi(whole) * 1000 + std::stoi((fraction + "000").substr(0, 3));
    if (ms > MostWaitSeconds * 1000) return std::nullopt;
    return ms;
}

std::string WaitSecondsText(int ms) {
    if (ms <= 0) return "";
    std::string text = std::to_string(ms / 1000);
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? text : text + "." + fraction;
}

THostPace::THostPace(TClock clock, TDraw draw)
    : FClock(std::move(clock)), FDraw(std::move(draw)), FGenerator(std::random_device{}()) {}

THostPace::TTime THostPace::Now() const {
    // At the clock's own resolution: a start in the middle of a millisecond counts from there.
    return FClock ? FClock() : std::chrono::steady_clock::now();
}

void THostPace::SetWait(int waitMs, bool random) {
    std::lock_guard lock(FLock);
    FWaitMs = std::max(waitMs, 0);
    FRandom = random;
}

int THostPace::BaseGapMs(const THost& host) const {
    return std::max(FWaitMs, host.SlowedGapMs);
}

bool THostPace::TryStart(const std::string& host, int& waitMs) {
    waitMs = 0;
    if (host.empty()) return true;
    std::lock_guard lock(FLock);
    const TTime now = Now();
    THost& pace = FHosts[host];
    if (pace.Started && now < pace.NextStart) {
        // Rounded up, so that a caller who waits this long finds the gap passed.
        waitMs = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(pace.NextStart - now).count());
        return false;
    }
    int gap = BaseGapMs(pace);
    if (FRandom && gap > 0) {
        const double draw =
            FDraw ? FDraw() : std::uniform_real_distribution<double>(0, 1)(FGenerator);
        gap = static_cast<int>(gap * (0.5 + std::clamp(draw, 0.0, 1.0)));
    }
    pace.Started = true;
    pace.LastStart = now;
    pace.NextStart = now + std::chrono::milliseconds(gap);
    return true;
}

bool THostPace::Paced(const std::string& host) const {
    if (host.empty()) return false;
    std::lock_guard lock(FLock);
    const auto found = FHosts.find(host);
    return FWaitMs > 0 || (found != FHosts.end() && found->second.SlowedGapMs > 0);
}

std::string THostPace::Answered(const std::string& host, int status) {
    // A failure without an answer (no connection, silence) says nothing of how busy it is.
    if (host.empty() || status == 0) return "";
    std::lock_guard lock(FLock);
    THost& pace = FHosts[host];
    if (!AsksToWait(status)) {
        pace.BusyInARow = 0;
        return "";
    }
    if (++pace.BusyInARow < BusyAnswersBeforeSlowing) return "";
    pace.BusyInARow = 0;
    const int slowed = std::clamp(2 * BaseGapMs(pace), SlowedGapLeastMs, SlowedGapMostMs);
    // Slowed as far as it goes already: nothing changes, and nothing new is told.
    if (slowed <= BaseGapMs(pace)) return "";
    pace.SlowedGapMs = slowed;
    // The request that comes next keeps to the new gap, whatever the last one drew.
    if (pace.Started)
        pace.NextStart =
            std::max(pace.NextStart, pace.LastStart + std::chrono::milliseconds(slowed));
    return "Slowing down requests to " + host + ": " + std::to_string(BusyAnswersBeforeSlowing) +
           " answers in a row were 429 or 503; one " + (FRandom ? "about " : "") + "every " +
           SecondsText(slowed) + " s from now on";
}

void THostPace::NewRun() {
    std::lock_guard lock(FLock);
    for (auto& [name, pace] : FHosts) {
        if (pace.SlowedGapMs > 0 && pace.Started)
            pace.NextStart =
                std::min(pace.NextStart, pace.LastStart + std::chrono::milliseconds(FWaitMs));
        pace.SlowedGapMs = 0;
        pace.BusyInARow = 0;
    }
}

} // namespace core
