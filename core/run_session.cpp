#include "core/run_session.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "core/client_transfer.h"
#include "core/target_path.h"
#include "http/file_download.h"
#include "http/netscape_cookies.h"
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
    : FSettings(std::move(settings)), FPost(post),
      FConnection(std::make_shared<TSharedConnectionSettings>()) {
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
        const std::vector<TRunEntry> entries = WithReferers(queue);
        Tell([&](TRunWatcher& watcher) { watcher.QueueRefreshed(entries); });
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
    scheduler.OnNotice = [this](const std::string& text) {
        Tell([&](TRunWatcher& watcher) { watcher.Notice(text); });
    };
    scheduler.OnNote = [this](const std::string& text) {
        Tell([&](TRunWatcher& watcher) { watcher.ServerSlowed(text); });
    };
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
    settings.ConnectionsPerFile =
        std::clamp(FSettings.ConnectionsPerFile, 1, MostConnectionsPerFile);
    settings.MinSplitSize = std::clamp(FSettings.MinSplitSize, LeastMinSplitSize, MostMinSplitSize);
    settings.Download.OnlyIfNewer = FSettings.Newer;
    settings.Download.ServerNames = FSettings.ServerNames;
    settings.Download.SkipExisting = FSettings.SkipExisting;
    if (!FSettings.ChecksumsFile.empty()) settings.Download.Checksums = FChecksums;
    settings.Download.ProgramFiles = ProgramFiles();
    settings.Referer = FSettings.Referer;
    settings.UserAgent = FSettings.UserAgent;
    settings.Headers = FSettings.Headers;
    settings.Sites = FSettings.Sites;
    settings.Referers = FReferers;
    if (!FSettings.NetrcFile.empty()) settings.Netrc = FNetrc;
    settings.Logins = FLogins;
    settings.Cookies = FCookies;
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
    scheduler.SetWait(FSettings.WaitMs, FSettings.RandomWait);
    // A run keeps the slots it began with.
    if (!FRunGoing) scheduler.SetSlotCount(FSettings.Slots);
    FConnection->Set(ConnectionSettings());
}

std::string TRunSession::Prepare(bool* ofSites) {
    if (ofSites) *ofSites = false;
    try {
        FChecksums =
            FSettings.ChecksumsFile.empty() ? nullptr : ReadChecksumList(FSettings.ChecksumsFile);
    } catch (const platform::Exception& error) {
        FChecksums = nullptr;
        return error.message();
    }
    if (std::string problem = PrepareRequests(); !problem.empty()) {
        if (ofSites) *ofSites = true;
        return problem;
    }
    FConnection->Set(ConnectionSettings());
    return "";
}

std::string TRunSession::PrepareRequests() {
    FNetrc = nullptr;
    if (!FSettings.NetrcFile.empty()) {
        auto netrc = std::make_shared<TNetrc>();
        const std::string problem = LoadNetrcFile(FSettings.NetrcFile, *netrc);
        if (!problem.empty()) return "The logins file: " + problem;
        FNetrc = std::move(netrc);
    }
    if (std::string problem = LoadCookies(FSettings.CookiesFile, ""); !problem.empty())
        return problem;
    for (const TSiteSettings& site : FSettings.Sites) {
        if (std::string problem = LoadCookies(site.CookiesFile, site.Site); !problem.empty())
            return problem;
    }
    return "";
}

std::string TRunSession::LoadCookies(const std::string& file, const std::string& site) {
    if (file.empty()) return "";
    struct stat info {};
    const bool there = ::stat(file.c_str(), &info) == 0;
    // A file is read again only once it has changed: read at every run, it would put its old
    // values back over those the servers have set since.
    const int64_t time = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                         static_cast<int64_t>(info.st_mtim.tv_nsec);
    const std::pair<int64_t, int64_t> stamp{there ? time : -1,
                                            there ? static_cast<int64_t>(info.st_size) : -1};
    const auto read = FCookieFilesRead.find(file);
    if (there && read != FCookieFilesRead.end() && read->second == stamp) return "";
    TCookieJar fileJar([this] { return FCookies->Now(); });
    TCookieFileReading reading;
    try {
        reading = LoadNetscapeCookieFile(file, fileJar);
    } catch (const platform::Exception& error) {
        return "The cookies file " + file + " cannot be read: " + error.message();
    }
    FCookieFilesRead[file] = stamp;
    for (const TCookie& cookie : fileJar.Cookies()) {
        // A site's file gives what its hosts would get and what lies below it, nothing of
        // the other sites a browser's export holds.
        if (site.empty() || SiteCovers(site, cookie.Domain) ||
            (!cookie.HostOnly && SiteCovers(cookie.Domain, site)))
            FCookies->Add(cookie);
    }
    for (const TCookieFileProblem& problem : reading.Problems)
        TellNote("The cookies file " + file + ", " + problem.Text(), false);
    return "";
}

void TRunSession::SaveCookies() {
    if (FSettings.SaveCookiesFile.empty()) return;
    try {
        // The session's cookies too: a login's cookie is often one, and the next run wants it.
        SaveNetscapeCookieFile(FSettings.SaveCookiesFile, *FCookies, true);
    } catch (const platform::Exception& error) {
        TellNote("The cookies cannot be saved to " + FSettings.SaveCookiesFile + ": " +
                     error.message(),
                 true);
    }
}

void TRunSession::TellNote(const std::string& text, bool failure) {
    Tell([&](TRunWatcher& watcher) { watcher.Note(text, failure); });
}

void TRunSession::Start(std::vector<TRunEntry> entries) {
    ApplySettings(FSettings);
    FRunGoing = true;
    FTally = {};
    FTally.Entries = static_cast<int>(entries.size());
    FQueued = 0;
    FLogins->Clear();
    FLoginsAsked.clear();
    FRetriedWithLogin.clear();
    FRunOverWaits = false;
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
    // Before the scheduler hears of it: a skipped entry is told at once.
    FReferers->Add(entry.URL, entry.Referer);
    if (FScheduler->Enqueue(entry.Id, entry.URL)) ++FQueued;
}

std::vector<TRunEntry> TRunSession::WithReferers(std::vector<TRunEntry> entries) const {
    for (TRunEntry& entry : entries) entry.Referer = FReferers->Find(entry.URL);
    return entries;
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
    const std::weak_ptr<bool> alive = FAlive;
    ReleaseHeldEntries();
    if (!alive.expired() && std::exchange(FRunOverWaits, false)) RunOver();
}

void TRunSession::Close() {
    if (FScheduler) FScheduler->Close();
}

bool TRunSession::RunIsOver() const {
    return FScheduler->RunIsOver();
}

std::vector<TRunEntry> TRunSession::WorkQueue() const {
    return WithReferers(FScheduler->Queue());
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
        const std::shared_ptr<TEntryReferers> referers = FReferers;
        Tell([&](TRunWatcher& watcher) { watcher.EntryPaused(outcome, kept); });
        // Its Referer stays with its row, and comes again with Resume.
        referers->Remove(outcome.URL);
        return;
    }
    if (HoldForLogin(outcome)) return;
    // Only the user's abort stops an entry. Before this run was aborted, a stopped entry is a
    // straggler of the run aborted before it, and its end says nothing about this run.
    if (outcome.State == TEntryState::Aborted && !FTally.AbortPressed) {
        FReferers->Remove(outcome.URL);
        return;
    }
    Report(outcome);
}

void TRunSession::Report(const TEntryOutcome& outcome) {
    const bool partialKept = outcome.State == TEntryState::Aborted &&
                             platform::FileExists(PartialPath(outcome.TargetPath));
    if (FRunGoing) FTally.Add(outcome, partialKept);
    // The watchers may still ask for the entry's Referer (to keep it for another try); a
    // watcher may close the session too.
    const std::shared_ptr<TEntryReferers> referers = FReferers;
    Tell([&](TRunWatcher& watcher) { watcher.EntryFinished(outcome, partialKept); });
    referers->Remove(outcome.URL);
}

bool TRunSession::HoldForLogin(const TEntryOutcome& outcome) {
    if (!FAskLogin || !FRunGoing || FTally.AbortPressed || outcome.State != TEntryState::Failed ||
        outcome.StatusCode != 401)
        return false;
    TUrlParts parts;
    parts.URL = outcome.URL;
    try {
        TakeUrlApart(parts);
    } catch (const std::exception&) {
        return false;
    }
    // An address's own password goes before any typed one: asking would change nothing.
    if (parts.HasCredentials && !parts.Password.empty()) return false;
    // Refused with the login typed in, it was the wrong one.
    if (FRetriedWithLogin.count(outcome.Id) > 0) return false;
    const std::string server = ServerOf(outcome.URL);
    const auto held = FHeldForLogin.find(server);
    if (held != FHeldForLogin.end()) {
        held->second.push_back(outcome);
        return true;
    }
    const bool asked = !FLoginsAsked.insert(server).second;
    if (asked && !FLogins->Find(server)) return false; // the user gave none
    FHeldForLogin[server].push_back(outcome);
    // Not inside the scheduler's report: the question may open a dialog of its own. An entry
    // that went out before the login was typed goes again with it, unasked.
    FPost([alive = std::weak_ptr<bool>(FAlive), this, server, asked] {
        if (alive.expired()) return;
        if (!asked && FAskLogin) {
            FAskLogin(server);
        } else {
            AnswerLogin(server, asked ? FLogins->Find(server) : std::nullopt);
        }
    });
    return true;
}

void TRunSession::AnswerLogin(const std::string& server, std::optional<TLogin> login) {
    const auto found = FHeldForLogin.find(server);
    if (found == FHeldForLogin.end()) return;
    const std::vector<TEntryOutcome> held = std::move(found->second);
    FHeldForLogin.erase(found);
    if (!login || !FRunGoing || FTally.AbortPressed) {
        const std::weak_ptr<bool> alive = FAlive;
        for (const TEntryOutcome& outcome : held) {
            Report(outcome);
            if (alive.expired()) return;
        }
    } else {
        FLogins->Set(server, std::move(*login));
        // The scheduler had seen its run end; it takes these as a run of their own.
        if (std::exchange(FRunOverWaits, false)) FScheduler->StartRun();
        for (const TEntryOutcome& outcome : held) {
            FRetriedWithLogin.insert(outcome.Id);
            FScheduler->Enqueue(outcome.Id, outcome.URL);
        }
        Tick();
    }
    if (FRunOverWaits && FHeldForLogin.empty()) {
        FRunOverWaits = false;
        RunOver();
    }
}

void TRunSession::ReleaseHeldEntries() {
    const auto held = std::exchange(FHeldForLogin, {});
    const std::weak_ptr<bool> alive = FAlive;
    for (const auto& [server, outcomes] : held) {
        for (const TEntryOutcome& outcome : outcomes) {
            Report(outcome);
            if (alive.expired()) return;
        }
    }
}

void TRunSession::RunOver() {
    if (!FHeldForLogin.empty()) {
        FRunOverWaits = true;
        return;
    }
    SaveCookies();
    // A password typed for the run is kept no longer than the run.
    FLogins->Clear();
    FRunGoing = false;
    Tell([](TRunWatcher& watcher) { watcher.RunOver(); });
}

bool TRunSession::FetchPage(const std::string& url, const std::string& file,
                            std::function<void(const TPageFetch&)> done) {
    if (FScheduler->SlotBusy(0)) return false;
    // A gallery's page may want the login's cookies as much as its files do.
    if (std::string problem = PrepareRequests(); !problem.empty()) {
        FPost([alive = std::weak_ptr<bool>(FAlive), problem, done = std::move(done)] {
            TPageFetch failed;
            failed.Failure = problem;
            if (!alive.expired() && done) done(failed);
        });
        return true;
    }
    FConnection->Set(ConnectionSettings());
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
