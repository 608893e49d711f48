// Taking a URL apart and composing the request text: plain functions over values, so that
// every rule can be checked without a connection. THttpClient::ParseURL and BuildRequest
// (request_composer.cpp) are thin wrappers around them.
#pragma once

#include <cstdint>
#include <string>

#include "http/ext_strings.h"
#include "http/http_types.h"

// What TakeUrlApart reads and rewrites. Host and Port keep their values where the URL names
// none (a path-only URL goes to the previous request's host).
struct TUrlParts {
    std::string URL;
    std::string Host;
    int32_t Port = 0;
    std::string Path;
    bool Secure = false; // https: TLS to the host; kept, like Host, where the URL names no scheme
};

// Raises "Empty URL" or the integer conversion error of a port that is not a number.
void TakeUrlApart(TUrlParts& parts);

// Everything one request is composed from.
struct TRequestInput {
    CmdType Cmd = CmdGet;
    TUrlParts Url;
    std::string Proxy;
    THeaderInfo Info;
    std::string TakenCookie;
    std::string TakenCookieHost;
    bool TakenCookieSecure = false; // the cookie came from an https answer
    // False on an exchange that a redirect took to another server: the user's credentials
    // are meant for the server the call was made to.
    bool SendCredentials = true;
    std::string LinkValue;
    std::string SendData;
    bool OutputFileMode = false;
};

// Whether a request to `toSecure` must go without what was given to or taken from an https
// exchange (the redirect cookie, the credentials): nothing of it may travel in clear text.
bool LeavesSecureTransport(bool fromSecure, bool toSecure);

// The "Basic" credentials: base64 of user + ':' + password in one unbroken run.
std::string BasicCredentials(const std::string& userId, const std::string& password);

// The length that the "Content-Length: " line announces for the request's body; raises the
// file-open error when the body file (output file mode) cannot be opened.
int64_t RequestBodyLength(const TRequestInput& input);

// Whether the kind sends a body after the empty line.
bool SendsBody(CmdType cmd);

// Empties `lines` and fills it with the request line and the header lines, without line ends.
void BuildRequestLines(const TRequestInput& input, TExStringList& lines);
