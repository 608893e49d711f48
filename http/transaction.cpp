// The exchanges of one call: connect, send, read, capture, decide, close, and redirects.
#include <algorithm>

#include "http/http_client.h"
#include "http/url_request.h"

void THttpClient::RunTransaction() {
    FFirstExchange = true;
    for (int exchange = 1;; ++exchange) {
        ParseURL();
        if (FFirstExchange) {
            FCredentialHost = Host;
            FCredentialPort = Port;
            FCredentialSecure = Secure;
        }
        BuildRequest();
        FFirstExchange = false;
        if (OnAboutToSend) OnAboutToSend(this);
        RunExchange();
        if (!AfterExchange()) return;
        // A redirect loop, or a server that answers 304 to every request, would otherwise
        // keep the call (and its transfer slot) busy for ever.
        if (exchange >= MaxExchanges) {
            if (OnFailure) OnFailure(CurrentCmd);
            return;
        }
    }
}

void THttpClient::RunExchange() {
    try {
        Connect();
        SendRequest();
        ReplyNumber = 0;
        ReadResponseHeader();
        if (InputFileMode)
            CaptureFile(Body);
        else
            CaptureString(Body, -1);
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
    Disconnect();
}

void THttpClient::CompleteExchange() {
    if (ReplyNumber <= 298) {
        if (OnSuccess) OnSuccess(CurrentCmd);
        ReportStatus(2, "Transaction Completed");
    } else if (ReplyNumber >= 300 && ReplyNumber <= 302) {
        URL = Location;
    } else if (ReplyNumber >= 400) {
        if (OnFailure) OnFailure(CurrentCmd);
    }
}

bool THttpClient::AfterExchange() {
    if (ReplyNumber >= 300 && ReplyNumber <= 398) {
        bool handled = false;
        if (!SetCookieValue.empty()) {
            HeaderInfo.Cookie = SetCookieValue;
            TakenCookie = SetCookieValue;
            TakenCookieHost = Host;
            TakenCookieSecure = Secure;
        }
        if (OnRedirect) OnRedirect(handled);
        if (handled) return false;
        if (URL.find('/') == std::string::npos)
            URL = (Secure ? "https://" : "http://") + Host + "/" + URL;
    }
    if (ReplyNumber == 401) {
        if (OnAuthenticationNeeded) OnAuthenticationNeeded(this);
        return false;
    }
    return ReplyNumber >= 299 && ReplyNumber <= 399;
}

// A TLS stream that ends without its closing alert was cut: the body is whole only when its
// announced length says so. Answers that never carry a body have nothing to lose.
void THttpClient::CheckBodyComplete() {
    if (!StreamCut || CurrentCmd == CmdHead || ReplyNumber == 204 || ReplyNumber == 304) return;
    if (FLengthAnnounced && BytesReceived == BytesExpected) return;
    throw ESockError("TLS: connection cut before the end of the data");
}

void THttpClient::SendRequest() {
    std::string text;
    for (const auto& line : HeaderList) {
        text += line;
        text += "\r\n";
    }
    Write(text);
    Writeln("");
    if (!SendsBody(CurrentCmd)) return;
    if (OutputFileMode)
        SendFile(SendData);
    else
        SendText(SendData);
}

// Write stops at a zero byte and takes at most 65,535 bytes, while the length line counts
// the whole text: the text goes out whole, in pieces that SendBuffer takes with their length.
void THttpClient::SendText(const std::string& text) {
    constexpr std::string::size_type MaxPiece = 65535;
    for (std::string::size_type offset = 0; offset < text.size(); offset += MaxPiece) {
        const auto piece = std::min(MaxPiece, text.size() - offset);
        SendBuffer(text.data() + offset, static_cast<uint16_t>(piece));
    }
}
