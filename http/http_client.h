// THttpClient: an HTTP/1.1 client component on top of the TCP client component.
//
// One call of a request operation is one transaction: every exchange sends one request, reads
// the answer's header and body into files or strings, and reports the outcome through the
// events; redirect answers start another exchange. An exchange goes out on the connection that
// an earlier one kept, when that leads to the same place, and otherwise on a new one. The
// connection is kept after an answer whose end was found exactly and whose server goes on
// (see TTcpClient::KeepConnection), and closed after anything else. Everything runs on the calling
// thread and every event fires there. The component itself must be created on a thread that pumps
// messages (see TTcpClient). Abort may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "http/body_route.h"
#include "http/cookie_jar.h"
#include "http/ext_strings.h"
#include "http/http_types.h"
#include "http/proxy_environment.h"
#include "http/redirects.h"
#include "http/response_header.h"
#include "http/response_reader.h"
#include "platform/outcome.h"
#include "sock/tcp_client.h"

// The failure an exception that left a call stands for: the kind it carries (the socket layer's
// errors and the client's own), a file error of the runtime's for a file of ours, the runtime's
// conversion error for the port of the address (the one number a call converts), and Other for
// anything else; the whole text (a file name in it may hold a NUL, where what() would stop), and
// the error number of a socket error.
platform::TFailure FailureOf(const std::exception& error);

// Where the body of an answer goes in input file mode (see TBodyRoute).
using TBodyStartEvent = std::function<TBodyRoute(const TResponseHeaderParser& Answer)>;

// Raised by a call whose connection turned out to speak HTTP/2 (the server chose it in ALPN,
// as OfferHttp2 let it): no request went out, and the connection stays open for the caller to
// speak HTTP/2 on. Url is the address the call was asking for then.
class EServerSpeaksHttp2 : public std::runtime_error {
public:
    explicit EServerSpeaksHttp2(std::string url)
        : std::runtime_error("The server speaks HTTP/2"), Url(std::move(url)) {}
    std::string Url;
};

class THttpClient : public TTcpClient {
public:
    explicit THttpClient(platform::TComponent* AOwner);
    ~THttpClient() override;

    // A call ends after this many exchanges even when the server keeps redirecting; the call
    // then reports OnFailure with the request's kind ("Too many redirects").
    static constexpr int MaxExchanges = 20;

    // --- Published properties (inherited and also published: OnPacketRecvd, OnPacketSent,
    // Proxy, ProxyPort, Host, Port, TimeOut, ReportLevel) ---
    // Input file mode: the name of the file that receives the body. Otherwise, after a call,
    // the body itself.
    std::string Body = "Default.htm";
    // Output file mode: the name of the file that receives the header block. Otherwise, after
    // a call, the header block itself (status line, header lines, blank line, as received).
    std::string Header = "Head.txt";
    THeaderInfo HeaderInfo;
    bool InputFileMode = false;
    // Also: request bodies are read from the file named by the data argument, and Post sends
    // its data as it is instead of form-encoding it.
    bool OutputFileMode = false;

    platform::TNotifyEvent OnAboutToSend; // each exchange, after composing, before connecting
    TResultEvent OnSuccess;               // a whole 2xx answer (LastOutcome.Ok())
    TResultEvent OnFailure;               // any other end without an exception; see LastOutcome
    THandlerEvent OnRedirect;             // status 300 to 398 that goes on; Handled ends the call
    platform::TNotifyEvent OnAuthenticationNeeded; // status 401, after the connection closed
    // Input file mode: after the header of each final answer whose body can be framed, before
    // that body; says where the body goes (decoded, when chunked). Unset: every body replaces
    // the file named by Body.
    TBodyStartEvent OnBodyStart;
    // When set, decides Proxy, ProxyPort and ProxyAuthorization for every exchange from its
    // address, so that a redirect to another host or scheme is decided anew; a proxy that cannot
    // be used ends the call with its reason before anything is sent. Unset: they stay as set.
    TProxyRule ChooseProxy;

    // The run's cookies, shared by every client of the run: each answer's Set-Cookie lines go
    // into it and each request takes its Cookie line from it. Unset: only the cookie of a
    // redirect goes back, to its own server.
    std::shared_ptr<TCookieJar> CookieJar;

    // How the last call ended, readable after it returned or raised: State (Done or Failed),
    // the last answer's status and reason phrase, the reason for the user and the body's
    // figures; and the header values of its last answer.
    platform::TEntryOutcome LastOutcome;
    const TResponseHeaderParser& LastAnswer() const { return FReader.Answer(); }
    // Where the redirects of the last call led: the address of its last request; empty when it
    // followed none. A page's links are relative to it (see DocumentAddress).
    const std::string& RedirectedURL() const { return FRedirectedURL; }
    // --- For every way of sending a request ---
    // What a GET of the address would be composed from as a call's first request, from the
    // settings as they are now (its credentials, the jar's cookies, HeaderInfo); the lines
    // come from BuildRequestLines.
    TRequestInput GetInput(const TUrlParts& url) const;
    // Takes the Set-Cookie lines of the answer to a request for `url` into CookieJar (nothing
    // without one, or for an answer whose header did not end).
    void TakeCookies(const TUrlParts& url, const TResponseHeaderParser& answer);

    // --- Request operations ---
    virtual void Options(const std::string& AURL);
    virtual void Get(const std::string& AURL);
    virtual void Post(const std::string& AURL, const std::string& Data);
    virtual void Put(const std::string& AURL, const std::string& Data);
    virtual void Head(const std::string& AURL);
    virtual void Patch(const std::string& AURL, const std::string& Data);
    virtual void Delete(const std::string& AURL);
    virtual void Trace(const std::string& AURL, const std::string& Data);
    virtual void Copy(const std::string& AURL, const std::string& Target);
    virtual void Move(const std::string& AURL, const std::string& Target);
    virtual void Link(const std::string& AURL, const std::string& ALink);
    virtual void Unlink(const std::string& AURL, const std::string& ALink);
    // Sends the data as the body of a POST request, as it is (never form-encoded).
    virtual void BodyOnly(const std::string& AURL, const std::string& Data);

    // Ends the wait in progress (lookup, connect, line read, capture, send): the call then
    // leaves with the socket layer's cancellation exception after Disconnect. Any thread.
    void Abort() override;

protected:
    // --- The steps of a transaction ---
    virtual void RunTransaction();
    virtual void ParseURL();
    virtual void BuildRequest();
    virtual void ReadResponseHeader();
    virtual void SendRequest();

    // --- State that outlives a call ---
    std::string Path;
    TExStringList HeaderList;       // the request lines being composed
    std::string Location;           // of the last answer that carried one
    std::string SetCookieValue;     // of the current answer
    std::string TakenCookie;        // the cookie last taken from a redirect answer
    std::string TakenCookieHost;    // the host whose answer supplied it
    bool TakenCookieSecure = false; // and whether that answer came over https
    std::string SendData;           // the body text, or in output file mode its file name
    std::string LinkValue;          // of the "URI-header: " or "Link: " line
    std::string URL;                // of the current exchange
    CmdType CurrentCmd = CmdGet;

    int32_t DeliverReceived(const char* data, int32_t count, platform::TStream* file,
                            std::string* text) override;
    bool DeliversUnchanged() const override { return !FReader.Chunked(); }
    int64_t DataRemaining() const override;

private:
    // What the answer of an exchange leads to.
    enum class TNextStep : uint8_t { Succeed, Fail, Follow, Repeat };

    void Run(CmdType cmd, const std::string& AURL);
    void RunExchanges();
    void RunExchange();
    // Sends the request and reads the answer's header, on the kept connection where it may go
    // (once more on a new one when the server had closed that), otherwise on a new one.
    void Ask();
    void SendAndReadHeader();
    bool AnswerLeavesConnectionOpen() const;
    void CaptureBody();
    TNextStep JudgeAnswer(platform::TFailure& failure) const;
    void CompleteExchange();
    void Finish(bool ok, const platform::TFailure& failure);
    // Redirect, cookie and authentication handling after the connection closed; true when
    // another exchange follows.
    bool AfterExchange();
    // Makes the Location of this answer, resolved against the current address, the next URL;
    // false (with the failure) when there is none to follow.
    bool TakeLocation(platform::TFailure& failure);
    void TakeProxyChoice();
    // The request input of the kind for the address, but for its credentials.
    TRequestInput ComposeInput(CmdType cmd, const TUrlParts& url) const;
    void SendText(const std::string& text);
    // Raises when a TLS stream was cut before the body was known to be whole.
    void CheckBodyComplete();

    TResponseReader FReader;
    TNextStep FNext = TNextStep::Succeed;
    // The current exchange's address taken apart.
    TUrlParts FUrl;
    std::string FRedirectedURL;
    // The request being composed is the call's first, whose server the credentials are for.
    bool FFirstExchange = true;
    TCallCredentials FCredentials;
};
