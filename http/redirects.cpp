// After an exchange: following a redirect, the cookie it set, authentication, and whether
// another exchange follows.
#include "http/http_client.h"
#include "http/schemes.h"
#include "http/url_resolve.h"

bool THttpClient::AfterExchange() {
    const bool again = FNext == TNextStep::Follow || FNext == TNextStep::Repeat;
    if (again && ReplyNumber >= 300 && ReplyNumber <= 398) {
        bool handled = false;
        if (!SetCookieValue.empty()) {
            HeaderInfo.Cookie = SetCookieValue;
            TakenCookie = SetCookieValue;
            TakenCookieHost = Host;
            TakenCookieSecure = Secure;
        }
        if (OnRedirect) OnRedirect(handled);
        if (handled) {
            Finish(false, "Redirect left to the caller");
            return false;
        }
    }
    if (ReplyNumber == 401) {
        if (OnAuthenticationNeeded) OnAuthenticationNeeded(this);
        return false;
    }
    return again;
}

bool THttpClient::TakeLocation(std::string& reason) {
    // Only this answer's own Location counts: an earlier answer's would fetch another file.
    if (!FAnswer.HasLocation || FAnswer.Location.empty()) {
        reason = "Redirect without a Location";
        return false;
    }
    TUriParts target = SplitUri(ResolveReference(CurrentAddress(), FAnswer.Location));
    // Other schemes are not HTTP: speaking HTTP to them would fetch something else, or
    // nothing, and call it the file.
    const TScheme* scheme = FindScheme(target.Scheme);
    if (scheme == nullptr || !scheme->Fetched || !target.HasAuthority || target.Authority.empty()) {
        reason = "Redirect to an unsupported address";
        return false;
    }
    // A fragment is never sent, and an empty path is the root (appended as a character: g++ 12
    // warns falsely of an overlapping copy for the literal in optimised builds).
    target.HasFragment = false;
    if (target.Path.empty()) target.Path.push_back('/');
    URL = JoinUri(target);
    FRedirectedURL = URL;
    return true;
}

// The address of the current exchange, written out whole, as a base to resolve against.
std::string THttpClient::CurrentAddress() const {
    return AbsoluteAddress(FUrl);
}
