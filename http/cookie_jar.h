// The cookies of a run: what servers set with Set-Cookie (and what a cookie file brings in),
// kept by the rules browsers keep them by, and the Cookie line each request carries. A cookie
// goes only to the hosts its domain covers (only to its own host when it named no domain),
// only below its path, and a Secure one only over https. No cookie may be set for a public
// suffix ("com", "co.uk"), so that no site can plant one for every other site under it. The
// jar is shared by the slots' threads; each call holds its lock only while it copies or
// changes the cookies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct TCookie {
    std::string Name;
    std::string Value;
    // In lower case, without a leading dot: the host that set it, when HostOnly.
    std::string Domain;
    std::string Path = "/";
    // Sent to the host named by Domain alone, not to the hosts below it.
    bool HostOnly = true;
    bool Secure = false;
    bool HttpOnly = false;
    // A persistent cookie lives until Expires (seconds since 1970, UTC); any other ends with
    // the run.
    bool Persistent = false;
    int64_t Expires = 0;
    // Set by the jar: the earlier a cookie came, the smaller. A cookie that replaces another
    // keeps the number of the one it replaced.
    uint64_t Order = 0;
};

// The request an answer came with, or that a Cookie line is for.
struct TCookieRequest {
    bool Secure = false; // over https
    std::string Host;    // as the address names it, any letter case; an IPv6 address bare
    // The path of the request; what follows a "?" or a "#" does not count.
    std::string Path = "/";
};

// Seconds since 1970, UTC.
using TCookieClock = std::function<int64_t()>;
int64_t SystemSeconds();

// Limits that keep one site, or all of them together, from filling the memory: a larger cookie
// is ignored; beyond the counts the cookies that came first go first.
constexpr size_t MaxCookieBytes = 4096; // name and value together
constexpr size_t MaxCookiesPerDomain = 50;
constexpr size_t MaxCookies = 3000;

class TCookieJar {
public:
    explicit TCookieJar(TCookieClock clock = SystemSeconds);

    // Takes the value of one Set-Cookie line of an answer to `request`. Returns "" when it was
    // taken (kept, or, for one that has expired already, the cookie it names removed);
    // otherwise why it was ignored.
    std::string SetCookie(const TCookieRequest& request, const std::string& value);

    // Takes a cookie that no answer set (one read from a file): its Domain, HostOnly, Path and
    // flags as given. A domain that is a public suffix or an IP address keeps the cookie to
    // that one host. Returns "" when it was kept, otherwise why not.
    std::string Add(TCookie cookie);

    // The value of the Cookie line for the request: "name=value" pairs joined by "; ", the
    // cookies with longer paths first, then those that came first. "" when none goes.
    std::string CookieHeader(const TCookieRequest& request) const;

    // Every cookie that has not expired, in the order they came.
    std::vector<TCookie> Cookies() const;

    // The jar's clock: what it takes the time to be.
    int64_t Now() const { return FClock(); }

private:
    // The cookie checked against those kept, then kept in their place; under the lock.
    std::string StoreLocked(TCookie cookie, bool fromSecure, int64_t now);
    void EvictLocked(const std::string& domain, int64_t now);

    TCookieClock FClock;
    mutable std::mutex FMutex;
    std::vector<TCookie> FCookies;
    uint64_t FNextOrder = 1;
};

// Whether a cookie of `domain` may go to `host` (both in lower case): the same name, or a host
// below the domain that is no IP address.
bool CookieDomainMatch(const std::string& host, const std::string& domain);
// Whether a cookie of `cookiePath` goes with a request for `requestPath`: the same path, or one
// below it.
bool CookiePathMatch(const std::string& requestPath, const std::string& cookiePath);
// The path a cookie takes when it names none: the folder of the request's path.
std::string DefaultCookiePath(const std::string& requestPath);
