// Everything a run can be told, with its defaults written here once: the window's controls, the
// command line's options and their help, and the saved settings all start from these values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/site_settings.h"

namespace core {

// The User-Agent of every request that is given none: "Quillbatch/" and the version.
std::string DefaultUserAgent();

// However many slots there are, a server gets at most this many transfers at once.
constexpr int DefaultSlotCount = 2;
constexpr int MaxSlotCount = 8;
constexpr int DefaultPerHost = 2;
// A day of silence is as good as none, and a hundred tries of one file are plenty; larger
// values are more likely a slip than a wish.
constexpr int MostTimeOutSeconds = 86400;
constexpr int MostRetries = 100;
// Requests in flight at once on one HTTP/2 connection, as many as browsers ask for: with 20 ms
// of round trip, 100 fetch 200 small files in two round trips where 32 would take six. The
// server's own limit holds below it.
constexpr int DefaultStreamsPerConnection = 100;
constexpr int MostStreamsPerConnection = 1000;
// An hour between two requests to one server is the most a run is likely to mean.
constexpr int MostWaitSeconds = 3600;

// Who reads the reasons a transfer gives: a person at the window finds what can be done on its
// pages, one who started a run from the command line finds it among the options.
enum class TFrontEnd { Window, CommandLine };

struct TRunSettings {
    // Where the files go; empty for the folder the program started in.
    std::string DestinationFolder;
    // A file that is already there is not fetched again.
    bool SkipExisting = true;
    // The visible queue keeps only the entries not yet started, and those that failed.
    bool AutoRefresh = false;
    // How long a transfer may stay silent; 0 lets a silent server hold its slot for ever.
    int TimeOutSeconds = 60;
    // How often a transient failure is tried again.
    int Retries = 2;
    // Files at a time, 1 to MaxSlotCount; a run keeps the number it began with.
    int Slots = DefaultSlotCount;
    // Transfers to one server at once; 0 for no limit.
    int PerHost = DefaultPerHost;
    // The least time from the start of one request to a server to the start of the next to it,
    // whichever slots send them; 0 for none.
    int WaitMs = 0;
    // Each of those gaps is drawn anew between half and one and a half times WaitMs.
    bool RandomWait = false;
    // "HOST:PORT" as the user gave it; empty: the environment's proxy variables decide.
    std::string Proxy;
    // A further trusted certificate authority (PEM); empty: the default trust store only.
    std::string CaFile;
    // A file that is there is asked for only in case the server's copy is newer.
    bool Newer = false;
    // A checksum list that files must match before they take their names; empty: none.
    std::string ChecksumsFile;
    // Bytes per second for all transfers together; 0 for no limit.
    int64_t RateLimit = 0;
    // The name the server gives a file (Content-Disposition) replaces the address's.
    bool ServerNames = false;
    // HTTP/2 where an https server offers it; HTTP/1.1 everywhere otherwise.
    bool Http2 = true;
    // Requests in flight per HTTP/2 connection, 1 to MostStreamsPerConnection.
    int StreamsPerConnection = DefaultStreamsPerConnection;
    TFrontEnd FrontEnd = TFrontEnd::Window;
    // What every request carries: the Referer of an entry that has none of its own (none when
    // empty), the User-Agent (DefaultUserAgent when empty) and "Name: value" lines of the
    // user's own.
    std::string Referer;
    std::string UserAgent = DefaultUserAgent();
    std::vector<std::string> Headers;
    // Cookies exported from a browser (cookies.txt), read as each run begins; empty: none.
    std::string CookiesFile;
    // Where the run's cookies are written when it ends; empty: nowhere.
    std::string SaveCookiesFile;
    // The logins of a .netrc file; empty: none.
    std::string NetrcFile;
    // The settings of the sites that want more than an address.
    std::vector<TSiteSettings> Sites;

    bool operator==(const TRunSettings&) const = default;
};

} // namespace core
