#include "http/redirects.h"

#include "http/schemes.h"
#include "http/url_resolve.h"
#include "platform/sysutils.h"

std::string RedirectTarget(const std::string& base, const TResponseHeaderParser& answer,
                           std::string& reason) {
    // Only this answer's own Location counts: an earlier answer's would fetch another file.
    if (!answer.HasLocation || answer.Location.empty()) {
        reason = "Redirect without a Location";
        return {};
    }
    TUriParts target = SplitUri(ResolveReference(base, answer.Location));
    // Other schemes are not HTTP: speaking HTTP to them would fetch something else, or
    // nothing, and call it the file.
    const TScheme* scheme = FindScheme(target.Scheme);
    if (scheme == nullptr || !scheme->Fetched || !target.HasAuthority || target.Authority.empty()) {
        reason = "Redirect to an unsupported address";
        return {};
    }
    // A fragment is never sent, and an empty path is the root (appended as a character: g++ 12
    // warns falsely of an overlapping copy for the literal in optimised builds).
    target.HasFragment = false;
    if (target.Path.empty()) target.Path.push_back('/');
    return JoinUri(target);
}

void TCallCredentials::Apply(bool first, const TUrlParts& url, TRequestInput& input) {
    if (first) {
        FHost = url.Host;
        FPort = url.Port;
        FSecure = url.Secure;
        FInUrl = url.HasCredentials;
        FUser = url.User;
        FPassword = url.Password;
        // An address that names its user alone takes the password given for that user.
        if (FInUrl && FPassword.empty() && input.Info.UserId == FUser)
            FPassword = input.Info.Password;
    }
    if (FInUrl) {
        input.Info.UserId = FUser;
        input.Info.Password = FPassword;
    }
    input.SendCredentials = first || (platform::SameText(url.Host, FHost) && url.Port == FPort &&
                                      !LeavesSecureTransport(FSecure, url.Secure));
}
