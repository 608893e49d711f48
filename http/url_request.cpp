#include "http/url_request.h"

#include "http/address.h"
#include "http/schemes.h"
#include "http/uu_processor.h"
#include "platform/exceptions.h"
#include "platform/outcome.h"
#include "platform/sysutils.h"

namespace {

// The address cannot be fetched as it is: another try would fail the same way.
[[noreturn]] void Unusable(std::string why) {
    throw platform::EFailure(platform::TFailureKind::BadAddress, std::move(why));
}

int32_t DefaultPortOf(const std::string& scheme) {
    const TScheme* known = FindScheme(scheme);
    return (known != nullptr ? *known : PlainHttp()).DefaultPort;
}

// A host name holds no space and no control byte: either would end or break the Host line.
void CheckHostName(const std::string& host) {
    if (host.empty()) Unusable("The address names no host");
    for (const char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            Unusable("Invalid host name: " + host);
}

const char* VerbOf(CmdType cmd) {
    switch (cmd) {
    case CmdGet:
        return "GET ";
    case CmdOptions:
        return "OPTIONS ";
    case CmdHead:
        return "HEAD ";
    case CmdPost:
        return "POST ";
    case CmdPut:
        return "PUT ";
    case CmdPatch:
        return "PATCH ";
    case CmdCopy:
        return "COPY ";
    case CmdMove:
        return "MOVE ";
    case CmdDelete:
        return "DELETE ";
    case CmdLink:
        return "LINK ";
    case CmdUnlink:
        return "UNLINK ";
    case CmdTrace:
        return "TRACE ";
    // A request without a request line is no HTTP request at all; a body sent on its own is
    // what POST carries, and the body goes out as given, like PUT's.
    case CmdBodyOnly:
        return "POST ";
    }
    return "GET ";
}

bool HasLengthLine(CmdType cmd) {
    switch (cmd) {
    case CmdPost:
    case CmdPut:
    case CmdPatch:
    case CmdLink:
    case CmdUnlink:
    case CmdTrace:
    case CmdBodyOnly:
        return true;
    default:
        return false;
    }
}

// The user's line in place of the client's lines of that name (Accept has two), or without
// them when its value is empty. A line that ReadUserHeader would refuse never goes, whoever
// composed the input.
void SetUserHeader(TExStringList& lines, const TUserHeader& header) {
    TUserHeader checked;
    if (!ReadUserHeader(header.Name + ": " + header.Value, checked).empty()) return;
    int first = -1;
    for (int index; (index = lines.IndexOfHeader(checked.Name)) != -1;) {
        if (first == -1) first = index;
        lines.Delete(index);
    }
    if (checked.Value.empty()) return;
    const std::string line = checked.Name + ": " + checked.Value;
    if (first == -1)
        lines.Add(line);
    else
        lines.Insert(first, line);
}

} // namespace

void TakeUrlApart(TUrlParts& parts) {
    const std::string given = parts.URL;
    parts = TUrlParts();
    parts.URL = given;
    if (given.empty()) Unusable("Empty URL");
    // The system would end the request, and any file name made of it, at that byte.
    if (given.find('\0') != std::string::npos) Unusable("The address holds a NUL byte");
    std::string rest = given.substr(0, given.find('#'));
    const size_t schemeLength = SchemeAndSlashesLength(rest);
    if (schemeLength > 0) {
        parts.Scheme = platform::LowerCase(rest.substr(0, schemeLength - 3));
        rest.erase(0, schemeLength);
    }
    const TScheme* scheme = FindScheme(parts.Scheme);
    parts.Secure = scheme != nullptr && scheme->Secure;
    parts.Port = DefaultPortOf(parts.Scheme);

    const auto authorityEnd = rest.find_first_of("/?");
    std::string authority = rest.substr(0, authorityEnd);
    const std::string pathAndQuery =
        authorityEnd == std::string::npos ? std::string() : rest.substr(authorityEnd);
    // The last "@" ends the credentials: a password may hold one, a host never does.
    const auto at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string credentials = authority.substr(0, at);
        const auto colon = credentials.find(':');
        parts.HasCredentials = true;
        parts.User = PercentDecoded(credentials.substr(0, colon));
        if (colon != std::string::npos)
            parts.Password = PercentDecoded(credentials.substr(colon + 1));
        authority.erase(0, at + 1);
    }
    THostPort hostPort;
    const std::string error = SplitHostPort(authority, hostPort);
    if (!error.empty()) Unusable(error);
    if (hostPort.HasPort) {
        const int32_t port = platform::StrToInt(hostPort.PortText);
        // Only 16 bits reach the socket: 65616 would quietly become port 80.
        if (port < 1 || port > 65535)
            Unusable("Port " + hostPort.PortText + " is out of range (1 to 65535)");
        parts.Port = port;
    }
    CheckHostName(hostPort.Host);
    parts.Host = hostPort.Host;

    if (pathAndQuery.empty() || pathAndQuery[0] == '?')
        parts.Path = "/" + pathAndQuery;
    else
        parts.Path = pathAndQuery;
    // Whole, however long: a cut path would ask for another document and save it under the
    // queued name. A byte that may not stand in a request line goes as %XX.
    parts.Path = EncodedForRequest(parts.Path);
    if (pathAndQuery.empty() && given.find('#') == std::string::npos) parts.URL += '/';
}

std::string AbsoluteAddress(const TUrlParts& parts) {
    // Appended piece by piece: g++ 12 takes "literal" + temporary for an overlapping copy in
    // optimised builds and warns.
    std::string address = parts.Scheme;
    address += "://";
    address += HostLineValue(parts);
    address += parts.Path;
    return address;
}

std::string DocumentAddress(const std::string& requested, const std::string& redirectedTo) {
    if (redirectedTo.empty()) return requested;
    TUrlParts from;
    from.URL = requested;
    TakeUrlApart(from);
    TUrlParts to;
    to.URL = redirectedTo;
    TakeUrlApart(to);
    if (!from.HasCredentials || to.HasCredentials || !platform::SameText(from.Host, to.Host) ||
        from.Port != to.Port || LeavesSecureTransport(from.Secure, to.Secure)) {
        return redirectedTo;
    }
    // The credentials as they were written, escapes and all, so that they read the same again.
    const size_t start = SchemeAndSlashesLength(requested);
    const size_t at = requested.substr(0, requested.find_first_of("/?#", start)).rfind('@');
    std::string document = to.URL;
    document.insert(SchemeAndSlashesLength(document), requested, start, at + 1 - start);
    return document;
}

std::string HostLineValue(const TUrlParts& parts) {
    if (parts.Host.empty()) return {};
    return AuthorityText(parts.Host, parts.Port, DefaultPortOf(parts.Scheme));
}

std::string GivenCookie(const TRequestInput& input) {
    const TUrlParts& url = input.Url;
    const std::string& given = input.Info.Cookie;
    const bool taken = !given.empty() && given == input.TakenCookie;
    // A cookie taken from one server's redirect goes back to that server only.
    const bool foreign = !platform::SameText(url.Host, input.TakenCookieHost) ||
                         LeavesSecureTransport(input.TakenCookieSecure, url.Secure);
    return taken && (input.Jar || foreign) ? std::string() : given;
}

std::string CookieLineValue(const TRequestInput& input) {
    const TUrlParts& url = input.Url;
    std::string line = input.Jar ? input.Jar->CookieHeader({url.Secure, url.Host, url.Path}) : "";
    const std::string given = GivenCookie(input);
    if (given.empty()) return line;
    if (!line.empty()) line += "; ";
    return line + given;
}

std::string RefererValue(const std::string& referer, bool toSecure) {
    const size_t schemeLength = SchemeAndSlashesLength(referer);
    if (schemeLength == 0) return referer.substr(0, referer.find('#'));
    if (LeavesSecureTransport(platform::SameText(referer.substr(0, schemeLength), "https://"),
                              toSecure))
        return "";
    std::string value = referer.substr(0, referer.find('#'));
    const size_t authorityEnd = value.find_first_of("/?", schemeLength);
    const size_t at = value.substr(0, authorityEnd).rfind('@');
    if (at != std::string::npos && at >= schemeLength)
        value.erase(schemeLength, at + 1 - schemeLength);
    return value;
}

bool LeavesSecureTransport(bool fromSecure, bool toSecure) {
    return fromSecure && !toSecure;
}

std::string BasicCredentials(const std::string& userId, const std::string& password) {
    const std::string plain = userId + ":" + password;
    platform::TMemoryStream input;
    platform::TMemoryStream output;
    input.WriteBuffer(plain.data(), static_cast<int32_t>(plain.size()));
    TUUProcessor encoder(nullptr);
    encoder.Method = uuMime;
    encoder.InputStream = &input;
    encoder.OutputStream = &output;
    encoder.Encode();
    std::string encoded;
    for (const char ch : output.Data())
        if (ch != '\r' && ch != '\n') encoded += ch;
    return encoded;
}

std::string ProxyAuthorizationValue(const std::string& user, const std::string& password) {
    if (user.empty() || password.empty()) return {};
    return "Basic " + BasicCredentials(user, password);
}

bool SendsBody(CmdType cmd) {
    return cmd == CmdPost || cmd == CmdPut || cmd == CmdPatch || cmd == CmdTrace ||
           cmd == CmdBodyOnly;
}

int64_t RequestBodyLength(const TRequestInput& input) {
    // LINK and UNLINK carry their information in the Link line and send no body, so the
    // length they announce is 0: a length line must describe what actually follows.
    if (!SendsBody(input.Cmd)) return 0;
    if (input.OutputFileMode) {
        platform::TFileStream file(input.SendData, platform::TFileMode::fmOpenRead);
        return file.Size();
    }
    return static_cast<int64_t>(input.SendData.size());
}

void BuildRequestLines(const TRequestInput& input, TExStringList& lines) {
    const TUrlParts& url = input.Url;
    const THeaderInfo& info = input.Info;
    lines.Clear();
    lines.Add(VerbOf(input.Cmd) + (input.Proxy.empty() ? url.Path : AbsoluteAddress(url)) +
              " HTTP/1.1");
    lines.SetHeader("Host", HostLineValue(url));
    if (!input.Proxy.empty()) lines.SetHeader("Proxy-Authorization", input.ProxyAuthorization);
    if (!input.KeepAlive) lines.Add("Connection: close");
    lines.Add("Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff");
    lines.Add("Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript");
    lines.SetHeader("User-Agent", info.LocalProgram);
    lines.SetHeader("From", info.LocalMailAddress);
    lines.SetHeader("Cookie", CookieLineValue(input));
    lines.SetHeader("Referer", RefererValue(info.Referer, url.Secure));
    if (input.SendCredentials && !info.UserId.empty() && !info.Password.empty())
        lines.SetHeader("Authorization", "Basic " + BasicCredentials(info.UserId, info.Password));
    lines.SetHeader("Range", info.Range);
    lines.SetHeader("If-Range", info.IfRange);
    lines.SetHeader("If-None-Match", info.IfNoneMatch);
    lines.SetHeader("If-Modified-Since", info.IfModifiedSince);
    lines.Add("Content-type: application/x-www-form-urlencoded");
    for (const TUserHeader& header : info.UserHeaders) SetUserHeader(lines, header);
    if (input.Cmd == CmdCopy || input.Cmd == CmdMove) lines.Add("URI-header: " + input.LinkValue);
    if (input.Cmd == CmdLink || input.Cmd == CmdUnlink) lines.Add("Link: " + input.LinkValue);
    if (HasLengthLine(input.Cmd))
        lines.Add("Content-Length: " + platform::IntToStr(RequestBodyLength(input)));
    // A line break in a value would end its line and begin one of the sender's choosing. The
    // settings and callers refuse one where they take it; whatever slipped past them (a kept
    // queue edited by hand, say) leaves in no request.
    static const std::string Breaks("\r\n\0", 3);
    for (int index = 0; index < lines.Count(); ++index) {
        const std::string& line = lines[index];
        if (line.find_first_of(Breaks) == std::string::npos) continue;
        Unusable(index == 0 ? "The address holds a line break"
                            : "The request's " + line.substr(0, line.find(':')) +
                                  " line would hold a line break");
    }
}
