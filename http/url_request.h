// Taking an address apart and composing the request text: plain functions over values, so that
// every rule can be checked without a connection. THttpClient::ParseURL and BuildRequest
// (http_client.cpp) are thin wrappers around them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/cookie_jar.h"
#include "http/ext_strings.h"
#include "http/http_types.h"

// An address taken apart. Nothing of an earlier address carries over: an address that names no
// scheme is read as "http://" followed by it, and one without a host is refused.
struct TUrlParts {
    // As given; "/" is appended when it names neither a path, a query nor a fragment.
    std::string URL;
    std::string Scheme = "http"; // lower case
    std::string Host;            // bare: an IPv6 address without its brackets
    int32_t Port = 80;
    // The path and the query, encoded for the request line; at least "/". The fragment is
    // never part of it: it means something to the reader of the document, not to the server.
    std::string Path = "/";
    bool Secure = false; // https: TLS to the host
    // The "user:password@" before the host, decoded.
    bool HasCredentials = false;
    std::string User;
    std::string Password;
};

// Reads parts.URL and sets the rest. Raises "Empty URL", the integer conversion error of a port
// that is not a number, and otherwise a platform::Exception that says what is wrong: a NUL
// byte, a port beyond 1 to 65535, no host, or a host that cannot be one.
void TakeUrlApart(TUrlParts& parts);

// The address written out for a request through a proxy and as the base of a redirect: the
// scheme, the host and port (the port only when it is not the scheme's own), the path and the
// query. Never the credentials, never a fragment.
std::string AbsoluteAddress(const TUrlParts& parts);

// The address a document came from, which what it links to is relative to: `requested` when
// the call that fetched it followed no redirect (`redirectedTo` empty), otherwise where the
// redirects led, with the credentials written in `requested` where the call still sent them
// (the same host and port, and not from https to http) and the new address names none.
std::string DocumentAddress(const std::string& requested, const std::string& redirectedTo);

// The value of the Host line: the host (an IPv6 address in brackets), and the port when it is
// not the scheme's own.
std::string HostLineValue(const TUrlParts& parts);

// Everything one request is composed from.
struct TRequestInput {
    CmdType Cmd = CmdGet;
    TUrlParts Url;
    std::string Proxy;
    // The value of the Proxy-Authorization line, for Proxy only: empty sends none.
    std::string ProxyAuthorization;
    THeaderInfo Info;
    // The cookies of the run: those the jar holds for the address go on the Cookie line. With
    // a jar, the cookie taken from a redirect is the jar's to send, by its rules (it took the
    // answer's cookies too); without one, that cookie goes back to its own server only.
    std::shared_ptr<const TCookieJar> Jar;
    std::string TakenCookie;
    std::string TakenCookieHost;
    bool TakenCookieSecure = false; // the cookie came from an https answer
    // False on an exchange that a redirect took to another server: the user's credentials
    // (Info.UserId and Info.Password) are meant for the server the call was made to.
    bool SendCredentials = true;
    std::string LinkValue;
    std::string SendData;
    bool OutputFileMode = false;
    // The connection may stay open for a further request; otherwise the server is asked to
    // close it after its answer.
    bool KeepAlive = true;
};

// Whether a request to `toSecure` must go without what was given to or taken from an https
// exchange (the redirect cookie, the credentials): nothing of it may travel in clear text.
bool LeavesSecureTransport(bool fromSecure, bool toSecure);

// The value of the Cookie line: the jar's cookies for the address, then Info.Cookie unless it
// is the taken cookie and may not go (see TRequestInput::Jar); "" for no line.
std::string CookieLineValue(const TRequestInput& input);

// The value of the Referer line for a request to `toSecure`: the address without its
// credentials and fragment, which are no business of the server; "" (no line) for an https
// page and a plain http request, which would show in clear text where the user came from.
std::string RefererValue(const std::string& referer, bool toSecure);

// The "Basic" credentials: base64 of user + ':' + password in one unbroken run.
std::string BasicCredentials(const std::string& userId, const std::string& password);
// The value of a Proxy-Authorization line for a proxy's login: "Basic " and the credentials,
// and empty (no line) unless both the user and the password are given, as for a server.
std::string ProxyAuthorizationValue(const std::string& user, const std::string& password);

// The length that the "Content-Length: " line announces for the request's body; raises the
// file-open error when the body file (output file mode) cannot be opened.
int64_t RequestBodyLength(const TRequestInput& input);

// Whether the kind sends a body after the empty line.
bool SendsBody(CmdType cmd);

// Empties `lines` and fills it with the request line and the header lines, without line ends.
void BuildRequestLines(const TRequestInput& input, TExStringList& lines);
