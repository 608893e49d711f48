#include "http/url_request.h"

#include "http/nth_field.h"
#include "http/uu_processor.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace {

// Position of the n-th '/' of the text, or npos.
std::string::size_type NthSlash(const std::string& text, int n) {
    std::string::size_type position = std::string::npos;
    for (int i = 0; i < n; ++i) {
        position = text.find('/', position == std::string::npos ? 0 : position + 1);
        if (position == std::string::npos) break;
    }
    return position;
}

std::string PathOf(const std::string& url) {
    std::string::size_type start = std::string::npos;
    if (url.find("//") != std::string::npos)
        start = NthSlash(url, 3);
    else
        start = url.find('/');
    if (start == std::string::npos) return {};
    // Whole, however long: a cut path would ask for another document and save it under the
    // queued name.
    return url.substr(start);
}

int32_t SchemePort(const std::string& url, int32_t port) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) return port;
    const std::string scheme = platform::LowerCase(url.substr(0, colon));
    if (scheme == "gopher") return 70;
    if (scheme == "ftp") return 21;
    if (scheme == "https") return 443;
    return 80;
}

// Only a URL that names a scheme decides; a path or a bare host goes where the last one went.
bool SchemeIsSecure(const std::string& url, bool secure) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) return secure;
    return platform::LowerCase(url.substr(0, colon)) == "https";
}

std::string HostTextOf(const std::string& url) {
    if (url.find("//") != std::string::npos) return NthField(url, '/', 3);
    if (!url.empty() && url[0] == '/') return {};
    return NthField(url, '/', 1);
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

} // namespace

void TakeUrlApart(TUrlParts& parts) {
    if (parts.URL.empty()) throw platform::Exception("Empty URL");
    if (parts.Port == 0) parts.Port = 80;
    parts.Path = PathOf(parts.URL);
    parts.Port = SchemePort(parts.URL, parts.Port);
    parts.Secure = SchemeIsSecure(parts.URL, parts.Secure);

    std::string hostText = HostTextOf(parts.URL);
    const auto colon = hostText.find(':');
    if (colon != std::string::npos) {
        parts.Port = platform::StrToInt(NthField(hostText, ':', 2));
        hostText.erase(colon);
    }
    if (!hostText.empty()) parts.Host = hostText;
    if (parts.Path.empty()) {
        parts.Path.assign(1, '/');
        parts.URL += '/';
    }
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
    lines.Add(VerbOf(input.Cmd) + (input.Proxy.empty() ? url.Path : url.URL) + " HTTP/1.0");
    if (!input.Proxy.empty()) {
        lines.Add("Proxy-Connection: Keep-Alive");
        lines.Add("Host: " + url.Host);
    }
    lines.SetHeader("Host", url.Host);
    lines.Add("Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff");
    lines.Add("Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript");
    lines.SetHeader("User-Agent", info.LocalProgram);
    lines.SetHeader("From", info.LocalMailAddress);
    // A cookie taken from one server's redirect goes back to that server only.
    const bool foreignCookie = info.Cookie == input.TakenCookie &&
                               (!platform::SameText(url.Host, input.TakenCookieHost) ||
                                LeavesSecureTransport(input.TakenCookieSecure, url.Secure));
    lines.SetHeader("Cookie", foreignCookie ? std::string() : info.Cookie);
    lines.SetHeader("Referer", info.Referer);
    if (input.SendCredentials && !info.UserId.empty() && !info.Password.empty())
        lines.SetHeader("Authorization", "Basic " + BasicCredentials(info.UserId, info.Password));
    lines.SetHeader("Range", info.Range);
    lines.SetHeader("If-Range", info.IfRange);
    lines.Add("Content-type: application/x-www-form-urlencoded");
    if (input.Cmd == CmdCopy || input.Cmd == CmdMove) lines.Add("URI-header: " + input.LinkValue);
    if (input.Cmd == CmdLink || input.Cmd == CmdUnlink) lines.Add("Link: " + input.LinkValue);
    if (HasLengthLine(input.Cmd))
        lines.Add("Content-Length: " + platform::IntToStr(RequestBodyLength(input)));
}
