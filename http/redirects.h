// What a redirect may change, and what it may not: where it leads (only to an address the client
// fetches), and that the user's credentials go to the server the call was made to, never to one
// that a redirect named.
#pragma once

#include <cstdint>
#include <string>

#include "http/response_header.h"
#include "http/url_request.h"

// The address that `answer`'s own Location names, resolved against `base` (the address the
// answer came from), without its fragment and with "/" for an empty path; "" with `reason`
// when there is none to follow (no Location, or one of a scheme the client does not fetch, or
// without a host).
std::string RedirectTarget(const std::string& base, const TResponseHeaderParser& answer,
                           std::string& reason);

// The credentials of one call: those of its address, or else the settings' (`info`), belong to
// the server of its first exchange.
class TCallCredentials {
public:
    // Each exchange of a call, in order, before its request is composed; `first` for the
    // call's first one. Puts into `input` the credentials it may carry: the address's own where
    // the call's address had them (with the password of `input`'s for the same user, when the
    // address names its user alone), and only to the server of the first exchange (the same
    // host and port, and not from https to http).
    void Apply(bool first, const TUrlParts& url, TRequestInput& input);

private:
    std::string FHost;
    int32_t FPort = 0;
    bool FSecure = false;
    bool FInUrl = false;
    std::string FUser;
    std::string FPassword;
};
