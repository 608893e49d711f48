/*
 * Puts together what a request carries besides its address and loads it into the HTTP client.
 * EntryRequestFor merges the run's settings, the matching site's and the entry's Referer;
 * ApplyEntryRequest copies the result into the client, so it has to run before the client builds
 * its request lines. Two mutex-guarded maps supply values: typed logins are read during the merge,
 * while a Referer is looked up by the caller and passed in.
 */
#include "core/entry_request.h"

#include "core/site_settings.h"
#include "http/http_client.h"
#include "http/netrc.h"
#include "http/url_request.h"

namespace core {

void TRunLogins::Set(const std::string& server, TLogin login) {
    std::lock_guard lock(FLock);
    FLogins[server] = std::move(login);
}

// Hands out a copy made under the lock, so a later Set or Clear cannot change what the caller
// holds.
std::optional<TLogin> TRunLogins::Find(const std::string& server) const {
    std::lock_guard lock(FLock);
    const auto found = FLogins.find(server);
    if (found == FLogins.end()) return std::nullopt;
    return found->second;
}

void TRunLogins::Clear() {
    std::lock_guard lock(FLock);
    FLogins.clear();
}

void TEntryReferers::Add(const std::string& url, const std::string& referer) {
    std::lock_guard lock(FLock);
    TKept& kept = FReferers[url];
    // The latest entry of the address speaks for it: it is one file, fetched once at a time.
    kept.Referer = referer;
    // Two Adds of one address give 2: the first Remove leaves 1 and keeps the Referer, the second
    // erases it.
    ++kept.Entries;
}

void TEntryReferers::Remove(const std::string& url) {
    std::lock_guard lock(FLock);
    const auto found = FReferers.find(url);
    if (found != FReferers.end() && --found->second.Entries <= 0) FReferers.erase(found);
}

std::string TEntryReferers::Find(const std::string& url) const {
    std::lock_guard lock(FLock);
    const auto found = FReferers.find(url);
    return found == FReferers.end() ? std::string() : found->second.Referer;
}

namespace {

void AddHeaders(const std::vector<std::string>& lines, std::vector<TUserHeader>& headers) {
    for (const std::string& line : lines) {
        TUserHeader header;
        // An empty result means the line was read; any other line is left out without failing the
        // request.
        if (ReadUserHeader(line, header).empty()) headers.push_back(header);
    }
}

} // namespace

TEntryRequest EntryRequestFor(const TConnectionSettings& settings, const std::string& url,
                              const std::string& entryReferer) {
    TEntryRequest request;
    TUrlParts parts;
    parts.URL = url;
    try {
        TakeUrlApart(parts);
    } catch (const std::exception&) {
        // The client refuses the address with its reason; nothing of a site goes with it.
        parts = TUrlParts();
    }
    const TSiteSettings* site = SiteFor(settings.Sites, parts.Host);
    request.Referer = entryReferer;
    if (request.Referer.empty() && site) request.Referer = site->Referer;
    if (request.Referer.empty()) request.Referer = settings.Referer;
    request.UserAgent = site ? site->UserAgent : "";
    if (request.UserAgent.empty()) request.UserAgent = settings.UserAgent;
    if (request.UserAgent.empty()) request.UserAgent = DefaultUserAgent();
    AddHeaders(settings.Headers, request.Headers);
    // Nothing is merged by name here: a field set by both the run and the site is listed twice.
    if (site) AddHeaders(site->Headers, request.Headers);
    // The address's own password goes before any other.
    if (parts.Host.empty() || (parts.HasCredentials && !parts.Password.empty())) return request;
    if (settings.Logins) request.Login = settings.Logins->Find(ServerOf(url));
    if (!request.Login && settings.Netrc) {
        // A user name in the address without a password gets this far and takes part in the
        // search.
        if (const auto login = settings.Netrc->Find(parts.Host, parts.User))
            request.Login = TLogin{login->Login, login->Password};
    }
    return request;
}

void ApplyEntryRequest(THttpClient& client, const TConnectionSettings& settings,
                       const TEntryRequest& request) {
    THeaderInfo& info = client.HeaderInfo;
    info.Referer = request.Referer;
    info.LocalProgram = request.UserAgent;
    info.UserHeaders = request.Headers;
    // Cleared when there is no login, since one client serves many entries and would keep the
    // previous one's.
    info.UserId = request.Login ? request.Login->User : "";
    info.Password = request.Login ? request.Login->Password : "";
    client.CookieJar = settings.Cookies;
}

} // namespace core
