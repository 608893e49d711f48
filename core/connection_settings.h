// How a transfer reaches its server: a further trusted certificate authority for a private
// server, and the proxy the user chose. Without a chosen proxy, the environment's proxy
// variables decide for each address on its own, so that no_proxy can send some hosts direct.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/run_settings.h"
#include "core/site_settings.h"
#include "http/cookie_jar.h"
#include "http/file_download.h"
#include "http/netrc.h"
#include "sock/rate_limiter.h"

class THttpClient;

namespace core {

class TRunLogins;
class TEntryReferers;

struct TConnectionSettings {
    std::string CaFile; // a PEM file; empty: the default trust store only
    std::string Proxy;  // "HOST:PORT" as the user typed it; empty: the environment decides
    // How long a transfer may stay silent; 0 lets a silent server hold its slot for ever.
    int TimeOutSeconds = 60;
    // Bytes per second for all transfers together; 0 for no limit.
    int64_t RateLimit = 0;
    // What a download does beyond fetching the file: asking whether the server's copy is newer,
    // the server's names, the checksum list.
    TDownloadOptions Download;
    // Whose words a reason speaks: where the user mends what failed.
    TFrontEnd FrontEnd = TFrontEnd::Window;
    // ALPN offers HTTP/2 on every TLS connection, and the requests in flight on one.
    bool Http2 = true;
    int StreamsPerConnection = DefaultStreamsPerConnection;
    // What the requests carry (see entry_request.h): the run's Referer, User-Agent and lines,
    // the sites' settings, the entries' own Referers and the logins.
    std::string Referer;
    std::string UserAgent;
    std::vector<std::string> Headers;
    std::vector<TSiteSettings> Sites;
    std::shared_ptr<const TEntryReferers> Referers;
    std::shared_ptr<const TNetrc> Netrc;
    std::shared_ptr<const TRunLogins> Logins;
    // The run's cookies, one jar for every transfer.
    std::shared_ptr<TCookieJar> Cookies;
};

// The settings as the window's fields have them now, shared with the slots' threads: the
// window replaces them whenever a field changes, and each transfer takes a copy as it begins.
// The rate limit is one limiter that every transfer shares, so that together they keep to it;
// a new limit holds for the transfers already running too.
class TSharedConnectionSettings {
public:
    TConnectionSettings Get() const {
        std::lock_guard lock(FLock);
        return FSettings;
    }
    void Set(TConnectionSettings settings) {
        FRateLimiter->SetRate(settings.RateLimit);
        std::lock_guard lock(FLock);
        FSettings = std::move(settings);
    }
    const std::shared_ptr<TRateLimiter>& RateLimiter() const { return FRateLimiter; }

private:
    mutable std::mutex FLock;
    TConnectionSettings FSettings;
    const std::shared_ptr<TRateLimiter> FRateLimiter = std::make_shared<TRateLimiter>();
};

// Why `text` cannot be used as a proxy ("" when it can), for the command line and the transfers
// alike: the chosen proxy follows the rules of the environment's.
std::string ProxyAddressError(const std::string& text);

// The checksum list in the file, read now: a list that changes between runs counts as it is
// when the run begins. Raises platform::Exception for a file that cannot be read or holds a
// line that is no checksum line.
std::shared_ptr<const TChecksumList> ReadChecksumList(const std::string& path);
// Why the file cannot be used as a checksum list ("" when it can), as ReadChecksumList raises it.
std::string ChecksumListProblem(const std::string& path);

// "host:port" of the server a GET of `url` goes to, in lower case; empty when the address
// names none.
std::string ServerOf(const std::string& url);

// Sets the client's CaFile, and the rule that picks the proxy of each of its exchanges (a
// redirect may lead to a host that no_proxy names, or away from one). A proxy that cannot be
// used fails the transfer with the reason rather than going direct behind the user's back.
void ApplyConnectionSettings(THttpClient& client, const TConnectionSettings& settings);

} // namespace core
