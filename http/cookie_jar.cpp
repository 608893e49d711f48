#include "http/cookie_jar.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "http/cookie_date.h"
#include "http/public_suffix.h"
#include "platform/sysutils.h"

namespace {

constexpr int64_t Earliest = std::numeric_limits<int64_t>::min();
constexpr int64_t Latest = std::numeric_limits<int64_t>::max();

std::string TrimmedWhitespace(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A tab counts too: it would split the cookie's line in a cookies file.
bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

bool IsIpAddress(const std::string& host) {
    unsigned char address[16];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The path the request is for, without its query or fragment.
std::string RequestPath(const std::string& path) {
    const std::string bare = path.substr(0, path.find_first_of("?#"));
    return bare.empty() || bare[0] != '/' ? "/" : bare;
}

// Why a name and a value cannot be a cookie that goes out on a Cookie line as it is; "" when
// they can.
std::string CookieTextProblem(const std::string& name, const std::string& value) {
    if (name.empty()) return "the cookie has no name";
    if (HasControlCharacter(name) || HasControlCharacter(value))
        return "the cookie holds a control character";
    if (name.find_first_of("=;") != std::string::npos || value.find(';') != std::string::npos)
        return "the cookie's name or value holds a \"=\" or a \";\"";
    if (name.size() + value.size() > MaxCookieBytes)
        return "the cookie is larger than " + std::to_string(MaxCookieBytes) + " bytes";
    return "";
}

bool IsExpired(const TCookie& cookie, int64_t now) {
    return cookie.Persistent && cookie.Expires <= now;
}

// The attributes of a Set-Cookie line that the jar reads; of an attribute given twice, the
// last counts. A value that cannot be read leaves what an earlier one set.
struct TCookieAttributes {
    std::optional<int64_t> Expires;
    std::optional<int64_t> MaxAge; // the time it ends at
    std::string Domain;
    std::string Path; // "" for the default path
    bool Secure = false;
    bool HttpOnly = false;
};

// Max-Age: digits with an optional minus; a value of zero or less has expired already.
std::optional<int64_t> MaxAgeEnd(const std::string& value, int64_t now) {
    if (value.empty()) return std::nullopt;
    const bool negative = value[0] == '-';
    const size_t digitsFrom = negative ? 1 : 0;
    if (digitsFrom == value.size()) return std::nullopt;
    int64_t seconds = 0;
    for (size_t i = digitsFrom; i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9') return std::nullopt;
        // A number too long for the clock means as long as the clock goes.
        if (seconds <= (Latest - 9) / 10)
            seconds = seconds * 10 + (value[i] - '0');
        else
            seconds = Latest;
    }
    if (negative || seconds == 0) return Earliest;
    return now > Latest - seconds ? Latest : now + seconds;
}

void ReadAttribute(const std::string& text, int64_t now, TCookieAttributes& attributes) {
    const auto equals = text.find('=');
    const std::string name = platform::LowerCase(TrimmedWhitespace(text.substr(0, equals)));
    const std::string value =
        equals == std::string::npos ? "" : TrimmedWhitespace(text.substr(equals + 1));
    if (name == "expires") {
        if (const auto date = CookieDate(value)) attributes.Expires = *date;
    } else if (name == "max-age") {
        if (const auto end = MaxAgeEnd(value, now)) attributes.MaxAge = *end;
    } else if (name == "domain") {
        // An empty domain would mean nothing; a leading dot is what old servers wrote.
        if (!value.empty())
            attributes.Domain = platform::LowerCase(value[0] == '.' ? value.substr(1) : value);
    } else if (name == "path") {
        const bool usable = !value.empty() && value[0] == '/' && !HasControlCharacter(value);
        attributes.Path = usable ? value : "";
    } else if (name == "secure") {
        attributes.Secure = true;
    } else if (name == "httponly") {
        attributes.HttpOnly = true;
    }
}

// The domain and host-only flag of a cookie that an answer from `host` set with the Domain
// attribute `domain` ("" for none); "" when it may, otherwise why not.
std::string CookieScope(const std::string& host, std::string domain, TCookie& cookie) {
    // A host that is itself a public suffix may keep a cookie to itself, never give one to the
    // hosts below it.
    if (!domain.empty() && IsPublicSuffix(domain)) {
        if (domain != host) return "the domain " + domain + " is a public suffix";
        domain.clear();
    }
    if (!domain.empty() && !CookieDomainMatch(host, domain))
        return "the domain " + domain + " does not cover the host " + host;
    cookie.HostOnly = domain.empty() || IsIpAddress(host);
    cookie.Domain = cookie.HostOnly ? host : domain;
    return "";
}

// Whether a cookie of an http answer would take the place of a Secure cookie, which only an
// https answer may set or change.
bool ShadowsSecureCookie(const TCookie& kept, const TCookie& cookie) {
    return kept.Secure && kept.Name == cookie.Name &&
           (CookieDomainMatch(kept.Domain, cookie.Domain) ||
            CookieDomainMatch(cookie.Domain, kept.Domain)) &&
           CookiePathMatch(cookie.Path, kept.Path);
}

bool Goes(const TCookie& cookie, const TCookieRequest& request, const std::string& host,
          const std::string& path) {
    const bool hostFits =
        cookie.HostOnly ? host == cookie.Domain : CookieDomainMatch(host, cookie.Domain);
    return hostFits && CookiePathMatch(path, cookie.Path) && (!cookie.Secure || request.Secure);
}

} // namespace

int64_t SystemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool CookieDomainMatch(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    return !domain.empty() && host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.' && !IsIpAddress(host);
}

bool CookiePathMatch(const std::string& requestPath, const std::string& cookiePath) {
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
           requestPath[cookiePath.size()] == '/';
}

std::string DefaultCookiePath(const std::string& requestPath) {
    const std::string path = RequestPath(requestPath);
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

TCookieJar::TCookieJar(TCookieClock clock) : FClock(std::move(clock)) {}

std::string TCookieJar::SetCookie(const TCookieRequest& request, const std::string& value) {
    const int64_t now = FClock();
    const auto semicolon = value.find(';');
    const std::string pair = value.substr(0, semicolon);
    const auto equals = pair.find('=');
    if (equals == std::string::npos) return "the cookie has no \"=\"";
    TCookie cookie;
    cookie.Name = TrimmedWhitespace(pair.substr(0, equals));
    cookie.Value = TrimmedWhitespace(pair.substr(equals + 1));
    if (std::string problem = CookieTextProblem(cookie.Name, cookie.Value); !problem.empty())
        return problem;

    TCookieAttributes attributes;
    for (size_t at = semicolon; at != std::string::npos;) {
        const auto next = value.find(';', at + 1);
        ReadAttribute(value.substr(at + 1, next == std::string::npos ? next : next - at - 1), now,
                      attributes);
        at = next;
    }
    // Max-Age says how long from now, which no clock on the server can get wrong; it wins.
    const std::optional<int64_t> end = attributes.MaxAge ? attributes.MaxAge : attributes.Expires;
    cookie.Persistent = end.has_value();
    cookie.Expires = end.value_or(0);
    cookie.Path = attributes.Path.empty() ? DefaultCookiePath(request.Path) : attributes.Path;
    cookie.Secure = attributes.Secure;
    cookie.HttpOnly = attributes.HttpOnly;
    // What came in clear text may have been written by anyone on the way: it must not pass for
    // a cookie that only goes over https.
    if (cookie.Secure && !request.Secure) return "a Secure cookie came over http";
    if (request.Host.empty()) return "the answer names no host";
    if (std::string problem =
            CookieScope(platform::LowerCase(request.Host), attributes.Domain, cookie);
        !problem.empty())
        return problem;

    const std::lock_guard lock(FMutex);
    return StoreLocked(std::move(cookie), request.Secure, now);
}

std::string TCookieJar::Add(TCookie cookie) {
    const int64_t now = FClock();
    if (std::string problem = CookieTextProblem(cookie.Name, cookie.Value); !problem.empty())
        return problem;
    cookie.Domain = platform::LowerCase(cookie.Domain);
    if (!cookie.Domain.empty() && cookie.Domain[0] == '.') cookie.Domain.erase(0, 1);
    if (cookie.Domain.empty() || HasControlCharacter(cookie.Domain) ||
        cookie.Domain.find_first_of(" \t") != std::string::npos)
        return "the cookie has no domain it can go to";
    if (cookie.Path.empty() || cookie.Path[0] != '/' || HasControlCharacter(cookie.Path))
        return "the cookie's path does not begin with \"/\"";
    if (IsExpired(cookie, now)) return "the cookie has expired";
    if (!cookie.HostOnly && (IsPublicSuffix(cookie.Domain) || IsIpAddress(cookie.Domain)))
        cookie.HostOnly = true;
    const std::lock_guard lock(FMutex);
    return StoreLocked(std::move(cookie), true, now);
}

std::string TCookieJar::StoreLocked(TCookie cookie, bool fromSecure, int64_t now) {
    if (!fromSecure && !cookie.Secure &&
        std::any_of(FCookies.begin(), FCookies.end(), [&](const TCookie& kept) {
            return !IsExpired(kept, now) && ShadowsSecureCookie(kept, cookie);
        }))
        return "a Secure cookie of that name is kept, which only https may change";
    const auto same = std::find_if(FCookies.begin(), FCookies.end(), [&](const TCookie& kept) {
        return kept.Name == cookie.Name && kept.Domain == cookie.Domain && kept.Path == cookie.Path;
    });
    const bool replaces = same != FCookies.end();
    cookie.Order = replaces ? same->Order : FNextOrder;
    if (replaces) FCookies.erase(same);
    // An expiry in the past is how a server takes its cookie back.
    if (IsExpired(cookie, now)) return "";
    if (!replaces) ++FNextOrder;
    const std::string domain = cookie.Domain;
    // Kept in the order they came, so that the first ones are those to go when room is short.
    FCookies.insert(
        std::upper_bound(FCookies.begin(), FCookies.end(), cookie,
                         [](const TCookie& a, const TCookie& b) { return a.Order < b.Order; }),
        std::move(cookie));
    EvictLocked(domain, now);
    return "";
}

void TCookieJar::EvictLocked(const std::string& domain, int64_t now) {
    std::erase_if(FCookies, [now](const TCookie& kept) { return IsExpired(kept, now); });
    const auto ofDomain = [&](const TCookie& kept) { return kept.Domain == domain; };
    while (static_cast<size_t>(std::count_if(FCookies.begin(), FCookies.end(), ofDomain)) >
           MaxCookiesPerDomain)
        FCookies.erase(std::find_if(FCookies.begin(), FCookies.end(), ofDomain));
    if (FCookies.size() > MaxCookies)
        FCookies.erase(FCookies.begin(), FCookies.begin() + static_cast<std::ptrdiff_t>(
                                                                FCookies.size() - MaxCookies));
}

std::string TCookieJar::CookieHeader(const TCookieRequest& request) const {
    const int64_t now = FClock();
    const std::string host = platform::LowerCase(request.Host);
    const std::string path = RequestPath(request.Path);
    std::vector<TCookie> going;
    {
        const std::lock_guard lock(FMutex);
        for (const TCookie& cookie : FCookies)
            if (!IsExpired(cookie, now) && Goes(cookie, request, host, path))
                going.push_back(cookie);
    }
    // Kept in the order they came: a stable sort by path leaves that order among equal ones.
    std::stable_sort(going.begin(), going.end(), [](const TCookie& a, const TCookie& b) {
        return a.Path.size() > b.Path.size();
    });
    std::string header;
    for (const TCookie& cookie : going) {
        if (!header.empty()) header += "; ";
        header += cookie.Name + "=" + cookie.Value;
    }
    return header;
}

std::vector<TCookie> TCookieJar::Cookies() const {
    const int64_t now = FClock();
    std::vector<TCookie> cookies;
    {
        const std::lock_guard lock(FMutex);
        cookies = FCookies;
    }
    std::erase_if(cookies, [now](const TCookie& cookie) { return IsExpired(cookie, now); });
    return cookies;
}
