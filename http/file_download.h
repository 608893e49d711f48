// A download into a file that never leaves a broken file under its real name, and that takes
// up where an earlier attempt stopped.
//
// The body goes into NAME.part; only a whole success is renamed to NAME (atomically). When
// NAME.part already exists the request asks for the rest of it ("Range: bytes=N-"), and, when
// the earlier answer gave a validator (kept in an extended attribute of the .part), only as long
// as the file is still that one ("If-Range"). Nothing else is written into the folder.
#pragma once

#include <cstdint>
#include <string>

#include "http/http_client.h"

struct TFileDownloadResult {
    bool Ok = false;
    std::string Reason; // for the user, "" when Ok
    int16_t StatusCode = 0;
    int64_t Bytes = 0; // the size of the finished file
    bool Resumed = false;
    int64_t ResumedAt = 0; // bytes of the .part kept when Resumed
};

// Where the download of `target` keeps what has arrived until the whole file is there.
inline std::string PartialPath(const std::string& target) {
    return target + ".part";
}

// The name of the extended attribute that keeps a .part's validator.
inline constexpr const char* ValidatorAttribute = "user.quillbatch.validator";

// Fetches the URL into `target` through the client, whose Body, InputFileMode, OnBodyStart and
// range settings it uses for the call and then restores. A failure leaves nothing under
// `target` and keeps what arrived in `target`.part for the next attempt. Raises what the
// client's Get raises (an abort, a socket error); the .part then stays too.
TFileDownloadResult DownloadFile(THttpClient& client, const std::string& url,
                                 const std::string& target);
