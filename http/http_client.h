// THttpClient: an HTTP/1.0 client component on top of the TCP client component.
//
// One call of a request operation is one transaction: every exchange opens a fresh
// connection, sends one request, reads the answer's header and body into files or strings,
// reports the outcome through the events and closes the connection; redirect answers start
// another exchange. Everything runs on the calling thread and every event fires there. The
// component itself must be created on a thread that pumps messages (see TTcpClient).
// Abort may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "http/ext_strings.h"
#include "http/http_types.h"
#include "sock/tcp_client.h"

class THttpClient : public TTcpClient {
public:
    explicit THttpClient(platform::TComponent* AOwner);
    ~THttpClient() override;

    // A call ends after this many exchanges even when the server keeps redirecting; the call
    // then reports OnFailure with the request's kind.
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
    TResultEvent OnSuccess;               // status 298 or less (0 included)
    TResultEvent OnFailure;               // status 400 or more, or too many exchanges
    THandlerEvent OnRedirect;             // status 300 to 398; Handled = true ends the call
    platform::TNotifyEvent OnAuthenticationNeeded; // status 401, after the connection closed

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

private:
    void Run(CmdType cmd, const std::string& AURL);
    void RunExchange();
    void CompleteExchange();
    // Redirect, cookie and authentication handling after the connection closed; true when
    // another exchange follows.
    bool AfterExchange();
    void SendText(const std::string& text);
    // Raises when a TLS stream was cut before the body was known to be whole.
    void CheckBodyComplete();

    // The call's credentials belong to the server of its first exchange.
    bool FFirstExchange = true;
    std::string FCredentialHost;
    int32_t FCredentialPort = 0;
    bool FCredentialSecure = false;
    // The current answer announced its body's length.
    bool FLengthAnnounced = false;
};
