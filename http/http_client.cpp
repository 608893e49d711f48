// Construction, the request operations, the client's abort, and the steps that take the
// address apart and compose and send each request.
#include <algorithm>

#include "http/http_client.h"
#include "http/url_encoder.h"
#include "http/url_request.h"
#include "platform/exceptions.h"

platform::TFailure FailureOf(const std::exception& error) {
    using platform::TFailureKind;
    platform::TFailure failure;
    const auto* exception = dynamic_cast<const platform::Exception*>(&error);
    failure.Reason = exception != nullptr ? exception->message() : error.what();
    if (const auto* socket = dynamic_cast<const ESockError*>(&error))
        failure.ErrorNumber = socket->ErrorNumber();
    if (const auto* told = dynamic_cast<const platform::EFailure*>(&error))
        failure.Kind = told->Kind();
    else if (dynamic_cast<const platform::EStreamError*>(&error) != nullptr)
        failure.Kind = TFailureKind::LocalFile;
    else if (dynamic_cast<const platform::EConvertError*>(&error) != nullptr)
        failure.Kind = TFailureKind::BadAddress;
    else
        failure.Kind = TFailureKind::Other;
    return failure;
}

THttpClient::THttpClient(platform::TComponent* AOwner) : TTcpClient(AOwner) {}

THttpClient::~THttpClient() {
    // The socket component's destruction aborts too, but by then only its own abort is left;
    // this one also ends a host-lookup wait.
    Abort();
}

// The flag releases a wait for a host lookup, and Cancel the waits of the socket layer; both are
// needed because another thread may call this during either.
void THttpClient::Abort() {
    LookupDone = true;
    Cancel();
}

void THttpClient::Run(CmdType cmd, const std::string& AURL) {
    URL = AURL;
    FRedirectedURL.clear();
    CurrentCmd = cmd;
    RunTransaction();
}

void THttpClient::Options(const std::string& AURL) {
    Run(CmdOptions, AURL);
}
void THttpClient::Get(const std::string& AURL) {
    Run(CmdGet, AURL);
}
void THttpClient::Head(const std::string& AURL) {
    Run(CmdHead, AURL);
}
void THttpClient::Delete(const std::string& AURL) {
    Run(CmdDelete, AURL);
}

// In output file mode Data is a file name, which encoding could change. Otherwise it is encoded
// here, so text that is already encoded belongs in BodyOnly.
void THttpClient::Post(const std::string& AURL, const std::string& Data) {
    if (OutputFileMode) {
        SendData = Data;
    } else {
        TUrlEncoder encoder(nullptr);
        encoder.InputString = Data;
        SendData = encoder.Encode();
    }
    Run(CmdPost, AURL);
}

void THttpClient::Put(const std::string& AURL, const std::string& Data) {
    SendData = Data;
    Run(CmdPut, AURL);
}

void THttpClient::Patch(const std::string& AURL, const std::string& Data) {
    SendData = Data;
    Run(CmdPatch, AURL);
}

void THttpClient::Trace(const std::string& AURL, const std::string& Data) {
    SendData = Data;
    Run(CmdTrace, AURL);
}

void THttpClient::BodyOnly(const std::string& AURL, const std::string& Data) {
    SendData = Data;
    Run(CmdBodyOnly, AURL);
}

void THttpClient::Copy(const std::string& AURL, const std::string& Target) {
    LinkValue = Target;
    Run(CmdCopy, AURL);
}

void THttpClient::Move(const std::string& AURL, const std::string& Target) {
    LinkValue = Target;
    Run(CmdMove, AURL);
}

// A fixed text replaces what an earlier call left in SendData; Copy and Move leave that as it was.
void THttpClient::Link(const std::string& AURL, const std::string& ALink) {
    LinkValue = ALink;
    SendData = "Send.dat";
    Run(CmdLink, AURL);
}

void THttpClient::Unlink(const std::string& AURL, const std::string& ALink) {
    LinkValue = ALink;
    SendData = "Send.dat";
    Run(CmdUnlink, AURL);
}

void THttpClient::ParseURL() {
    TUrlParts parts;
    parts.URL = URL;
    TakeUrlApart(parts);
    FUrl = parts;
    URL = parts.URL;
    Host = parts.Host;
    Port = parts.Port;
    Path = parts.Path;
    Secure = parts.Secure;
}

TRequestInput THttpClient::ComposeInput(CmdType cmd, const TUrlParts& url) const {
    TRequestInput input;
    input.Cmd = cmd;
    input.Url = url;
    // Through a tunnel the request goes to the server itself, not to the proxy.
    input.Proxy = url.Secure ? std::string() : Proxy;
    input.ProxyAuthorization = ProxyAuthorization;
    input.Info = HeaderInfo;
    input.Jar = CookieJar;
    input.TakenCookie = TakenCookie;
    input.TakenCookieHost = TakenCookieHost;
    input.TakenCookieSecure = TakenCookieSecure;
    input.LinkValue = LinkValue;
    input.SendData = SendData;
    input.OutputFileMode = OutputFileMode;
    input.KeepAlive = KeepAliveTimeOut > 0;
    return input;
}

TRequestInput THttpClient::GetInput(const TUrlParts& url) const {
    TRequestInput input = ComposeInput(CmdGet, url);
    TCallCredentials().Apply(true, url, input);
    return input;
}

void THttpClient::BuildRequest() {
    TRequestInput input = ComposeInput(CurrentCmd, FUrl);
    FCredentials.Apply(FFirstExchange, FUrl, input);
    BuildRequestLines(input, HeaderList);
}

void THttpClient::TakeCookies(const TUrlParts& url, const TResponseHeaderParser& answer) {
    if (!CookieJar || !answer.Complete) return;
    const TCookieRequest request{url.Secure, url.Host, url.Path};
    for (const std::string& value : answer.SetCookieValues) CookieJar->SetCookie(request, value);
}

void THttpClient::TakeProxyChoice() {
    if (!ChooseProxy) return;
    const TProxyChoice choice = ChooseProxy(FUrl);
    if (!choice.Error.empty())
        throw platform::EFailure(platform::TFailureKind::BadAddress, choice.Error);
    Proxy = choice.Host;
    ProxyPort = choice.Port;
    // The login belongs to the proxy chosen now: none goes to a host that no_proxy names, and
    // none to another proxy after a redirect.
    ProxyAuthorization = ProxyAuthorizationValue(choice.User, choice.Password);
}

void THttpClient::SendRequest() {
    std::string text;
    for (const auto& line : HeaderList) {
        text += line;
        text += "\r\n";
    }
    // The header lines go out as one write, which the socket layer bounds; a request that
    // does not fit is refused before a byte of it leaves, as it always was.
    if (text.size() >= static_cast<size_t>(TransferBufferData)) throw platform::ERangeError();
    // The empty line goes with the header lines, in one send (and over TLS one record): a
    // server answers only a whole request, and one that came in two pieces would wait for the
    // second, and delay its acknowledgement of the first, for a round trip or more.
    text += "\r\n";
    SendText(text);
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
