// The exchanges of one call: connect, send, read, capture, decide, close; and how the call
// ended.
#include "http/http_client.h"
#include "platform/sysutils.h"
#include "sock/timer_scope.h"

void THttpClient::RunTransaction() {
    LastOutcome = platform::TEntryOutcome();
    try {
        RunExchanges();
    } catch (const std::exception& raised) {
        Finish(false, raised.what());
        throw;
    }
}

void THttpClient::RunExchanges() {
    FFirstExchange = true;
    for (int exchange = 1;; ++exchange) {
        ParseURL();
        if (FFirstExchange) {
            FCredentialHost = Host;
            FCredentialPort = Port;
            FCredentialSecure = Secure;
            FCredentialsInUrl = FUrl.HasCredentials;
            FCredentialUser = FUrl.User;
            FCredentialPassword = FUrl.Password;
        }
        TakeProxyChoice();
        BuildRequest();
        FFirstExchange = false;
        if (OnAboutToSend) OnAboutToSend(this);
        RunExchange();
        if (!AfterExchange()) return;
        // A redirect loop, or a server that answers 299 to every request, would otherwise
        // keep the call (and its transfer slot) busy for ever.
        if (exchange >= MaxExchanges) {
            Finish(false, "Too many redirects");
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
    try {
        SendAndReadHeader();
        if (!reused || FAnswer.Heard()) return;
    } catch (const EAbortError&) {
        throw;
    } catch (const ESockError&) {
        if (!reused || FAnswer.Heard() || TimedOut || Canceled) throw;
    }
    // The kept connection was closed or reset by the server before a byte of the answer came:
    // the usual race with a server that ends idle connections, and no fault of the request's.
    // It goes once more, on a connection of its own.
    ReportStatus(4, "Kept connection closed by the server; asking again");
    Disconnect();
    Connect();
    SendAndReadHeader();
}

void THttpClient::SendAndReadHeader() {
    FAnswer = TResponseHeaderParser();
    SendRequest();
    ReplyNumber = 0;
    ReadResponseHeader();
}

// Another request may follow on the connection only where this answer ended exactly where its
// header said it would, the server means to go on, and nothing cut the stream.
bool THttpClient::AnswerLeavesConnectionOpen() const {
    if (!FAnswer.IsHttp() || !FAnswer.Complete || FAnswer.LengthFault() ||
        !FAnswer.KeepsConnection() || StreamCut)
        return false;
    if (FChunkedBody) return FChunks.EndedExactly();
    return FBodyLength >= 0 && BytesReceived == FBodyLength;
}

// Only a whole 2xx answer is a success: no answer, a foreign one, a cut one or an error status
// is not, whatever arrived.
THttpClient::TNextStep THttpClient::JudgeAnswer(std::string& reason) const {
    if (!FAnswer.IsHttp()) {
        reason = FAnswer.Empty() ? "Empty reply from server" : "Not an HTTP answer";
        return TNextStep::Fail;
    }
    if (!FAnswer.Complete) {
        reason = "Answer cut off in its header";
        return TNextStep::Fail;
    }
    if (FAnswer.LengthFault()) {
        reason = "Invalid Content-Length";
        return TNextStep::Fail;
    }
    const int code = ReplyNumber;
    if (code >= 200 && code <= 298) {
        reason = BodyFault();
        return reason.empty() ? TNextStep::Succeed : TNextStep::Fail;
    }
    if (code < 200 || code == 304 || code == 305 || code >= 400) {
        reason = "HTTP " + std::to_string(code);
        if (!FAnswer.ReasonPhrase.empty()) reason += " " + FAnswer.ReasonPhrase;
        // Only the proxy's own answer is about its login; through a tunnel the server answers.
        if (code == 407 && !Proxy.empty() && !Secure)
            reason += ProxyLoginNote(!ProxyAuthorization.empty());
        return TNextStep::Fail;
    }
    if ((code >= 300 && code <= 303) || code == 307 || code == 308) return TNextStep::Follow;
    return TNextStep::Repeat;
}

std::string THttpClient::BodyFault() const {
    if (FBodyLength == 0) return {};
    if (FChunkedBody) {
        if (FChunks.Malformed()) return "Malformed chunked body";
        if (!FChunks.Finished()) return "Chunked body cut off";
        return {};
    }
    const int64_t expected = FBodyLength;
    const int64_t received = BytesReceived;
    if (expected > 0 && received < expected)
        return "short body: " + std::to_string(received) + " of " + std::to_string(expected) +
               " bytes";
    return {};
}

void THttpClient::CompleteExchange() {
    std::string reason;
    FNext = JudgeAnswer(reason);
    if (FNext == TNextStep::Follow && !TakeLocation(reason)) FNext = TNextStep::Fail;
    if (FNext == TNextStep::Succeed) {
        Finish(true, "");
        if (OnSuccess) OnSuccess(CurrentCmd);
        ReportStatus(2, "Transaction Completed");
    } else if (FNext == TNextStep::Fail) {
        Finish(false, reason);
        if (OnFailure) OnFailure(CurrentCmd);
    }
}

void THttpClient::Finish(bool ok, const std::string& reason) {
    LastOutcome.State = ok ? platform::TEntryState::Done : platform::TEntryState::Failed;
    LastOutcome.StatusCode = ReplyNumber;
    LastOutcome.ReasonPhrase = FAnswer.ReasonPhrase;
    LastOutcome.Reason = reason;
    LastOutcome.Bytes = BytesReceived;
    LastOutcome.BytesExpected = BytesExpected;
}

// A TLS stream that ends without its closing alert was cut. A length or the chunks already tell
// whether the body is whole; without either, the close was the only end it had, so a cut one
// is no end at all. Answers that never carry a body have nothing to lose.
void THttpClient::CheckBodyComplete() {
    if (!StreamCut || FBodyLength >= 0 || FAnswer.Chunked) return;
    throw ESockError("TLS: connection cut before the end of the data");
}
