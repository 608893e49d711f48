// Construction, the request operations and the client's abort.
#include "http/http_client.h"

#include "http/url_encoder.h"

THttpClient::THttpClient(platform::TComponent* AOwner) : TTcpClient(AOwner) {}

THttpClient::~THttpClient() {
    // The socket component's destruction aborts too, but by then only its own abort is left;
    // this one also ends a host-lookup wait.
    Abort();
}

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
