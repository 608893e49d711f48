#include "core/h2_carrier.h"

#include <algorithm>
#include <optional>

#include "core/entry_request.h"
#include "http/download_sink.h"
#include "http/http_client.h"
#include "http/redirects.h"
#include "http/url_request.h"
#include "platform/exceptions.h"
#include "platform/messages.h"
#include "platform/sysutils.h"
#include "sock/timer_scope.h"

namespace core {

namespace {

// The server wants this request over HTTP/1.1 (RFC 9113's HTTP_1_1_REQUIRED).
constexpr uint32_t Http11Required = 0xd;
// While nothing is in flight and the host has nothing yet, how long one wait for it lasts at
// most: the owner's hand wakes it sooner.
constexpr uint32_t IdleWaitMs = 1000;

// HTTP/2 carries no reason phrase; the standard one keeps the reasons the user reads as they
// are over HTTP/1.1 ("HTTP 404 Not Found").
const char* StandardPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Content";
    case 425:
        return "Too Early";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "";
    }
}

// The lines of a request as HTTP/2 fields: the request line and the Host line are the
// pseudo-fields' business, and the fields of an HTTP/1.1 connection mean nothing on a stream
// (a stream that carries one is malformed).
std::vector<TH2Field> FieldsOf(const TExStringList& lines) {
    std::vector<TH2Field> fields;
    bool requestLine = true;
    for (const std::string& line : lines) {
        if (std::exchange(requestLine, false)) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = platform::LowerCase(line.substr(0, colon));
        if (name == "host" || name == "connection" || name == "keep-alive" ||
            name == "proxy-connection" || name == "transfer-encoding" || name == "upgrade" ||
            name == "te" || name == "proxy-authorization")
            continue;
        std::string value = TrimmedText(line.substr(colon + 1));
        if (!value.empty()) fields.push_back({std::move(name), std::move(value)});
    }
    return fields;
}

TUrlParts PartsOf(const std::string& url) {
    TUrlParts parts;
    parts.URL = url;
    TakeUrlApart(parts);
    return parts;
}

// A stream the server reset: an error of its own, a cancel or a request to slow down may pass;
// a reset for breaking the rules would come again.
TFailureKind ResetKind(uint32_t code) {
    switch (code) {
    case 0x0: // NO_ERROR
    case 0x2: // INTERNAL_ERROR
    case 0x4: // SETTINGS_TIMEOUT
    case 0x8: // CANCEL
    case 0xb: // ENHANCE_YOUR_CALM
        return TFailureKind::ConnectionLost;
    default:
        return TFailureKind::BadFraming;
    }
}

TEntryOutcome Failed(std::string reason, TFailureKind kind) {
    TEntryOutcome outcome;
    outcome.Reason = std::move(reason);
    outcome.Kind = kind;
    return outcome;
}

TEntryOutcome Failed(const platform::TFailure& failure) {
    return Failed(failure.Reason, failure.Kind);
}

} // namespace

// One entry on the connection: its sink, the call that fetches it (an exchange per redirect),
// and what the current exchange's stream has brought. The session's callbacks fill it in and
// never throw; what they find is acted on once the read that brought it is over.
class TH2Carrier::TFetch final : public TH2Stream {
public:
    enum class TState : uint8_t {
        Waiting, // for a connection that takes its request
        Asked,   // its stream is open
        Alone,   // to be fetched by a transfer of its own
        Ended,
    };

    TFetch(TH2Carrier& carrier, TStreamHost::TEntry entry, TDownloadTarget target,
           const TDownloadOptions& options)
        : Entry(std::move(entry)), PartSize(std::max<int64_t>(target.PartFile.Size, 0)),
          Sink(std::make_unique<TDownloadSink>(std::move(target), options)), FCarrier(carrier) {}
    // An entry the connection cannot carry.
    TFetch(TH2Carrier& carrier, TStreamHost::TEntry entry)
        : Entry(std::move(entry)), State(TState::Alone), FCarrier(carrier) {}

    void Header(int status, const std::vector<TH2Field>& fields) override {
        FCarrier.FCarriedSome = true;
        if (StopBody) return;
        try {
            Answer = TResponseHeaderParser();
            const char* phrase = StandardPhrase(status);
            Answer.TakeLine("HTTP/2 " + std::to_string(status) + (*phrase ? " " : "") + phrase +
                            "\r\n");
            for (const TH2Field& field : fields)
                Answer.TakeLine(field.Name + ": " + field.Value + "\r\n");
            Answer.TakeLine("\r\n");
            FCarrier.FClient.TakeCookies(PartsOf(Url), Answer);
            FCarrier.WriteHeaderFile(status, fields);
            Route = Sink->Header(Answer);
            if (Route.Where == TBodyRoute::TWhere::Leave) StopBody = true;
        } catch (const std::exception& error) {
            Error = FCarrier.FFailureOf(error);
            StopBody = true;
        }
    }

    void Data(const char* data, size_t size) override {
        if (StopBody) return;
        BodyBytes += static_cast<int64_t>(size);
        if (Route.Where != TBodyRoute::TWhere::Into) return;
        Progressed = true;
        try {
            Route.Stream->WriteBuffer(data, static_cast<int32_t>(size));
        } catch (const EBodyNotWanted&) {
            // The sink has seen that the .part is no start of this body, and knows it.
            StopBody = true;
        } catch (const std::exception& error) {
            Error = FCarrier.FFailureOf(error);
            StopBody = true;
        }
    }

    void Closed(const TH2StreamEnd& end) override {
        End = end;
        if (end.Kind == TH2StreamEnd::TKind::Lost) LostKind = FCarrier.FLostKind;
    }

    // A new exchange on the stream about to be asked for.
    void Begin() {
        Answer = TResponseHeaderParser();
        Route = {};
        BodyBytes = 0;
        StopBody = false;
        Progressed = false;
        End.reset();
    }

    // The figures of the file as the bar shows them.
    void Figures(int64_t& expected, int64_t& received) const {
        expected = Answer.HasContentLength ? Answer.BytesExpected : 0;
        received = BodyBytes;
        AddRangeStart(Answer, PartSize, expected, received);
    }

    const TStreamHost::TEntry Entry;
    const int64_t PartSize = 0; // of the .part the download began with
    std::unique_ptr<TDownloadSink> Sink;
    TState State = TState::Waiting;

    // --- The call ---
    bool NewCall = true; // the next exchange begins a call: the sink prepares its conditions
    TRequestConditions Conditions;
    TCallCredentials Credentials;
    bool FirstExchange = true;
    int Exchanges = 0;
    std::string Url; // of the current exchange
    // The cookie a redirect of this server's set, for the rest of the entry's exchanges.
    std::string Cookie;
    std::string CookieHost;

    // --- The exchange ---
    int32_t Stream = 0;
    TResponseHeaderParser Answer;
    TBodyRoute Route;
    int64_t BodyBytes = 0;
    bool StopBody = false;   // the stream is to be reset: its body is wanted no more
    bool Progressed = false; // bytes came since the figures were last told
    bool Aborted = false;
    platform::TFailure Error; // a file of ours failed
    std::optional<TH2StreamEnd> End;
    TFailureKind LostKind = TFailureKind::ConnectionLost;

private:
    TH2Carrier& FCarrier;
};

TH2Carrier::TH2Carrier(THttpClient& client, const TConnectionSettings& settings,
                       std::string headerFile, TRunAlone runAlone, TFailureOf failureOf)
    : FClient(client), FSettings(settings), FHeaderFile(std::move(headerFile)),
      FRunAlone(std::move(runAlone)), FFailureOf(std::move(failureOf)), FHostName(client.Host),
      FPort(client.Port), FBuffer(TransferBufferData) {}

TH2Carrier::~TH2Carrier() {
    Time(false);
    Disconnect();
}

bool TH2Carrier::CarriesHere(const std::string& url) const {
    try {
        const TUrlParts parts = PartsOf(url);
        return parts.Secure && parts.Port == FPort && platform::SameText(parts.Host, FHostName);
    } catch (const std::exception&) {
        return false;
    }
}

void TH2Carrier::Carry(TStreamHost& host) {
    FHost = &host;
    FSession = std::make_unique<TH2Session>();
    FCarriedSome = false;
    Start(host.First());
    const auto any = [this](TFetch::TState state) {
        return std::any_of(FFetches.begin(), FFetches.end(),
                           [state](const auto& fetch) { return fetch->State == state; });
    };
    for (;;) {
        Fill();
        const bool asked = any(TFetch::TState::Asked);
        if (any(TFetch::TState::Waiting)) {
            // A connection that will take no more is let go once its streams have ended.
            if (!Connected() && !asked) Reconnect();
            if (Connected()) {
                for (size_t index = 0; index < FFetches.size(); ++index)
                    if (FFetches[index]->State == TFetch::TState::Waiting) Ask(*FFetches[index]);
            }
        }
        if (!any(TFetch::TState::Asked)) {
            Time(false);
            if (any(TFetch::TState::Waiting)) continue;
            if (any(TFetch::TState::Alone)) {
                RunAlone();
                continue;
            }
            if (FHost->Done() && FHost->NextTryMs() < 0) break;
            // Nothing to ask for now: what the server says meanwhile (a GOAWAY, its close)
            // is taken in, and the host's next entry or retry is waited for.
            if (FSession != nullptr && Flush()) {
                Receive();
                Settle();
                continue;
            }
            const int next = FHost->NextTryMs();
            platform::WaitMessage(
                next < 0 ? IdleWaitMs
                         : std::min<uint32_t>(IdleWaitMs, static_cast<uint32_t>(next)));
            platform::DispatchThreadMessages();
            continue;
        }
        Time(true);
        if (Flush()) Receive();
        Settle();
    }
    Time(false);
    Disconnect();
    FHost = nullptr;
}

void TH2Carrier::Start(const TStreamHost::TEntry& entry) {
    if (FAborted) {
        FHost->Ended(entry.Id, Failed("aborted", TFailureKind::Aborted));
        return;
    }
    if (!CarriesHere(entry.URL)) {
        FFetches.push_back(std::make_unique<TFetch>(*this, entry));
        return;
    }
    std::unique_ptr<TFetch> fetch;
    try {
        // The same look as over HTTP/1.1, before anything is asked: a name no download may
        // take, or a folder in the way, ends the entry here.
        fetch = std::make_unique<TFetch>(
            *this, entry,
            LookAtTarget(entry.URL, entry.TargetPath, FSettings.Download.ProgramFiles),
            FSettings.Download);
    } catch (const std::exception& error) {
        FHost->Ended(entry.Id, Failed(FFailureOf(error)));
        return;
    }
    TFetch& started = *fetch;
    FFetches.push_back(std::move(fetch));
    Ask(started);
}

void TH2Carrier::Ask(TFetch& fetch) {
    fetch.State = TFetch::TState::Waiting;
    if (!Connected()) return;
    if (fetch.NewCall) {
        fetch.NewCall = false;
        fetch.Conditions = fetch.Sink->Prepare();
        fetch.Credentials = TCallCredentials();
        fetch.FirstExchange = true;
        fetch.Exchanges = 0;
        fetch.Url = fetch.Entry.URL;
    }
    const TUrlParts parts = PartsOf(fetch.Url);
    // What the entry's requests carry beyond the address: its Referer, its site's settings,
    // the login for its server.
    const std::string referer = FSettings.Referers ? FSettings.Referers->Find(fetch.Entry.URL) : "";
    ApplyEntryRequest(FClient, FSettings, EntryRequestFor(FSettings, fetch.Entry.URL, referer));
    TRequestInput input = FClient.GetInput(parts);
    input.Info.Range = fetch.Conditions.Range;
    input.Info.IfRange = fetch.Conditions.IfRange;
    input.Info.IfNoneMatch = fetch.Conditions.IfNoneMatch;
    input.Info.IfModifiedSince = fetch.Conditions.IfModifiedSince;
    if (!fetch.Cookie.empty()) {
        input.Info.Cookie = fetch.Cookie;
        input.TakenCookie = fetch.Cookie;
        input.TakenCookieHost = fetch.CookieHost;
        input.TakenCookieSecure = true;
    }
    // Asking again after a refusal is the same exchange, with the same credentials.
    fetch.Credentials.Apply(fetch.FirstExchange, parts, input);
    TExStringList lines;
    BuildRequestLines(input, lines);
    fetch.Begin();
    fetch.Stream = FSession->Get(HostLineValue(parts), parts.Path, FieldsOf(lines), &fetch);
    if (fetch.Stream == 0) return;
    fetch.FirstExchange = false;
    fetch.State = TFetch::TState::Asked;
}

void TH2Carrier::Settle() {
    for (size_t index = 0; index < FFetches.size(); ++index) {
        TFetch& fetch = *FFetches[index];
        if (fetch.State != TFetch::TState::Asked) continue;
        if (!fetch.End && fetch.StopBody && FSession != nullptr) FSession->Cancel(fetch.Stream);
        if (fetch.Progressed) {
            fetch.Progressed = false;
            int64_t expected = 0;
            int64_t received = 0;
            fetch.Figures(expected, received);
            if (!FHost->Progress(fetch.Entry.Id, expected, received)) {
                fetch.Aborted = true;
                if (!fetch.End && FSession != nullptr) FSession->Cancel(fetch.Stream);
            }
        }
        if (fetch.End) Exchanged(fetch);
    }
    Forget();
}

void TH2Carrier::Exchanged(TFetch& fetch) {
    using TKind = TH2StreamEnd::TKind;
    const TH2StreamEnd end = *fetch.End;
    fetch.End.reset();
    fetch.Stream = 0;
    if (fetch.Aborted || FAborted) {
        Finish(fetch, Failed("aborted", TFailureKind::Aborted));
        return;
    }
    if (fetch.Error.Kind != TFailureKind::None) {
        Finish(fetch, Failed(fetch.Error));
        return;
    }
    if (end.Kind == TKind::Refused) {
        // Never processed: asked again on the next connection, as long as connections go on
        // carrying answers; otherwise it counts as a try like any lost request.
        if (FCarriedSome) {
            fetch.State = TFetch::TState::Waiting;
            return;
        }
    }
    if (end.Kind == TKind::Reset && end.ErrorCode == Http11Required) {
        Alone(fetch);
        return;
    }
    const TResponseHeaderParser& answer = fetch.Answer;
    const int status = answer.ReplyNumber;
    TEntryOutcome exchange;
    exchange.State = TEntryState::Failed;
    exchange.StatusCode = static_cast<int16_t>(status);
    exchange.ReasonPhrase = answer.ReasonPhrase;
    exchange.Bytes = fetch.BodyBytes;
    exchange.BytesExpected = answer.HasContentLength ? answer.BytesExpected : 0;
    TFailureKind kind = TFailureKind::None;
    switch (end.Kind) {
    case TKind::Whole:
    case TKind::Cancelled:
        break;
    case TKind::Lost:
        kind = fetch.LostKind;
        break;
    case TKind::Reset:
        kind = ResetKind(end.ErrorCode);
        break;
    case TKind::Refused:
        kind = TFailureKind::ConnectionLost;
        break;
    case TKind::Broken:
        kind = end.Reason.rfind("short body", 0) == 0 ||
                       end.Reason == "The stream ended without an answer"
                   ? TFailureKind::CutShort
                   : TFailureKind::BadFraming;
        break;
    }
    if (kind != TFailureKind::None) {
        exchange.Reason = end.Reason;
    } else if (status >= 200 && status <= 298) {
        if (end.Kind == TKind::Whole) {
            exchange.State = TEntryState::Done;
        } else {
            // Its body was ended on our side; the sink knows why.
            kind = TFailureKind::CutShort;
            exchange.Reason = "short body: " + std::to_string(fetch.BodyBytes) + " of " +
                              std::to_string(exchange.BytesExpected) + " bytes";
        }
    } else if (status < 200 || status == 304 || status == 305 || status >= 400) {
        kind = TFailureKind::HttpStatus;
        exchange.Reason = "HTTP " + std::to_string(status);
        if (!answer.ReasonPhrase.empty()) exchange.Reason += " " + answer.ReasonPhrase;
    } else {
        // A redirect, or another 3xx that asks for the same address again.
        const bool follow = (status >= 300 && status <= 303) || status == 307 || status == 308;
        std::string reason;
        const std::string target =
            follow ? RedirectTarget(AbsoluteAddress(PartsOf(fetch.Url)), answer, reason)
                   : fetch.Url;
        if (target.empty()) {
            kind = TFailureKind::BadRedirect;
            exchange.Reason = reason;
        } else if (++fetch.Exchanges >= THttpClient::MaxExchanges) {
            kind = TFailureKind::BadRedirect;
            exchange.Reason = "Too many redirects";
        } else {
            if (!answer.SetCookieValue.empty()) {
                fetch.Cookie = answer.SetCookieValue;
                fetch.CookieHost = PartsOf(fetch.Url).Host;
            }
            fetch.Url = target;
            if (CarriesHere(target)) {
                Ask(fetch);
            } else {
                // Another server's: its own transfer follows the whole call, with the rules
                // of its credentials and cookies.
                Alone(fetch);
            }
            return;
        }
    }
    const TSinkStep step = fetch.Sink->End({exchange, answer, fetch.BodyBytes});
    if (step.AskAgain) {
        fetch.NewCall = true;
        Ask(fetch);
        return;
    }
    TEntryOutcome outcome = step.Outcome;
    if (outcome.State == TEntryState::Failed) {
        // Whether to try again is the exchange's to say; a failure the download found in the
        // file or its name would only come again.
        if (outcome.Reason == exchange.Reason) outcome.Kind = kind;
        if (status != 0) outcome.RetryAfterSeconds = static_cast<int>(answer.RetryAfterSeconds);
    }
    Finish(fetch, std::move(outcome));
}

void TH2Carrier::Forget() {
    FFetches.erase(
        std::remove_if(FFetches.begin(), FFetches.end(),
                       [](const auto& fetch) { return fetch->State == TFetch::TState::Ended; }),
        FFetches.end());
}

void TH2Carrier::Finish(TFetch& fetch, TEntryOutcome outcome) {
    fetch.State = TFetch::TState::Ended;
    fetch.Sink.reset();
    FHost->Ended(fetch.Entry.Id, std::move(outcome));
}

void TH2Carrier::Alone(TFetch& fetch) {
    // What the sink put into the .part stays there for the transfer that goes on with it.
    fetch.Sink.reset();
    fetch.State = TFetch::TState::Alone;
}

void TH2Carrier::RunAlone() {
    for (size_t index = 0; index < FFetches.size(); ++index) {
        TFetch& fetch = *FFetches[index];
        if (fetch.State != TFetch::TState::Alone) continue;
        const TEntryId id = fetch.Entry.Id;
        TEntryOutcome outcome = FAborted
                                    ? Failed("aborted", TFailureKind::Aborted)
                                    : FRunAlone(fetch.Entry.URL, fetch.Entry.TargetPath,
                                                [this, id](int64_t expected, int64_t received) {
                                                    return FHost->Progress(id, expected, received);
                                                });
        Finish(fetch, std::move(outcome));
    }
    Forget();
}

void TH2Carrier::Fill() {
    if (FAborted) {
        // What the host still holds ends here, as aborted.
        while (const std::optional<TStreamHost::TEntry> entry = FHost->Take()) Start(*entry);
        return;
    }
    const int limit = StreamLimit();
    if (limit != FLimitTold) {
        FLimitTold = limit;
        FHost->CanCarry(limit);
    }
    for (;;) {
        // An entry for a transfer of its own waits until the streams in flight have ended;
        // nothing more is taken meanwhile.
        int busy = 0;
        for (const auto& fetch : FFetches) {
            if (fetch->State == TFetch::TState::Alone) return;
            ++busy;
        }
        if (busy >= limit) return;
        const std::optional<TStreamHost::TEntry> entry = FHost->Take();
        if (!entry) return;
        Start(*entry);
    }
}

void TH2Carrier::Abort() {
    FAborted = true;
    for (const auto& fetch : FFetches) {
        fetch->Aborted = true;
        if (fetch->State == TFetch::TState::Asked && !fetch->End && FSession != nullptr)
            FSession->Cancel(fetch->Stream);
    }
    // The resets go out if they can; the connection is closed either way.
    if (FSession != nullptr) {
        try {
            Write();
        } catch (const std::exception&) {
        }
    }
    for (const auto& fetch : FFetches)
        if (fetch->State != TFetch::TState::Asked && fetch->State != TFetch::TState::Ended)
            Finish(*fetch, Failed("aborted", TFailureKind::Aborted));
    Disconnect();
}

bool TH2Carrier::Reconnect() {
    if (FAborted) return false;
    Time(false);
    Disconnect();
    try {
        TTimerScope timer(FClient);
        FClient.Connect();
    } catch (const std::exception& error) {
        const platform::TFailure failure = FFailureOf(error);
        if (failure.Kind == TFailureKind::Aborted) {
            Abort();
            return false;
        }
        const TEntryOutcome failed = Failed(failure);
        Disconnect();
        for (const auto& fetch : FFetches)
            if (fetch->State == TFetch::TState::Waiting) Finish(*fetch, failed);
        return false;
    }
    if (FClient.Protocol() != "h2") {
        // The server no longer chose HTTP/2: what waits goes over HTTP/1.1.
        Disconnect();
        for (const auto& fetch : FFetches)
            if (fetch->State == TFetch::TState::Waiting) Alone(*fetch);
        return false;
    }
    FSession = std::make_unique<TH2Session>();
    FCarriedSome = false;
    return true;
}

void TH2Carrier::Write() {
    FLostKind = TFailureKind::BadFraming;
    for (std::string_view out = FSession->Output(); !out.empty(); out = FSession->Output()) {
        for (size_t sent = 0; sent < out.size();) {
            // One send takes at most what the socket layer's buffer holds.
            const size_t piece = std::min<size_t>(out.size() - sent, TransferBufferData - 1);
            FClient.SendBuffer(out.data() + sent, static_cast<uint16_t>(piece));
            sent += piece;
        }
    }
}

bool TH2Carrier::Flush() {
    try {
        Write();
    } catch (const std::exception& error) {
        Broke(error);
        return false;
    }
    if (!FSession->Failure().empty()) {
        Disconnect();
        return false;
    }
    return true;
}

bool TH2Carrier::Receive() {
    int32_t received = 0;
    try {
        received = FClient.ReceiveSome(FBuffer.data(), static_cast<int32_t>(FBuffer.size()));
    } catch (const std::exception& error) {
        Broke(error);
        return false;
    }
    if (received == 0) return true;
    if (received < 0) {
        Lost(FClient.StreamCut ? "TLS: connection cut before the end of the data"
                               : "Connection closed by the server before the answer ended",
             TFailureKind::ConnectionLost);
        return false;
    }
    // Whatever ends streams as lost inside the library's reading is a fault of the server's.
    FLostKind = TFailureKind::BadFraming;
    if (FSession->Receive(FBuffer.data(), static_cast<size_t>(received))) return true;
    Disconnect();
    return false;
}

void TH2Carrier::Lost(const std::string& reason, TFailureKind kind) {
    if (FSession != nullptr) {
        FLostKind = kind;
        FSession->End(reason);
    }
    Disconnect();
}

void TH2Carrier::Broke(const std::exception& error) {
    const platform::TFailure failure = FFailureOf(error);
    if (failure.Kind == TFailureKind::Aborted) {
        Abort();
        return;
    }
    Lost(failure.Reason, failure.Kind);
}

void TH2Carrier::Disconnect() {
    if (FSession != nullptr) {
        // The streams still open end here; a session that ended told them already.
        FLostKind = TFailureKind::ConnectionLost;
        FSession->End("Connection closed");
    }
    FSession.reset();
    try {
        FClient.Disconnect();
    } catch (const std::exception&) {
        // The connection is gone either way.
    }
}

void TH2Carrier::Time(bool running) {
    if (running == FTimed) return;
    FTimed = running;
    if (running) {
        FClient.BeginTimedOperation();
    } else {
        FClient.EndTimedOperation();
        // What the time-out ended has been told; the flag would otherwise be read of the
        // next connection's failure.
        FClient.TimedOut = false;
    }
}

void TH2Carrier::WriteHeaderFile(int status, const std::vector<TH2Field>& fields) {
    if (FHeaderFile.empty()) return;
    std::string text = "HTTP/2 " + std::to_string(status) + "\r\n";
    for (const TH2Field& field : fields) text += field.Name + ": " + field.Value + "\r\n";
    text += "\r\n";
    try {
        // Open for the carrier's life: one answer after another replaces what it holds.
        if (!FHeader) {
            FHeader = std::make_unique<platform::TFileStream>(
                FHeaderFile, platform::TFileMode::fmCreate, platform::TLinks::NoFollow);
        } else {
            FHeader->SetSize(0);
            FHeader->SetPosition(0);
        }
        FHeader->WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    } catch (...) {
        FHeader.reset();
        throw;
    }
}

int TH2Carrier::StreamLimit() const {
    const uint32_t server = FSession != nullptr ? FSession->MostOpen() : 100;
    return static_cast<int>(std::max<uint32_t>(
        1, std::min<uint32_t>(static_cast<uint32_t>(FSettings.StreamsPerConnection), server)));
}

} // namespace core
