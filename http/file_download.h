// A download into a file that never leaves a broken file under its real name, and that takes
// up where an earlier attempt stopped.
//
// The body goes into NAME.part; only a whole success is renamed to NAME (atomically), and never
// over a link or a folder, nor over a file that came under the name while the download ran.
// When NAME.part already exists the request asks for the rest of it ("Range: bytes=N-"), and,
// when the earlier answer gave a validator (kept in an extended attribute of the .part, with the
// file's length), only as long as the file is still that one ("If-Range"). A server may ignore
// that question, so a range is appended only when its own validator and length are those the
// .part was started with; a .part without a validator asks for a little of its own end again,
// which must come back the same. Nothing else is written into the folder.
//
// A finished file keeps the validator and takes the server's Last-Modified as its time, so that
// a later run can ask whether the server's copy is still the same. A file listed in a checksum
// list is hashed as its bytes arrive and checked before it takes its name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/checksum_list.h"
#include "http/http_client.h"

// What a download does beyond fetching the file; the defaults fetch it as it is.
struct TDownloadOptions {
    // A file already under the name is asked for only in case the server's copy differs from
    // it ("If-None-Match" with the validator kept on it, "If-Modified-Since" with its time).
    bool OnlyIfNewer = false;
    // The name of the server's Content-Disposition replaces the address's. A file already
    // under that name follows the same rules as any other: it is asked about with OnlyIfNewer,
    // left as it is with SkipExisting, and replaced otherwise.
    bool ServerNames = false;
    bool SkipExisting = false;
    // Files listed here must match their digest before they take their name.
    std::shared_ptr<const TChecksumList> Checksums;
    // The program's own files (paths, relative ones in the working folder): a download never
    // takes one of them for its file, wherever its name came from.
    std::vector<std::string> ProgramFiles;
};

// The failure of a file that did not match its listed digest twice.
std::string ChecksumMismatchText(TDigestKind kind);

// Where the download of `target` keeps what has arrived until the whole file is there:
// target + ".part", or, where that name would be too long for the file system, the name cut and
// a hash of the whole name before the ".part".
std::string PartialPath(const std::string& target);

// The names of the extended attributes that keep what a .part was started from: the answer's
// validator, and the length of the whole file in decimal digits.
inline constexpr const char* ValidatorAttribute = "user.quillbatch.validator";
inline constexpr const char* LengthAttribute = "user.quillbatch.length";

// Why no download may take `target` for its file ("" when one may), whatever is under its name
// now: a name the system would cut (a NUL byte) or refuse (too long), one with a control
// character or DEL, which would reach a terminal or a list as a command, one ending in ".part",
// which would pass for the partial file of another entry, and one of `programFiles` (see
// TDownloadOptions).
std::string RefusedName(const std::string& target, const std::vector<std::string>& programFiles);

// Fetches the URL into `target` through the client, whose Body, InputFileMode, OnBodyStart,
// OnBodyData and range and condition settings it uses for the call and then restores. A failure
// leaves nothing under `target` and keeps what arrived in the .part for the next attempt, but
// for a file that did not match its listed digest: it is fetched once more from zero, and then
// nothing of it stays. Raises what the client's
// Get raises (an abort, a socket error; the .part then stays too), and, before any request or
// file call, platform::Exception for an address that cannot be fetched, a name that no download
// may take (see RefusedName), and anything but a regular file under the name or its .part (a
// folder: the file-create error), which is left as it is. The file is never written through a
// symbolic link. It replaces a file under its name only where that was there when the call
// began (a deliberate fetch again); a file that came meanwhile, from another entry that the
// server gave the same name, say, stays, and this one takes the first free name beside it
// ("b (1).bin").
//
// The outcome is the client's account of its last call with what became of the file: Done for
// a file under its name, whole (fetched, or the .part completed), with Bytes its size and
// ResumedAt where the .part went on from; Unchanged when the server's copy is the file that is
// there, Skipped when the server named a file that is there and is skipped; Failed otherwise.
// TargetPath is where the file is: the target, or the server's name for it, or the free name
// beside either.
platform::TEntryOutcome DownloadFile(THttpClient& client, const std::string& url,
                                     const std::string& target,
                                     const TDownloadOptions& options = {});
