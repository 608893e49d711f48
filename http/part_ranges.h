// The record beside a .part that several connections write at once, NAME.part.ranges: which file
// the .part is of (its validator and its length) and which ranges of it have arrived whole.
// Each connection writes its bytes where they belong in the file, so the .part's size says
// nothing of what it holds; the record does.
//
// The record is text, replaced as a whole (written under a name of its own, then renamed over
// the old one), so a stop at any moment leaves the old record or the new one. It only ever
// names bytes that were written before it: a record that says less than the .part holds costs
// a few bytes fetched twice, never a wrong file. A record that cannot be read back as written
// here (cut, changed by hand, past its total) counts as none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The bytes of a file from First up to, not including, End.
struct TByteRange {
    int64_t First = 0;
    int64_t End = 0;
    int64_t Size() const { return End - First; }
    bool operator==(const TByteRange&) const = default;
};

struct TPartRanges {
    std::string Validator; // of the answer the .part was started from
    int64_t Total = 0;     // the whole file's length
    // In order, none empty, apart from each other (ranges that touch are one), within Total.
    std::vector<TByteRange> Arrived;
    bool operator==(const TPartRanges&) const = default;
};

// A record with more ranges than this is no record of ours; one that would need more keeps the
// first ones, which only says less than the .part holds.
constexpr size_t MostRecordedRanges = 4096;

// The record's text.
std::string RangesText(const TPartRanges& ranges);
// The record a text holds, or nullopt for a text that is no whole record: cut before its last
// line, a line of another kind, a validator that is empty, too long or holds a control
// character, a length that is no length, ranges out of order, empty, touching or past the
// length, or too many of them.
std::optional<TPartRanges> ParseRanges(const std::string& text);

// The record under `path` (a symbolic link is not followed), or nullopt where there is none
// that can be read.
std::optional<TPartRanges> ReadRanges(const std::string& path);
// Writes the record under `path`, by way of PartialPath(path) and a rename; false when the file
// system refuses it (the old record, if any, then stays).
bool WriteRanges(const std::string& path, const TPartRanges& ranges);
// Removes the record, if there is one (never a folder).
void RemoveRanges(const std::string& path);

// Adds [First, End) to ranges kept in order, joining those it touches.
void AddRange(std::vector<TByteRange>& ranges, TByteRange range);
// The file's first byte that the ranges leave out (`total` when they hold all of it).
int64_t FirstMissing(const std::vector<TByteRange>& ranges, int64_t total);
int64_t ArrivedBytes(const std::vector<TByteRange>& ranges);
