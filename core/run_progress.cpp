#include "core/run_progress.h"

#include <algorithm>
#include <vector>

#include "core/progress_line.h"
#include "core/size_text.h"

namespace core {

namespace {

// The speed is taken over the last few seconds: the start of a run, or a file that came
// quickly a minute ago, would otherwise hold it up or down for long.
constexpr uint32_t SpeedWindowMs = 5000;

} // namespace

void TRunProgress::Begin(uint32_t tick) {
    *this = {};
    FSamples.emplace_back(tick, 0);
}

void TRunProgress::Figures(TEntryId id, int64_t expected, int64_t received) {
    TInFlight& entry = FInFlight[id];
    if (entry.First < 0 || received < entry.First) entry.First = received;
    entry.Expected = expected;
    entry.Received = received;
}

void TRunProgress::Ended(TEntryId id, int64_t bytes) {
    const auto found = FInFlight.find(id);
    if (found != FInFlight.end()) {
        const TInFlight& entry = found->second;
        // The end may come before the last figures: the file's size tells what came.
        const int64_t last = std::max(entry.Received, bytes);
        FArrived += last - std::max<int64_t>(entry.First, 0);
        FInFlight.erase(found);
        if (bytes > 0) {
            FDoneSizes += bytes;
            ++FDoneFiles;
        }
    }
    FDoneBytes += bytes;
}

void TRunProgress::Left(TEntryId id) {
    const auto found = FInFlight.find(id);
    if (found == FInFlight.end()) return;
    // What it brought did come, even though it no longer counts towards a file.
    FArrived += found->second.Received - std::max<int64_t>(found->second.First, 0);
    FInFlight.erase(found);
}

void TRunProgress::Sample(uint32_t tick) {
    int64_t arrived = FArrived;
    for (const auto& [id, entry] : FInFlight) arrived += entry.Received - entry.First;
    FSamples.emplace_back(tick, arrived);
    // One sample older than the window stays, so the window is always spanned.
    while (FSamples.size() > 2 && tick - FSamples[1].first >= SpeedWindowMs) FSamples.pop_front();
}

TRunFigures TRunProgress::Figures(int finished, int entries) const {
    TRunFigures figures;
    figures.Finished = finished;
    figures.Entries = entries;
    figures.Bytes = figures.KnownBytes = FDoneBytes;
    double share = finished;
    int64_t leftInFlight = 0;
    int unknownInFlight = 0;
    for (const auto& [id, entry] : FInFlight) {
        figures.Bytes += entry.Received;
        if (entry.Expected > 0) {
            figures.KnownBytes += entry.Expected;
            share += static_cast<double>(std::min(entry.Received, entry.Expected)) /
                     static_cast<double>(entry.Expected);
            leftInFlight += std::max<int64_t>(entry.Expected - entry.Received, 0);
        } else {
            ++unknownInFlight;
        }
    }
    figures.KnownBytes = std::max(figures.KnownBytes, figures.Bytes);
    if (entries > 0) figures.Percent = std::clamp(static_cast<int>(share * 100 / entries), 0, 100);
    if (FSamples.size() >= 2) {
        const auto& [firstTick, firstBytes] = FSamples.front();
        const auto& [lastTick, lastBytes] = FSamples.back();
        const uint32_t elapsed = lastTick - firstTick;
        // Less than the time a speed takes to settle tells nothing yet.
        if (elapsed >= SettleMs && lastBytes > firstBytes)
            figures.BytesPerSecond =
                RoundHalfEven(static_cast<double>(lastBytes - firstBytes) * 1000.0 / elapsed);
    }
    // The entries not yet started, and those in flight without a length, are taken to be as
    // large as the files done so far; before any is done there is no telling.
    const int notStarted = std::max(entries - finished - static_cast<int>(FInFlight.size()), 0);
    const int guessed = notStarted + unknownInFlight;
    if (figures.BytesPerSecond > 0 && (guessed == 0 || FDoneFiles > 0)) {
        const int64_t left = leftInFlight + (guessed == 0 ? 0 : FDoneSizes / FDoneFiles * guessed);
        figures.SecondsLeft = static_cast<int32_t>(std::min<int64_t>(
            RoundHalfEven(static_cast<double>(left) / static_cast<double>(figures.BytesPerSecond)),
            INT32_MAX));
    }
    return figures;
}

std::string SpeedText(int64_t bytesPerSecond) {
    return SizeText(bytesPerSecond) + "/s";
}

std::string RunFiguresText(const TRunFigures& figures) {
    std::vector<std::string> parts;
    parts.push_back(std::to_string(figures.Finished) + " of " + std::to_string(figures.Entries) +
                    (figures.Entries == 1 ? " file" : " files"));
    if (figures.KnownBytes > 0)
        parts.push_back(SizeText(figures.Bytes) + " of " + SizeText(figures.KnownBytes));
    if (figures.BytesPerSecond > 0) parts.push_back(SpeedText(figures.BytesPerSecond));
    const std::string left = DurationText(figures.SecondsLeft);
    if (!left.empty()) parts.push_back(left + " left");
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

std::string TitleWithShare(const std::string& title, int percent) {
    return std::to_string(percent) + " % \xE2\x80\x94 " + title;
}

} // namespace core
