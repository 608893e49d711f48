// The download of one entry into its file, as a sink of the events of the exchanges that fetch
// it, whatever carries them: the rules of the .part, of a resume, of the question whether the
// server's copy is newer, of the server's name for the file and of the checksum are here once.
//
// A feeder drives one sink per entry, one exchange at a time:
//
//   TDownloadSink sink(LookAtTarget(url, target, options.ProgramFiles), options);
//   for (;;) {
//       TRequestConditions conditions = sink.Prepare(); // lines the request must carry
//       ... send the request; for each final answer's header (redirects' included):
//       TBodyRoute route = sink.Header(answer);         // into route.Stream, discard, leave
//       ... each piece of that body: sink.Bytes(data, size), or written into route.Stream;
//           Bytes false: the sink wants no more of it, the exchange is to be ended
//       TSinkStep step = sink.End({outcome, lastAnswer, bodyBytes});
//       if (!step.AskAgain) return step.Outcome;
//   }
//
// The body goes into NAME.part; only a whole success is renamed to NAME, and never over a link
// or a folder, nor over a file that came under the name while the download ran (it takes the
// first free name beside it instead, "b (1).bin"). A .part is resumed with a range, and only a
// range that continues it is appended (see resume_decision.h); the file starts over once when
// an answer shows that the .part is no start of the server's file. A finished file keeps the
// validator and takes the server's Last-Modified as its time. A file listed in a checksum list
// is hashed as its bytes arrive and checked before it takes its name; one that does not match
// is fetched once more from zero, and then nothing of it stays.
//
// A feeder whose exchange ends in an error that must reach its caller (an abort, a socket
// error) may drop the sink instead of ending it: what arrived stays in the .part for the next
// attempt. A sink is used by one thread at a time; many may be in flight at once, one per
// entry, each with its own .part.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/body_route.h"
#include "http/checksum_list.h"
#include "http/part_file.h"
#include "http/part_ranges.h"
#include "http/response_header.h"
#include "platform/outcome.h"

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

// Raised by the stream of a route when the sink wants no more of the body (see
// TDownloadSink::Bytes): a feeder that writes into that stream ends its exchange by it.
struct EBodyNotWanted : std::runtime_error {
    EBodyNotWanted() : std::runtime_error("The file changed since its .part was started") {}
};

// A download's target and its .part, and what was under each name before it began, looked at
// once: the download and whoever shows its progress read the same look.
struct TDownloadTarget {
    std::string Path;
    std::string Part;   // PartialPath(Path)
    std::string Ranges; // RangesPath(Path): the record of a .part written over several connections
    TPathLook File;
    TPathLook PartFile;
};

// Everything that would keep the file from arriving under its name, checked before the request
// and before any other file call, in this order: an address that cannot be fetched, a name that
// no download may take (see RefusedName), and anything but a regular file where the file or its
// .part goes (a folder: the file-create error's text). Each raises platform::EFailure with its
// reason (BadAddress for the address, LocalFile for the file), and nothing is touched.
TDownloadTarget LookAtTarget(const std::string& url, const std::string& target,
                             const std::vector<std::string>& programFiles);

// The figures of a download's progress from those of the answer's body: a resumed body (206)
// continues the .part of `partSize` bytes, and its bar starts where the .part ends, also where
// the range begins a little before that, with bytes that are only compared with the .part's.
void AddRangeStart(const TResponseHeaderParser& answer, int64_t partSize, int64_t& expected,
                   int64_t& received);

// The lines the next request must carry; empty values add none.
struct TRequestConditions {
    std::string Range;
    std::string IfRange;
    std::string IfNoneMatch;
    std::string IfModifiedSince;
};

// How an exchange ended, as its feeder saw it.
struct TExchangeEnd {
    // The feeder's account of the exchange: Done only for a whole 2xx answer; Failed with the
    // status and the reason otherwise. The sink adds what became of the file.
    const platform::TEntryOutcome& Outcome;
    // The header of its last answer (an empty one when none came).
    const TResponseHeaderParser& Answer;
    // The bytes of that answer's body that went into the route's stream or to Bytes().
    int64_t BodyBytes = 0;
    // After a split body (see Split): the answer to one of its ranges showed that another
    // file is under the address now.
    bool FileChanged = false;
};

// Where the body of an answer may go over several connections, each fetching a range of the
// file (see Split).
struct TSplitOffer {
    int64_t First = 0; // where the answer's body begins in the file
    int64_t Total = 0; // the file's length
    // The answer's validator, which every range must carry too.
    std::string Validator;
    // What the .part holds of the file already: its start, or the ranges its record tells.
    std::vector<TByteRange> Arrived;
};

struct TSinkStep {
    // Another exchange follows: Prepare, then its events. Otherwise the download is over.
    bool AskAgain = false;
    // The download's outcome: Done for a file under its name, whole (fetched, or the .part
    // completed), with Bytes its size and ResumedAt where the .part went on from; Unchanged when
    // the server's copy is the file that is there, Skipped when the server named a file that is
    // there and is skipped; Failed otherwise, with the kind and reason of the last answer, or
    // the sink's own where the file or its name failed (LocalFile, Mismatch). TargetPath is
    // where the file is.
    platform::TEntryOutcome Outcome;
};

class TDownloadSink {
public:
    // `options` stays the caller's and must outlive the sink.
    TDownloadSink(TDownloadTarget target, const TDownloadOptions& options);
    ~TDownloadSink();
    TDownloadSink(const TDownloadSink&) = delete;
    TDownloadSink& operator=(const TDownloadSink&) = delete;

    // Before each exchange: what its request must carry (the range that resumes the .part and
    // its guard, the questions whether the server's copy is newer).
    TRequestConditions Prepare();
    // The header of an answer that has one, before its body.
    TBodyRoute Header(const TResponseHeaderParser& answer);
    // A piece of the body routed Into. False: nothing more of this body is wanted (the bytes
    // asked for again to check the .part's end differ); the feeder ends the exchange.
    bool Bytes(const char* data, size_t size);
    // After each exchange.
    TSinkStep End(const TExchangeEnd& end);

    // Whether the body just routed Into the .part may go over several connections from here:
    // it replaces the .part or continues it (or the ranges its record tells) to the end of
    // the file, the answer told the file's length and a validator, and it showed that the
    // server gives ranges (Accept-Ranges, or a range itself). nullopt otherwise.
    std::optional<TSplitOffer> SplitOffer(const TResponseHeaderParser& answer) const;
    // The body goes over several connections from here: their feeder writes each range into
    // the open .part at its place and keeps the .part's record; the route's stream is not
    // written any more. At End, a Done outcome says that the whole file has arrived, and
    // FileChanged that it starts over; the checksum is taken from the .part once it is whole.
    platform::TFileStream& Split(const TSplitOffer& offer);
    // The .part, open while an exchange writes it.
    TPartFile& Part() { return FPart; }

private:
    class TFileCheck;
    class TPassThrough;
    // What one exchange made of the .part.
    enum class TFate : uint8_t { Untouched, Appended, Replaced, StartOver, Declined, Split };
    // Why an answer's body was not wanted: the server named a file that is there already and
    // is the same (Unchanged) or to be skipped, or a name that cannot be a file here.
    enum class TDeclined : uint8_t { Unchanged, Skipped, Refused };

    TBodyRoute Resumed(const TResponseHeaderParser& answer, const TResumeDecision& decision);
    TBodyRoute Into(bool seeBytes);
    bool TakeServerName(const TResponseHeaderParser& answer);
    const TListedDigest* Listed(const std::string& path) const;
    void CheckWholePart();
    platform::TEntryOutcome Kept(platform::TEntryOutcome result, TDeclined why,
                                 const std::string& path) const;
    platform::TEntryOutcome Finished(platform::TEntryOutcome result, int64_t size);
    static platform::TEntryOutcome FailedFile(platform::TEntryOutcome result,
                                              platform::TFailureKind kind, std::string why);
    TSinkStep AskAgain();
    // The record beside the .part, looked at once: it tells where the resume begins, or, where
    // it cannot be used, the .part is cut to what is known to be whole.
    void LookAtRecord();

    const TDownloadTarget FTarget;
    const TDownloadOptions& FOptions;
    TPartFile FPart;
    std::unique_ptr<TFileCheck> FCheck;
    std::unique_ptr<TPassThrough> FPassThrough;
    // The questions of OnlyIfNewer, asked of every exchange; FAskIfNewer when there are any.
    bool FAskIfNewer = false;
    std::string FIfNoneMatch;
    std::string FIfModifiedSince;
    // Another round only when an answer showed that the .part is no start of the file the
    // server has now, and once more when the file did not match its listed digest.
    bool FStartedOver = false;
    bool FFetchedAgain = false;
    // The size of the .part the next exchange resumes; -1 for none. With a record: the bytes
    // of its start that have arrived.
    int64_t FPartSize = -1;
    bool FRecordLooked = false;
    std::optional<TPartRanges> FRecord; // a record that fits the .part

    // --- Of the current exchange ---
    TPartState FResumed; // the .part it resumes (size 0: none)
    int64_t FFirst = 0;  // where the range asked for begins
    TFate FFate = TFate::Untouched;
    int64_t FRangeEnd = -1; // the size the .part has once an appended range has arrived whole
    // The .part's end, asked for again; how much of it the body has matched so far.
    std::string FTail;
    size_t FCompared = 0;
    // The name the file takes: the target, or the server's name for it; and whether a file was
    // under that name when the download began, which it then replaces.
    std::string FFinalTarget;
    bool FFinalWasThere = false;
    TDeclined FDeclined = TDeclined::Refused;
    std::string FRefusal;
    int64_t FLastModified = -1; // of the answer whose body the .part holds; -1 without one
    // Of a split body: the file's length, and what the .part held of it as the split began.
    int64_t FSplitTotal = 0;
    int64_t FSplitArrived = 0;
};
