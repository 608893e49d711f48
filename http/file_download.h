// A download into a file that never leaves a broken file under its real name, and that takes
// up where an earlier attempt stopped.
//
// The body goes into NAME.part; only a whole success is renamed to NAME (atomically), and never
// over a link or a folder. When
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

// Where the download of `target` keeps what has arrived until the whole file is there:
// target + ".part", or, where that name would be too long for the file system, the name cut and
// a hash of the whole name before the ".part".
std::string PartialPath(const std::string& target);

// The name of the extended attribute that keeps a .part's validator.
inline constexpr const char* ValidatorAttribute = "user.quillbatch.validator";

// Fetches the URL into `target` through the client, whose Body, InputFileMode, OnBodyStart and
// range settings it uses for the call and then restores. A failure leaves nothing under
// `target` and keeps what arrived in the .part for the next attempt. Raises what the client's
// Get raises (an abort, a socket error; the .part then stays too), and, before any request or
// file call, platform::Exception for an address that cannot be fetched, a name that cannot be
// a file here (a NUL byte, too long), and anything but a regular file under the name or its
// .part (a folder: the file-create error), which is left as it is. The file is never written
// through a symbolic link.
TFileDownloadResult DownloadFile(THttpClient& client, const std::string& url,
                                 const std::string& target);
