// Whether an answer continues a partial file, replaces it, shows it whole, or shows that it is no
// start of the server's file: plain values in and a verdict out, with no I/O, so that every rule
// of a resume can be checked row by row.
//
// A .part keeps what it was started from: the validator of the answer it began with and the
// length of the whole file. A resume asks for the rest ("Range: bytes=N-"), guarded by that
// validator ("If-Range"). A server may ignore If-Range, so a range only continues the .part
// when its own validator and length are those kept; a .part without a validator asks for a little
// of its own end again, and those bytes must come back as they are.
#pragma once

#include <cstdint>
#include <string>

#include "http/response_header.h"

// What a .part was started from, kept beside it.
struct TPartOrigin {
    std::string Validator; // of the answer it began with; "" for none
    int64_t Length = -1;   // of the whole file; -1 where the answer did not tell it
};

// The length kept beside a .part, from the text of its attribute: -1 for none, and for a text
// that is not digits alone (an earlier version kept none; anything else is no length either).
int64_t KeptLength(const std::string& text);

// The .part as a resume finds it.
struct TPartState {
    int64_t Size = 0; // 0: there is none (or it is empty)
    TPartOrigin Origin;
    // Its record of ranges (see part_ranges.h) says that the bytes up to Size have arrived, and
    // maybe others after them; its origin has a validator. Size may be 0 then, and the resume
    // still asks for a range.
    bool Recorded = false;
};

// How much of its end a .part without a validator asks for again.
constexpr int64_t OverlapBytes = 64 * 1024;

// The request that resumes a .part: from its end when a validator guards the resume, otherwise
// up to OverlapBytes before it. No .part: the whole file, with no Range and no If-Range.
struct TResumeRequest {
    int64_t First = 0; // where the range asked for begins
    std::string Range;
    std::string IfRange;
};
TResumeRequest ResumeRequest(const TPartState& part);

enum class TResumeVerdict : uint8_t {
    // The body is all of the file: the .part starts again with it.
    Replace,
    // The body is the rest of the file the .part is the start of; its first Overlap bytes are
    // the .part's last ones again, to be compared, not written.
    Append,
    // The .part already holds all of the file; the answer has no body.
    Whole,
    // The .part is no start of the server's file (or a range came unasked): it goes, and the
    // whole file is asked for.
    StartOver,
    // The body is no part of the file (an error page, a redirect's page); the answer's own
    // outcome stands and the .part stays as it is.
    Discard,
};

struct TResumeDecision {
    TResumeVerdict Verdict = TResumeVerdict::Discard;
    // Append only: the bytes to compare before the rest, the .part's size once the range has
    // arrived, and the whole file's length where the range tells it (-1 otherwise).
    int64_t Overlap = 0;
    int64_t End = -1;
    int64_t Total = -1;
};

// The verdict on `answer` to the request for the bytes from `first` on, made for `part`. A
// range fits only as the rest of this very file: it starts where it was asked for, reaches at
// least the .part's end and then the end of the file, is as long as its body says, and comes
// from the file the .part was started from (its length and validator, where each is told).
TResumeDecision DecideResume(const TPartState& part, int64_t first,
                             const TResponseHeaderParser& answer);

// What the answer to the request for the bytes of a file from `first` to its end is worth to a
// download that fetches that file, of `total` bytes and with `validator`, over several
// connections.
enum class TSegmentVerdict : uint8_t {
    // The range asked for, of this very file: its bytes belong where they were asked for.
    Fits,
    // Another file is under the address now: another validator or another length.
    Changed,
    // No range of this file on this connection: an error, a busy server, the whole file for a
    // range (the server ignores ranges), a range other than asked, or no way to tell whether
    // it is this file's.
    Refused,
};
TSegmentVerdict JudgeSegment(int64_t first, int64_t total, const std::string& validator,
                             const TResponseHeaderParser& answer);

// The validator a .part keeps from the answer it is written from: a strong entity tag, or else
// the date (a weak tag may not guard a range); "" when the answer gives neither.
std::string ValidatorOf(const TResponseHeaderParser& answer);

// The validator is an entity tag, not a date.
bool IsEntityTag(const std::string& validator);
