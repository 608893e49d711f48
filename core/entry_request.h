// What each request of an entry carries beyond its address, put together from the run's
// settings, the site's and the entry's own: the Referer (the entry's, such as the page it was
// found on, else the site's, else the run's), the User-Agent (the site's, else the run's), the
// user's lines (the run's, then the site's) and the login for its server (the one typed in
// answer to the server's question, else the logins file's), which the client keeps to that
// server. The cookies come from the run's jar, request by request.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/connection_settings.h"
#include "http/user_header.h"

class THttpClient;

namespace core {

struct TLogin {
    std::string User;
    std::string Password;
};

// The logins typed in during a run, by server ("host:port"); the owner's thread writes them and
// the slots' threads read them.
class TRunLogins {
public:
    void Set(const std::string& server, TLogin login);
    std::optional<TLogin> Find(const std::string& server) const;
    void Clear();

private:
    mutable std::mutex FLock;
    std::map<std::string, TLogin> FLogins;
};

// The Referer of each queued address that has one of its own, for the slots' threads, which
// are handed the address alone. An address queued twice counts twice.
class TEntryReferers {
public:
    // `referer` may be empty: the address then goes without one of its own.
    void Add(const std::string& url, const std::string& referer);
    // One of the address's entries has ended for good.
    void Remove(const std::string& url);
    std::string Find(const std::string& url) const;

private:
    struct TKept {
        std::string Referer;
        int Entries = 0;
    };
    mutable std::mutex FLock;
    std::map<std::string, TKept> FReferers;
};

struct TEntryRequest {
    std::string Referer;
    std::string UserAgent;
    std::vector<TUserHeader> Headers;
    std::optional<TLogin> Login;
};

// The request of `url` by the settings, with the entry's own Referer (empty for none).
TEntryRequest EntryRequestFor(const TConnectionSettings& settings, const std::string& url,
                              const std::string& entryReferer);
// The client's HeaderInfo carries the request, and its cookie jar is the settings'.
void ApplyEntryRequest(THttpClient& client, const TConnectionSettings& settings,
                       const TEntryRequest& request);

} // namespace core
