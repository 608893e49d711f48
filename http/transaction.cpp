// The exchanges of one call: connect, send, read the answer and its body, decide, close; what
// follows a redirect or a 401; and how the call ended.
#include "http/http_client.h"
#include "http/url_request.h"
#include "platform/sysutils.h"
#include "sock/timer_scope.h"

void THttpClient::RunTransaction() {
    LastOutcome = platform::TEntryOutcome();
    try {
        RunExchanges();
    } catch (const std::exception& raised) {
        Finish(false, {FailureOf(raised).Kind, raised.what()});
        throw;
    }
}

void THttpClient::RunExchanges() {
    FFirstExchange = true;
    for (int exchange = 1;; ++exchange) {
        ParseURL();
        TakeProxyChoice();
        BuildRequest();
        FFirstExchange = false;
        if (OnAboutToSend) OnAboutToSend(this);
        RunExchange();
        if (!AfterExchange()) return;
        // A redirect loop, or a server that answers 299 to every request, would otherwise
        // keep the call (and its transfer slot) busy for ever.
        if (exchange >= MaxExchanges) {
            Finish(false, {platform::TFailureKind::BadRedirect, "Too many redirects"});
            if (OnFailure) OnFailure(CurrentCmd);
            return;
        }
    }
}

void THttpClient::RunExchange() {
    try {
        {
            // One countdown for the lookup, the connect, the request, every header line and
            // the body: each wait starts it over, and silence in any of them ends it.
            TTimerScope timer(*this);
            Ask();
            CaptureBody();
        }
        CheckBodyComplete();
        CompleteExchange();
    } catch (const EServerSpeaksHttp2&) {
        throw;
    } catch (...) {
        // The exception that ended the exchange is the one the caller must see; a failure to
        // close on top of it would only hide it.
        try {
            Disconnect();
        } catch (...) {
        }
        throw;
    }
    if (AnswerLeavesConnectionOpen())
        KeepConnection();
    else
        Disconnect();
}

void THttpClient::Ask() {
    // Only a request that may be repeated goes out on a kept connection: the server may have
    // closed it just as the request left, and then nobody can tell whether it was carried out.
    const bool repeatable =
        CurrentCmd == CmdGet || CurrentCmd == CmdHead || CurrentCmd == CmdOptions;
    if (!repeatable) CloseKeptConnection();
    const bool reused = repeatable && TakeKeptConnection();
    if (!reused) Connect();
    // A connection on which the server chose HTTP/2 is the caller's to speak it on.
    if (!reused && OfferHttp2 && Protocol() == "h2") throw EServerSpeaksHttp2(URL);
    try {
        SendAndReadHeader();
        if (!reused || FReader.Answer().Heard()) return;
    } catch (const EAbortError&) {
        throw;
    } catch (const ESockError&) {
        if (!reused || FReader.Answer().Heard() || TimedOut || Canceled) throw;
    }
    // The kept connection was closed or reset by the server before a byte of the answer came:
    // the usual race with a server that ends idle connections, and no fault of the request's.
    // It goes once more, on a connection of its own.
    ReportStatus(4, "Kept connection closed by the server; asking again");
    Disconnect();
    Connect();
    if (OfferHttp2 && Protocol() == "h2") throw EServerSpeaksHttp2(URL);
    SendAndReadHeader();
}

void THttpClient::SendAndReadHeader() {
    FReader.Forget();
    SendRequest();
    ReplyNumber = 0;
    ReadResponseHeader();
}

void THttpClient::ReadResponseHeader() {
    FReader.ReadHeader(*this, OutputFileMode, Header, [this] {
        const TResponseHeaderParser& answer = FReader.Answer();
        ReplyNumber = answer.ReplyNumber;
        SetCookieValue = answer.SetCookieValue;
        Location = answer.Location;
        // A chunked body's length is its chunks', whatever a length line said.
        BytesExpected = answer.Chunked ? 0 : answer.BytesExpected;
    });
    // Every answer's cookies, an error page's and a redirect's too, as a browser takes them.
    TakeCookies(FUrl, FReader.Answer());
}

void THttpClient::CaptureBody() {
    BytesReceived = 0;
    StreamCut = false;
    // The answer to HEAD announces the body it would send, and 204 and 304 have none by
    // definition, whatever their length or transfer coding say.
    FReader.StartBody(CurrentCmd == CmdHead || ReplyNumber == 204 || ReplyNumber == 304);
    if (!FReader.BodyFramed()) {
        if (!InputFileMode) Body.clear();
        return;
    }
    if (!InputFileMode) {
        CaptureString(Body, -1);
        return;
    }
    if (!OnBodyStart) {
        CaptureFile(Body);
        return;
    }
    const TBodyRoute route = OnBodyStart(FReader.Answer());
    switch (route.Where) {
    case TBodyRoute::TWhere::Into:
        CaptureStream(*route.Stream);
        break;
    case TBodyRoute::TWhere::Discard:
        CaptureNothing();
        break;
    case TBodyRoute::TWhere::Leave:
        break;
    }
}

int32_t THttpClient::DeliverReceived(const char* data, int32_t count, platform::TStream* file,
                                     std::string* text) {
    if (!FReader.Chunked()) return TTcpClient::DeliverReceived(data, count, file, text);
    const auto deliver = [&](const char* piece, size_t size) {
        TTcpClient::DeliverReceived(piece, static_cast<int32_t>(size), file, text);
    };
    return static_cast<int32_t>(FReader.Decode(data, static_cast<size_t>(count), deliver));
}

int64_t THttpClient::DataRemaining() const {
    return FReader.Remaining(BytesReceived);
}

// Another request may follow on the connection only where this answer ended exactly where its
// header said it would, the server means to go on, and nothing cut the stream.
bool THttpClient::AnswerLeavesConnectionOpen() const {
    return !StreamCut && FReader.EndedExactly(BytesReceived);
}

// A TLS stream that ends without its closing alert was cut. A length or the chunks already tell
// whether the body is whole; without either, the close was the only end it had, so a cut one
// is no end at all. Answers that never carry a body have nothing to lose.
void THttpClient::CheckBodyComplete() {
    if (!StreamCut || !FReader.EndsWithConnection()) return;
    throw ESockError(platform::TFailureKind::ConnectionLost,
                     "TLS: connection cut before the end of the data");
}

// Only a whole 2xx answer is a success: no answer, a foreign one, a cut one or an error status
// is not, whatever arrived.
THttpClient::TNextStep THttpClient::JudgeAnswer(platform::TFailure& failure) const {
    using platform::TFailureKind;
    const TResponseHeaderParser& answer = FReader.Answer();
    if (!answer.IsHttp()) {
        failure = answer.Empty()
                      ? platform::TFailure{TFailureKind::CutShort, "Empty reply from server"}
                      : platform::TFailure{TFailureKind::BadFraming, "Not an HTTP answer"};
        return TNextStep::Fail;
    }
    if (!answer.Complete) {
        failure = {TFailureKind::CutShort, "Answer cut off in its header"};
        return TNextStep::Fail;
    }
    if (answer.LengthFault()) {
        failure = {TFailureKind::BadFraming, "Invalid Content-Length"};
        return TNextStep::Fail;
    }
    const int code = ReplyNumber;
    if (code >= 200 && code <= 298) {
        failure = FReader.BodyFault(BytesReceived);
        return failure.Kind == TFailureKind::None ? TNextStep::Succeed : TNextStep::Fail;
    }
    if (code < 200 || code == 304 || code == 305 || code >= 400) {
        failure = {TFailureKind::HttpStatus, "HTTP " + std::to_string(code)};
        if (!answer.ReasonPhrase.empty()) failure.Reason += " " + answer.ReasonPhrase;
        // Only the proxy's own answer is about its login; through a tunnel the server answers.
        if (code == 407 && !Proxy.empty() && !Secure) {
            failure.Kind = TFailureKind::ProxyRefused;
            failure.Reason += ProxyLoginNote(!ProxyAuthorization.empty());
        }
        return TNextStep::Fail;
    }
    if ((code >= 300 && code <= 303) || code == 307 || code == 308) return TNextStep::Follow;
    return TNextStep::Repeat;
}

void THttpClient::CompleteExchange() {
    platform::TFailure failure;
    FNext = JudgeAnswer(failure);
    if (FNext == TNextStep::Follow && !TakeLocation(failure)) FNext = TNextStep::Fail;
    if (FNext == TNextStep::Succeed) {
        Finish(true, {});
        if (OnSuccess) OnSuccess(CurrentCmd);
        ReportStatus(2, "Transaction Completed");
    } else if (FNext == TNextStep::Fail) {
        Finish(false, failure);
        if (OnFailure) OnFailure(CurrentCmd);
    }
}

bool THttpClient::TakeLocation(platform::TFailure& failure) {
    const std::string target =
        RedirectTarget(AbsoluteAddress(FUrl), FReader.Answer(), failure.Reason);
    if (target.empty()) {
        failure.Kind = platform::TFailureKind::BadRedirect;
        return false;
    }
    URL = target;
    FRedirectedURL = URL;
    return true;
}

void THttpClient::Finish(bool ok, const platform::TFailure& failure) {
    LastOutcome.State = ok ? platform::TEntryState::Done : platform::TEntryState::Failed;
    LastOutcome.StatusCode = ReplyNumber;
    LastOutcome.ReasonPhrase = FReader.Answer().ReasonPhrase;
    LastOutcome.Kind = failure.Kind;
    LastOutcome.Reason = failure.Reason;
    LastOutcome.Bytes = BytesReceived;
    LastOutcome.BytesExpected = BytesExpected;
}

// After an exchange: following a redirect, the cookie it set, authentication, and whether
// another exchange follows.
bool THttpClient::AfterExchange() {
    const bool again = FNext == TNextStep::Follow || FNext == TNextStep::Repeat;
    if (again && ReplyNumber >= 300 && ReplyNumber <= 398) {
        bool handled = false;
        if (!SetCookieValue.empty()) {
            HeaderInfo.Cookie = SetCookieValue;
            TakenCookie = SetCookieValue;
            TakenCookieHost = Host;
            TakenCookieSecure = Secure;
        }
        if (OnRedirect) OnRedirect(handled);
        if (handled) {
            Finish(false, {platform::TFailureKind::BadRedirect, "Redirect left to the caller"});
            return false;
        }
    }
    if (ReplyNumber == 401) {
        if (OnAuthenticationNeeded) OnAuthenticationNeeded(this);
        return false;
    }
    return again;
}
