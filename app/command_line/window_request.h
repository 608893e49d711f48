// What a start of the program hands the window of the session: the destination folder, the
// queue files and addresses in the order the command line gives them, and Download. The
// window that is open already takes it over the session bus; a window that has just opened
// takes it the same way, from its own process.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/command_line/command_line.h"

namespace app {

// What comes with addresses.
struct TAddOptions {
    std::optional<std::string> Destination; // an existing folder, absolute
    // The page a browser found the links on, and its cookies for them as a Cookie line.
    std::optional<std::string> Referer;
    std::optional<std::string> Cookies;
};

// The calls the session's window answers. Each returns why it refused; empty when it did
// what it was asked.
class TWindowCalls {
public:
    virtual ~TWindowCalls() = default;
    // Appends the addresses as a paste does: all of them, or none when one is no http or
    // https address. The options come first: a destination that cannot be taken refuses the
    // addresses too.
    virtual std::string AddAddresses(const std::vector<std::string>& addresses,
                                     const TAddOptions& options) = 0;
    // Appends the addresses of the queue file at the absolute `path`, as a dropped one.
    virtual std::string AddQueueFile(const std::string& path) = 0;
    // Presses Download, unless a run goes on already (which the addresses have joined).
    virtual std::string Download() = 0;
    // Brings the window to the front.
    virtual std::string Show() = 0;
};

struct TWindowRequest {
    // A queue file, or addresses.
    struct TStep {
        std::optional<std::string> QueueFile; // absolute
        std::vector<std::string> Addresses;
        bool operator==(const TStep&) const = default;
    };
    std::optional<std::string> Destination;
    std::vector<TStep> Steps;
    bool Download = false;
    bool operator==(const TWindowRequest&) const = default;
};

// The request of a command line that joins the session's window. Queue files are named by
// their absolute paths, for a window that runs in another folder; the queue on standard input
// is read here, where it can be. Throws when standard input cannot be read.
TWindowRequest WindowRequest(const TCommandLine& options);

// Hands the request over in its order and raises the window; returns the first refusal (what
// follows it is not handed over), empty when the window took all of it.
std::string ApplyRequest(const TWindowRequest& request, TWindowCalls& window);

} // namespace app
