#include "core/client_transfer.h"

#include <algorithm>

#include "core/entry_request.h"
#include "http/address.h"
#include "http/file_download.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace core {

namespace {

// How often the abort is repeated while an aborted transfer still runs.
constexpr int AbortRetryMs = 10;

bool IsTimeOut(TFailureKind kind) {
    return kind == TFailureKind::LookupTimedOut || kind == TFailureKind::ConnectTimedOut ||
           kind == TFailureKind::HandshakeTimedOut || kind == TFailureKind::TimedOut;
}

} // namespace

platform::TFailure TClientTransfer::Ended(platform::TFailure failure) const {
    // The time-out ends a wait by aborting it: whatever that wait raised then, or when nothing
    // was raised at all, silence is what ended the call.
    if (FClient->TimedOut && !IsTimeOut(failure.Kind)) failure.Kind = TFailureKind::TimedOut;
    if (failure.Kind == TFailureKind::None) failure.Kind = TFailureKind::Other;
    return failure;
}

std::string TClientTransfer::FailureReason(const std::exception& error) const {
    return FailureReason(Ended(FailureOf(error)));
}

std::string TClientTransfer::FailureReason(const platform::TFailure& failure) const {
    const THttpClient& client = *FClient;
    // Whom the failed step was talking to: the proxy where one was used.
    const bool proxied = !client.Proxy.empty();
    const std::string name = proxied ? client.Proxy : client.Host;
    const std::string peer = (proxied ? "proxy " : "") +
                             AuthorityText(name, proxied ? client.ProxyPort : client.Port, 0);
    switch (failure.Kind) {
    case TFailureKind::LookupTimedOut:
        return "Timed out looking up " + name;
    case TFailureKind::ConnectTimedOut:
        return "Timed out connecting to " + peer;
    case TFailureKind::HandshakeTimedOut:
        return "Timed out in the TLS handshake with " + peer;
    case TFailureKind::TimedOut:
        // The answer or the body: the user set one figure, and the reason names it.
        return "Timed out: no data for " + std::to_string(FRunTimeOutSeconds) + " s";
    case TFailureKind::LookupFailed:
        return (proxied ? "Proxy not found: " : "Host not found: ") + name;
    case TFailureKind::Refused:
        return "Connection refused by " + peer;
    case TFailureKind::ConnectFailed: {
        const std::string why = SocketErrorText(static_cast<uint16_t>(failure.ErrorNumber));
        return "Cannot connect to " + peer + (why.empty() ? "" : " (" + why + ")");
    }
    case TFailureKind::TlsWrongName:
        return failure.Reason + " (it is made out to other names)";
    case TFailureKind::TlsUntrusted:
        // A private authority, which the CA file can add.
        return "TLS: certificate is not valid for " + client.Host +
               (FFrontEnd == TFrontEnd::CommandLine
                    ? " (add its authority with --ca-file)"
                    : " (add its authority in Configuration > CA file)");
    default:
        return failure.Reason.empty() ? "no answer" : failure.Reason;
    }
}

TClientTransfer::TClientTransfer(const std::string& body, const std::string& header,
                                 std::shared_ptr<const TSharedConnectionSettings> settings,
                                 bool http2)
    : FOwner(std::make_unique<platform::TComponent>(nullptr)),
      FClient(new THttpClient(FOwner.get())), FHeaderFile(header), FSettings(std::move(settings)),
      FHttp2(http2) {
    FClient->Port = 80;
    FClient->ReportLevel = 0;
    FClient->Body = body;
    FClient->Header = header;
    FClient->InputFileMode = true;
    FClient->OutputFileMode = true;
    FClient->ProxyPort = 0;
    FClient->OnPacketRecvd = [this](platform::TComponent*) {
        if (!FProgress) return;
        int64_t expected = FClient->BytesExpected;
        int64_t received = FClient->BytesReceived;
        AddRangeStart(FClient->LastAnswer(), FPartSize, expected, received);
        if (!(*FProgress)(expected, received)) FClient->Abort();
    };
    // Success or failure, the answer came: the outcome itself is the download's to judge.
    FClient->OnSuccess = [this](CmdType) { Completed(); };
    FClient->OnFailure = [this](CmdType) { Completed(); };
    FAbortTimer = new TThreadTimer(FOwner.get());
    FAbortTimer->SetEnabled(false);
    FAbortTimer->SetInterval(AbortRetryMs);
    FAbortTimer->SetOnTimer([this](platform::TComponent*) { RepeatAbort(); });
}

TClientTransfer::~TClientTransfer() = default;

void TClientTransfer::Completed() {
    {
        std::lock_guard lock(FGate.Lock);
        if (FGate.AbortedRun == FGate.Run) return;
    }
    FCompleted = true;
}

bool TClientTransfer::Get(const std::string& url, const std::string& targetPath,
                          const TProgress& progress) {
    // A page is one document: nothing to carry beside it.
    return Guarded(
        url, false, progress,
        [&] {
            FClient->Body = targetPath;
            FClient->Get(url);
        },
        false);
}

bool TClientTransfer::Enter() {
    std::lock_guard lock(FGate.Lock);
    ++FGate.Run;
    FGate.Running = true;
    const bool aborted = FGate.AbortPending;
    if (aborted) FGate.AbortedRun = FGate.Run;
    return aborted;
}

void TClientTransfer::Leave() {
    std::lock_guard lock(FGate.Lock);
    FGate.Running = false;
    FGate.AbortPending = false;
}

bool TClientTransfer::Guarded(const std::string& url, bool entry, const TProgress& progress,
                              const std::function<void()>& fetch, bool http2) {
    const bool aborted = Enter();
    struct TEnd {
        TClientTransfer& Transfer;
        ~TEnd() {
            Transfer.Leave();
            Transfer.FProgress = nullptr;
            platform::DeleteFile(Transfer.FHeaderFile);
        }
    } end{*this};
    FCompleted = false;
    if (aborted) return false;
    // An error before the body leaves the counters of the previous transfer otherwise.
    FClient->BytesReceived = 0;
    FClient->BytesExpected = 0;
    // The client keeps the flag after a failure; a call that fails before its first wait
    // must not inherit the previous call's time-out.
    FClient->TimedOut = false;
    FRunSettings = FSettings->Get();
    const TConnectionSettings& settings = FRunSettings;
    FRunTimeOutSeconds = settings.TimeOutSeconds;
    FFrontEnd = settings.FrontEnd;
    FClient->TimeOut = FRunTimeOutSeconds * 1000;
    FClient->OfferHttp2 = http2 && FHttp2 && settings.Http2;
    FProgress = &progress;
    ApplyConnectionSettings(*FClient, settings);
    FClient->RateLimit = FSettings->RateLimiter();
    FDownloadOptions = settings.Download;
    const std::string referer = entry && settings.Referers ? settings.Referers->Find(url) : "";
    ApplyEntryRequest(*FClient, settings, EntryRequestFor(settings, url, referer));
    FPartSize = 0;
    fetch();
    return FCompleted;
}

TEntryOutcome TClientTransfer::Run(const std::string& url, const std::string& targetPath,
                                   const TProgress& progress) {
    FCarrier.reset();
    bool speaksHttp2 = false;
    TEntryOutcome outcome = Fetch(url, targetPath, progress, true, speaksHttp2);
    if (!speaksHttp2) return outcome;
    auto carrier = std::make_unique<TH2Carrier>(
        *FClient, FRunSettings, FHeaderFile,
        [this](const std::string& alone, const std::string& target, const TProgress& figures) {
            return RunAlone(alone, target, figures);
        },
        [this](const std::exception& error) {
            platform::TFailure failure = Ended(FailureOf(error));
            failure.Reason = FailureReason(failure);
            return failure;
        });
    if (carrier->CarriesHere(url)) {
        // The entry goes on as the first of those the connection carries (see Carry).
        FCarrier = std::move(carrier);
        return {};
    }
    // A redirect led to a server that speaks HTTP/2, whose connection would carry nothing of
    // this entry's own server: the entry goes on over HTTP/1.1.
    carrier.reset();
    return Fetch(url, targetPath, progress, false, speaksHttp2);
}

TEntryOutcome TClientTransfer::Fetch(const std::string& url, const std::string& targetPath,
                                     const TProgress& progress, bool http2, bool& speaksHttp2) {
    TEntryOutcome download;
    bool completed = false;
    platform::TFailure raised;
    try {
        // Into NAME.part, resuming what an earlier run left there: nothing partial ever
        // carries the name that a later run would skip as done.
        completed = Guarded(
            url, true, progress,
            [&] {
                // One look at the file and its .part serves the download and the bar's start.
                const TDownloadTarget target =
                    LookAtTarget(url, targetPath, FDownloadOptions.ProgramFiles);
                FPartSize = std::max<int64_t>(target.PartFile.Size, 0);
                download = DownloadFile(*FClient, url, target, FDownloadOptions);
            },
            http2);
    } catch (const EServerSpeaksHttp2&) {
        speaksHttp2 = true;
        return {};
    } catch (const std::exception& e) {
        raised = FailureOf(e);
    } catch (...) {
        raised = {TFailureKind::Other, "Unknown error"};
    }
    if (completed && !FClient->TimedOut) {
        // The download has judged the answers and the file; its outcome is the one to tell,
        // with the kind of its failure, which says whether another try may help. The client's
        // own verdict is not: a 416 that shows the .part to be whole is a success. Only this
        // call's answer counts for the server's wait: an error before it leaves the last one's
        // header.
        if (download.State == TEntryState::Failed && FClient->LastOutcome.StatusCode != 0)
            download.RetryAfterSeconds = static_cast<int>(FClient->LastAnswer().RetryAfterSeconds);
        return download;
    }
    // A time-out, or no completion came (an unknown host, a refused connection, an unsupported
    // address, a file that cannot be created): the entry has failed all the same.
    const platform::TFailure failure = Ended(raised);
    TEntryOutcome failed;
    failed.Bytes = FClient->BytesReceived;
    failed.BytesExpected = FClient->BytesExpected;
    failed.Kind = failure.Kind;
    failed.Reason = FailureReason(failure);
    return failed;
}

void TClientTransfer::ForgetAbort() {
    std::lock_guard lock(FGate.Lock);
    FGate.AbortPending = false;
}

void TClientTransfer::Abort() {
    {
        std::lock_guard lock(FGate.Lock);
        if (!FGate.Running) {
            FGate.AbortPending = true;
            return;
        }
        FGate.AbortedRun = FGate.Run;
        FClient->Abort();
        if (FAlone != nullptr) FAlone->Abort();
    }
    // The client drops an abort that comes before it begins to connect, so the request is
    // repeated until the aborted call has returned. Outside the gate's lock: the timer's
    // handler takes the two locks the other way round.
    FAbortTimer->SetEnabled(true);
}

void TClientTransfer::EndOfRun() {
    FClient->CloseKeptConnection();
    if (FSpare) FSpare->EndOfRun();
}

void TClientTransfer::Carry(TStreamHost& host) {
    const std::unique_ptr<TH2Carrier> carrier = std::move(FCarrier);
    if (!carrier) return;
    const bool aborted = Enter();
    struct TEnd {
        TClientTransfer& Transfer;
        ~TEnd() {
            Transfer.Leave();
            platform::DeleteFile(Transfer.FHeaderFile);
        }
    } end{*this};
    // An abort between Run and now: the carrier's first wait sees it.
    if (aborted) FClient->Abort();
    carrier->Carry(host);
}

TEntryOutcome TClientTransfer::RunAlone(const std::string& url, const std::string& targetPath,
                                        const TProgress& progress) {
    if (!FSpare)
        FSpare = std::make_unique<TClientTransfer>(FClient->Body, FHeaderFile, FSettings, false);
    {
        std::lock_guard lock(FGate.Lock);
        FAlone = FSpare.get();
        // The carrying was aborted already: the spare's call ends as soon as it begins.
        if (FGate.AbortedRun == FGate.Run) FSpare->Abort();
    }
    TEntryOutcome outcome = FSpare->Run(url, targetPath, progress);
    {
        std::lock_guard lock(FGate.Lock);
        FAlone = nullptr;
    }
    FSpare->ForgetAbort();
    return outcome;
}

void TClientTransfer::RepeatAbort() {
    bool again = false;
    {
        std::lock_guard lock(FGate.Lock);
        // Under the lock, so the request can only reach the call it was meant for.
        again = FGate.Running && FGate.AbortedRun == FGate.Run;
        if (again) FClient->Abort();
    }
    if (!again) FAbortTimer->SetEnabled(false);
}

} // namespace core
