#include "core/run_session.h"

#include <algorithm>
#include <utility>

#include "core/client_transfer.h"
#include "core/target_path.h"
#include "http/file_download.h"
#include "http/url_request.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace core {

namespace {

// Each slot's thread makes its own client, whose header file and page file carry the slot's
// number: "Temp1.txt" for the first.
TRunSession::TTransferFactory ClientTransfers(std::shared_ptr<TSharedConnectionSettings> shared) {
    std::shared_ptr<const TSharedConnectionSettings> settings = std::move(shared);
    return [settings](int slot) -> std::unique_ptr<TTransfer> {
        const std::string number = std::to_string(slot + 1);
        return std::make_unique<TClientTransfer>("Temp" + number + ".htm", "Temp" + number + ".txt",
                                                 settings);
    };
}

} // namespace

std::optional<std::string> PageBaseAddress(const TPageScanOptions& options,
                                           const TPageFetch& fetch) {
    return fetch.RedirectedFrom.empty() ? options.BaseAddress : BaseAddressOf(fetch.RedirectedFrom);
}

std::string WorkingFolder() {
    return platform::GetCurrentDir();
}

TRunSession::TRunSession(TRunSettings settings, TPost post, TTransferFactory factory)
    : FSettings(std::move(settings)), FConnection(std::make_shared<TSharedConnectionSettings>()) {
    if (!factory) factory = ClientTransfers(FConnection);
    FScheduler =
        std::make_unique<TDownloadScheduler>(std::move(factory), std::move(post), FSettings.Slots);
    ConnectScheduler();
    ApplySettings(FSettings);
}

TRunSession::~TRunSession() {
    FAlive.reset();
    Close();
}

template <class Call> void TRunSession::Tell(Call&& call) {
    const std::weak_ptr<bool> alive = FAlive;
    const std::vector<TRunWatcher*> watchers = FWatchers;
    for (TRunWatcher* watcher : watchers) {
        if (alive.expired()) return;
        // One that stopped watching meanwhile hears nothing more.
        if (std::find(FWatchers.begin(), FWatchers.end(), watcher) == FWatchers.end()) continue;
        call(*watcher);
    }
}

void TRunSession::Watch(TRunWatcher* watcher) {
    FWatchers.push_back(watcher);
}

void TRunSession::Unwatch(TRunWatcher* watcher) {
    FWatchers.erase(std::remove(FWatchers.begin(), FWatchers.end(), watcher), FWatchers.end());
}

void TRunSession::ConnectScheduler() {
    TDownloadScheduler& scheduler = *FScheduler;
    // The download's own rule, so that a name it refuses is never counted as there.
    scheduler.SetNameRule([programFiles = ProgramFiles()](const std::string& target) {
        return RefusedName(target, programFiles);
    });
    scheduler.OnSlotReady = [this](int slot, TTransfer& transfer) {
        Tell([&](TRunWatcher& watcher) { watcher.SlotReady(slot, transfer); });
    };
    scheduler.OnQueued = [this](TEntryId id, const std::string& url) {
        Tell([&](TRunWatcher& watcher) { watcher.Queued(id, url); });
    };
    scheduler.OnTaken = [this](TEntryId id) {
        Tell([&](TRunWatcher& watcher) { watcher.Taken(id); });
    };
    scheduler.OnQueueCleared = [this] {
        Tell([](TRunWatcher& watcher) { watcher.QueueCleared(); });
    };
    scheduler.OnRefreshQueue = [this](const std::vector<TRunEntry>& queue) {
        Tell([&](TRunWatcher& watcher) { watcher.QueueRefreshed(queue); });
    };
    scheduler.OnProgress = [this](int slot, const TProgressLine& line) {
        Tell([&](TRunWatcher& watcher) { watcher.Progress(slot, line); });
    };
    scheduler.OnEntryProgress = [this](TEntryId id, int64_t expected, int64_t received) {
        Tell([&](TRunWatcher& watcher) { watcher.EntryProgress(id, expected, received); });
    };
    scheduler.OnSlotReset = [this](int slot) {
        Tell([&](TRunWatcher& watcher) { watcher.SlotReset(slot); });
    };
    scheduler.OnSlotStarted = [this](int slot, TEntryId id, const std::string& url) {
        Tell([&](TRunWatcher& watcher) { watcher.SlotStarted(slot, id, url); });
    };
    scheduler.OnEntryFinished = [this](const TEntryOutcome& outcome) { EntryFinished(outcome); };
    scheduler.OnDispatchingEnded = [this] {
        Tell([](TRunWatcher& watcher) { watcher.DispatchingEnded(); });
    };
    scheduler.OnRunOver = [this] { RunOver(); };
}

TConnectionSettings TRunSession::ConnectionSettings() const {
    TConnectionSettings settings;
    settings.CaFile = FSettings.CaFile;
    settings.Proxy = FSettings.Proxy;
    settings.TimeOutSeconds = FSettings.TimeOutSeconds;
    settings.RateLimit = FSettings.RateLimit;
    settings.FrontEnd = FSettings.FrontEnd;
    settings.Http2 = FSettings.Http2;
    settings.StreamsPerConnection =
        std::clamp(FSettings.StreamsPerConnection, 1, MostStreamsPerConnection);
    settings.Download.OnlyIfNewer = FSettings.Newer;
    settings.Download.ServerNames = FSettings.ServerNames;
    settings.Download.SkipExisting = FSettings.SkipExisting;
    if (!FSettings.ChecksumsFile.empty()) settings.Download.Checksums = FChecksums;
    settings.Download.ProgramFiles = ProgramFiles();
    return settings;
}

void TRunSession::ApplySettings(const TRunSettings& settings) {
    FSettings = settings;
    FSettings.Slots = std::clamp(FSettings.Slots, 1, MaxSlotCount);
    TDownloadScheduler& scheduler = *FScheduler;
    scheduler.SetDestinationFolder(
        FSettings.DestinationFolder.empty() ? WorkingFolder() : FSettings.DestinationFolder);
    // A file that is there is asked about when newer copies are fetched, skipped or not.
    scheduler.SetSkipExisting(FSettings.SkipExisting && !FSettings.Newer);
    scheduler.SetAutoRefresh(FSettings.AutoRefresh);
    scheduler.SetRetries(FSettings.Retries);
    scheduler.SetPerHost(FSettings.PerHost, &ServerOf);
    // A run keeps the slots it began with.
    if (!FRunGoing) scheduler.SetSlotCount(FSettings.Slots);
    FConnection->Set(ConnectionSettings());
}

std::string TRunSession::Prepare() {
    try {
        FChecksums =
            FSettings.ChecksumsFile.empty() ? nullptr : ReadChecksumList(FSettings.ChecksumsFile);
    } catch (const platform::Exception& error) {
        FChecksums = nullptr;
        return error.message();
    }
    FConnection->Set(ConnectionSettings());
    return "";
}

void TRunSession::Start(std::vector<TRunEntry> entries) {
    ApplySettings(FSettings);
    FRunGoing = true;
    FTally = {};
    FTally.Entries = static_cast<int>(entries.size());
    FQueued = 0;
    for (const TRunEntry& entry : entries) Enqueue(entry);
    FScheduler->StartRun();
    // The first tick comes now: the first entries start at once, and an empty queue ends the
    // run here.
    Tick();
}

void TRunSession::Enqueue(const TRunEntry& entry) {
    if (!entry.Refusal.empty()) {
        TEntryOutcome refused;
        refused.Id = entry.Id;
        refused.URL = entry.URL;
        refused.State = TEntryState::Failed;
        refused.Kind = TFailureKind::BadAddress;
        refused.Reason = entry.Refusal;
        EntryFinished(refused);
        return;
    }
    if (FScheduler->Enqueue(entry.Id, entry.URL)) ++FQueued;
}

void TRunSession::Join(std::vector<TRunEntry> entries) {
    if (!FRunGoing || FTally.AbortPressed) return;
    FTally.Entries += static_cast<int>(entries.size());
    for (const TRunEntry& entry : entries) Enqueue(entry);
}

bool TRunSession::Withdraw(TEntryId id) {
    if (!FRunGoing || !FScheduler->Withdraw(id)) return false;
    --FTally.Entries;
    --FQueued;
    return true;
}

bool TRunSession::Pause(TEntryId id) {
    if (!FRunGoing || FTally.AbortPressed) return false;
    // An entry that waited is told at once, from inside Stop.
    FPausing.insert(id);
    if (FScheduler->Stop(id)) return true;
    FPausing.erase(id);
    return false;
}

void TRunSession::Tick() {
    if (FScheduler->Pending() == 0) {
        FScheduler->EndDispatching();
    } else {
        FScheduler->Dispatch();
    }
}

void TRunSession::Abort() {
    // The whole account follows once the stopped transfers have told how they ended.
    if (FRunGoing) FTally.AbortPressed = true;
    FScheduler->Abort();
    // Nothing is left to dispatch: the run ends as soon as its transfers have.
    FScheduler->EndDispatching();
}

void TRunSession::Close() {
    if (FScheduler) FScheduler->Close();
}

bool TRunSession::RunIsOver() const {
    return FScheduler->RunIsOver();
}

std::vector<TRunEntry> TRunSession::WorkQueue() const {
    return FScheduler->Queue();
}

size_t TRunSession::Pending() const {
    return FScheduler->Pending();
}

int TRunSession::SlotCount() const {
    return FScheduler->SlotCount();
}

bool TRunSession::SlotBusy(int slot) const {
    return FScheduler->SlotBusy(slot);
}

TEntryId TRunSession::SlotEntry(int slot) const {
    return FScheduler->SlotEntry(slot);
}

bool TRunSession::TransfersIdle() const {
    for (int slot = 0; slot < MaxSlotCount; ++slot)
        if (FScheduler->SlotBusy(slot)) return false;
    return true;
}

void TRunSession::EntryFinished(const TEntryOutcome& outcome) {
    // A paused entry leaves the run: the next try of it is a run's entry again. One whose
    // transfer ended before the stop reached it ended as it did.
    if (FPausing.erase(outcome.Id) > 0 && outcome.State == TEntryState::Aborted) {
        const bool kept = platform::FileExists(PartialPath(outcome.TargetPath));
        if (FRunGoing) {
            --FTally.Entries;
            --FQueued;
        }
        Tell([&](TRunWatcher& watcher) { watcher.EntryPaused(outcome, kept); });
        return;
    }
    // Only the user's abort stops an entry. Before this run was aborted, a stopped entry is a
    // straggler of the run aborted before it, and its end says nothing about this run.
    if (outcome.State == TEntryState::Aborted && !FTally.AbortPressed) return;
    const bool partialKept = outcome.State == TEntryState::Aborted &&
                             platform::FileExists(PartialPath(outcome.TargetPath));
    if (FRunGoing) FTally.Add(outcome, partialKept);
    Tell([&](TRunWatcher& watcher) { watcher.EntryFinished(outcome, partialKept); });
}

void TRunSession::RunOver() {
    FRunGoing = false;
    Tell([](TRunWatcher& watcher) { watcher.RunOver(); });
}

bool TRunSession::FetchPage(const std::string& url, const std::string& file,
                            std::function<void(const TPageFetch&)> done) {
    auto fetch = std::make_shared<TPageFetch>();
    return FScheduler->RunOnSlot(
        0, url,
        [fetch, url, file](TTransfer& transfer, const TTransfer::TProgress& progress) {
            auto& client = static_cast<TClientTransfer&>(transfer);
            bool completed = false;
            try {
                completed = client.Get(url, file, progress);
                const TEntryOutcome& outcome = client.Client()->LastOutcome;
                fetch->Ok = completed && outcome.Ok();
                const std::string& redirected = client.Client()->RedirectedURL();
                if (fetch->Ok && !redirected.empty())
                    fetch->RedirectedFrom = DocumentAddress(url, redirected);
                if (!outcome.Reason.empty()) fetch->Failure = outcome.Reason;
            } catch (const std::exception& error) {
                fetch->Failure = client.FailureReason(error);
            }
            return completed;
        },
        [fetch, done = std::move(done)] {
            if (done) done(*fetch);
        });
}

} // namespace core
