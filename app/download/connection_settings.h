// How a transfer reaches its server: a further trusted certificate authority for a private
// server, and the proxy the user chose. Without a chosen proxy, the environment's proxy
// variables decide for each address on its own, so that no_proxy can send some hosts direct.
#pragma once

#include <mutex>
#include <string>

class THttpClient;

namespace app {

struct TConnectionSettings {
    std::string CaFile; // a PEM file; empty: the default trust store only
    std::string Proxy;  // "HOST:PORT" as the user typed it; empty: the environment decides
    // How long a transfer may stay silent; 0 lets a silent server hold its slot for ever.
    int TimeOutSeconds = 60;
};

// The settings as the window's fields have them now, shared with the slots' threads: the
// window replaces them whenever a field changes, and each transfer takes a copy as it begins.
class TSharedConnectionSettings {
public:
    TConnectionSettings Get() const {
        std::lock_guard lock(FLock);
        return FSettings;
    }
    void Set(TConnectionSettings settings) {
        std::lock_guard lock(FLock);
        FSettings = std::move(settings);
    }

private:
    mutable std::mutex FLock;
    TConnectionSettings FSettings;
};

// Why `text` cannot be used as a proxy ("" when it can), for the command line and the transfers
// alike: the chosen proxy follows the rules of the environment's.
std::string ProxyAddressError(const std::string& text);

// "host:port" of the server a GET of `url` goes to, in lower case; empty when the address
// names none.
std::string ServerOf(const std::string& url);

// Sets the client's CaFile, and the rule that picks the proxy of each of its exchanges (a
// redirect may lead to a host that no_proxy names, or away from one). A proxy that cannot be
// used fails the transfer with the reason rather than going direct behind the user's back.
void ApplyConnectionSettings(THttpClient& client, const TConnectionSettings& settings);

} // namespace app
