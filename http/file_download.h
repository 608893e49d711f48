// A download into a file that never leaves a broken file under its real name, and that takes
// up where an earlier attempt stopped: the HTTP client's exchanges feeding a download sink (see
// download_sink.h for the rules of the file).
#pragma once

#include <string>

#include "http/download_sink.h"
#include "http/http_client.h"

// Fetches the URL into the looked-at target through the client, whose Body, InputFileMode,
// OnBodyStart and range and condition settings it uses for the call and then restores. A
// failure leaves nothing under the target and keeps what arrived in the .part for the next
// attempt, but for a file that did not match its listed digest. Raises what the client's Get
// raises (an abort, a socket error; the .part then stays too). The outcome is the sink's (see
// TSinkStep), with the client's account of its last call in it.
platform::TEntryOutcome DownloadFile(THttpClient& client, const std::string& url,
                                     const TDownloadTarget& target,
                                     const TDownloadOptions& options);

// The same for `target`, looked at first (see LookAtTarget, whose exceptions it raises before
// any request or file call).
platform::TEntryOutcome DownloadFile(THttpClient& client, const std::string& url,
                                     const std::string& target,
                                     const TDownloadOptions& options = {});
