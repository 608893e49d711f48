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

// The connection was refused or broke (a TLS stream cut without its end among them): the
// server may be back in a moment. A name that does not resolve, a refused certificate or an
// address we cannot use will fail the same way again.
bool ConnectionLost(const std::string& error) {
    for (const char* text :
         {"Connection Failed", "Connection refused", "Connection reset", "connection abort",
          "Network dropped connection", "connection cut before the end of the data"}) {
        if (error.find(text) != std::string::npos) return true;
    }
    return false;
}

// A busy or failing server, a request it gave up waiting for, or an answer cut short.
bool TransientAnswer(const TEntryOutcome& outcome) {
    const int status = outcome.StatusCode;
    if (status >= 500 || status == 408 || status == 429) return true;
    const std::string& reason = outcome.Reason;
    return reason.rfind("short body", 0) == 0 || reason == "Chunked body cut off" ||
           reason == "Empty reply from server" || reason == "Answer cut off in its header";
}

// The share of the file that the bytes of the answer's body come after: a resumed body (206)
// continues the .part of `partSize` bytes, and its bar starts where the .part ends, also where
// the range begins a little before that, with bytes that are only compared with the .part's.
void AddRangeStart(const TResponseHeaderParser& answer, int64_t partSize, int64_t& expected,
                   int64_t& received) {
    TContentRange range;
    if (answer.ReplyNumber != 206 || !ParseContentRange(answer.ContentRange, range) ||
        range.First < 0)
        return;
    expected = range.Last + 1;
    received = std::max(received + range.First, std::min(partSize, expected));
}

// The certificate's issuer is unknown here: a private authority, which the CA file can add.
bool UntrustedIssuer(const std::string& error) {
    for (const char* text :
         {"unable to get local issuer certificate", "self-signed certificate",
          "unable to get issuer certificate", "unable to verify the first certificate"}) {
        if (error.find(text) != std::string::npos) return true;
    }
    return false;
}

} // namespace

std::string TClientTransfer::FailureReason(const std::string& error) const {
    const THttpClient& client = *FClient;
    // Whom the failed step was talking to: the proxy where one was used.
    const bool proxied = !client.Proxy.empty();
    const std::string name = proxied ? client.Proxy : client.Host;
    const std::string peer = (proxied ? "proxy " : "") +
                             AuthorityText(name, proxied ? client.ProxyPort : client.Port, 0);
    if (client.TimedOut) {
        if (error == "Host Lookup Timed Out") return "Timed out looking up " + name;
        if (error == "Connection Timed out") return "Timed out connecting to " + peer;
        if (error == "TLS Handshake Timed out")
            return "Timed out in the TLS handshake with " + peer;
        // The answer or the body: the user set one figure, and the reason names it.
        return "Timed out: no data for " + std::to_string(FRunTimeOutSeconds) + " s";
    }
    if (error == "Null Remote Address")
        return (proxied ? "Proxy not found: " : "Host not found: ") + name;
    const bool refused = error == "Connection Failed" ? client.LastErrorCode == 10061
                                                      : error.rfind("10061:", 0) == 0;
    if (refused) return "Connection refused by " + peer;
    if (error == "Connection Failed") {
        const std::string why = SocketErrorText(static_cast<uint16_t>(client.LastErrorCode));
        return "Cannot connect to " + peer + (why.empty() ? "" : " (" + why + ")");
    }
    const std::string mismatch = "TLS: certificate is not valid for ";
    if (error.rfind(mismatch, 0) == 0) return error + " (it is made out to other names)";
    if (error.rfind("TLS: certificate verify failed: ", 0) == 0 && UntrustedIssuer(error))
        return mismatch + client.Host +
               (FFrontEnd == TFrontEnd::CommandLine
                    ? " (add its authority with --ca-file)"
                    : " (add its authority in Configuration > CA file)");
    return error.empty() ? "no answer" : error;
}

TClientTransfer::TClientTransfer(const std::string& body, const std::string& header,
                                 std::shared_ptr<const TSharedConnectionSettings> settings)
    : FOwner(std::make_unique<platform::TComponent>(nullptr)),
      FClient(new THttpClient(FOwner.get())), FHeaderFile(header), FSettings(std::move(settings)) {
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
    return Guarded(url, false, progress, [&] {
        FClient->Body = targetPath;
        FClient->Get(url);
    });
}

bool TClientTransfer::Guarded(const std::string& url, bool entry, const TProgress& progress,
                              const std::function<void()>& fetch) {
    bool aborted = false;
    {
        std::lock_guard lock(FGate.Lock);
        ++FGate.Run;
        FGate.Running = true;
        aborted = FGate.AbortPending;
        if (aborted) FGate.AbortedRun = FGate.Run;
    }
    struct TEnd {
        TClientTransfer& Transfer;
        ~TEnd() {
            {
                std::lock_guard lock(Transfer.FGate.Lock);
                Transfer.FGate.Running = false;
                Transfer.FGate.AbortPending = false;
            }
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
    const TConnectionSettings settings = FSettings->Get();
    FRunTimeOutSeconds = settings.TimeOutSeconds;
    FFrontEnd = settings.FrontEnd;
    FClient->TimeOut = FRunTimeOutSeconds * 1000;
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
    TEntryOutcome download;
    bool completed = false;
    std::string error;
    try {
        // Into NAME.part, resuming what an earlier run left there: nothing partial ever
        // carries the name that a later run would skip as done.
        completed = Guarded(url, true, progress, [&] {
            // One look at the file and its .part serves the download and the bar's start.
            const TDownloadTarget target =
                LookAtTarget(url, targetPath, FDownloadOptions.ProgramFiles);
            FPartSize = std::max<int64_t>(target.PartFile.Size, 0);
            download = DownloadFile(*FClient, url, target, FDownloadOptions);
        });
    } catch (const platform::Exception& e) {
        // The whole text: a file name in it may hold a NUL, where what() would stop.
        error = e.message();
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "Unknown error";
    }
    if (completed && !FClient->TimedOut) {
        // The download has judged the answers and the file; its outcome is the one to tell.
        // The client's own verdict is not: a 416 that shows the .part to be whole is a success.
        if (download.State == TEntryState::Failed) {
            // Whether to try again, and when, is the last answer's to say; a failure the
            // download found in the file or its name (a name it refuses, a range that does
            // not fit twice) would only come again.
            const TEntryOutcome& outcome = FClient->LastOutcome;
            download.Transient = download.Reason == outcome.Reason && TransientAnswer(outcome);
            // Only this call's answer counts: an error before it leaves the last one's header.
            if (outcome.StatusCode != 0)
                download.RetryAfterSeconds =
                    static_cast<int>(FClient->LastAnswer().RetryAfterSeconds);
        }
        return download;
    }
    // A time-out, or no completion came (an unknown host, a refused connection, an unsupported
    // address, a file that cannot be created): the entry has failed all the same.
    TEntryOutcome failed;
    failed.Bytes = FClient->BytesReceived;
    failed.BytesExpected = FClient->BytesExpected;
    failed.Reason = FailureReason(error);
    failed.Transient = FClient->TimedOut || ConnectionLost(error);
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
    }
    // The client drops an abort that comes before it begins to connect, so the request is
    // repeated until the aborted call has returned. Outside the gate's lock: the timer's
    // handler takes the two locks the other way round.
    FAbortTimer->SetEnabled(true);
}

void TClientTransfer::EndOfRun() {
    FClient->CloseKeptConnection();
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
