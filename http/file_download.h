// A download into a file that never leaves a broken file under its real name, and that takes
// up where an earlier attempt stopped: the HTTP client's exchanges feeding a download sink (see
// download_sink.h for the rules of the file).
#pragma once

#include <exception>
#include <string>

#include "http/download_sink.h"
#include "http/http_client.h"

// What fetches the rest of a file over several connections once the first answer's header
// has come (see the core's split download): it sees the route of every body the sink takes
// into the .part, and takes over where it splits one.
class TBodySplitter {
public:
    virtual ~TBodySplitter() = default;
    // The sink routed the answer's body Into the .part: the route the body takes instead where
    // the rest of the file goes over several connections from here, `route` otherwise.
    virtual TBodyRoute Route(TDownloadSink& sink, const TResponseHeaderParser& answer,
                             TBodyRoute route) = 0;
    // The call on the client has ended, with `raised` where it raised. False where Route did
    // not split its body; otherwise the rest of the file has been fetched as far as it goes,
    // and `outcome` (Done: the whole file is there) and `changed` (the file changed meanwhile)
    // tell how. It may raise, an abort say, once every connection has stopped.
    virtual bool Finish(const std::exception_ptr& raised, platform::TEntryOutcome& outcome,
                        bool& changed) = 0;
};

// Fetches the URL into the looked-at target through the client, whose Body, InputFileMode,
// OnBodyStart and range and condition settings it uses for the call and then restores. A
// failure leaves nothing under the target and keeps what arrived in the .part for the next
// attempt, but for a file that did not match its listed digest. Raises what the client's Get
// raises (an abort, a socket error; the .part then stays too). The outcome is the sink's (see
// TSinkStep), with the client's account of its last call in it.
// With a splitter, the body of an answer may go over several connections (see TBodySplitter).
platform::TEntryOutcome DownloadFile(THttpClient& client, const std::string& url,
                                     const TDownloadTarget& target, const TDownloadOptions& options,
                                     TBodySplitter* splitter = nullptr);

// The same for `target`, looked at first (see LookAtTarget, whose exceptions it raises before
// any request or file call).
platform::TEntryOutcome DownloadFile(THttpClient& client, const std::string& url,
                                     const std::string& target,
                                     const TDownloadOptions& options = {});
