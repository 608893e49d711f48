// How the bytes still missing of one file are shared among the connections that fetch them at
// once. Plain figures in and out, no I/O and no locking (its owner locks): every rule of the
// sharing can be checked row by row.
//
// Each connection asks for the rest of the file from where its segment begins, and writes what
// arrives until its segment's end. A connection whose segment has ended takes the next one
// nobody fetches; and where there is none, the largest segment still arriving is split in two,
// not below the minimum size, so that the file's last bytes never wait on one slow connection.
// A connection whose answer goes on past its segment's end (it asked for the rest of the file)
// goes on into the segment after it where nobody fetches that one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "http/part_ranges.h"

class TSegmentPlan {
public:
    // `total`: the file's length; `arrived`: what the .part holds already (as a record tells
    // it); `minimum`: no segment is split into halves smaller than this.
    TSegmentPlan(int64_t total, std::vector<TByteRange> arrived, int64_t minimum);

    // Cuts what is missing into segments for up to `connections` connections: each gap between
    // the ranges that arrived is a segment, and the largest are cut into equal pieces of at
    // least the minimum while there are fewer segments than connections.
    void Share(int connections);

    // The segment that begins at `first` is `owner`'s, whose answer for it has come (the first
    // connection's). False when no segment nobody fetches begins there.
    bool Claim(int owner, int64_t first);
    // Work for a connection that has none: the last segment nobody fetches, or else the back
    // half of the largest one whose answer has come, if both halves are at least the minimum
    // (its owner then stops at the half). Returns where its range begins; nullopt for none.
    std::optional<int64_t> Take(int owner);
    // Whether Take would find work now.
    bool HasWork() const;
    // The answer for `owner`'s segment has come: from now on the segment may be split.
    void Answered(int owner);
    // `owner`'s answer goes on past its segment's end: the segment after it becomes its own
    // where nobody fetches that one and only bytes that have arrived lie between. False
    // otherwise.
    bool Extend(int owner);
    // The range `owner` may write now: from its segment's next byte to its end (empty when it
    // has none, or its segment has ended).
    TByteRange Window(int owner) const;
    // `bytes` of `owner`'s window have been written, from its start.
    void Wrote(int owner, int64_t bytes);
    // `owner` fetches nothing any more: what its segment still misses is nobody's.
    void Drop(int owner);

    bool Whole() const { return Arrived() == Total(); }
    int64_t Total() const { return FTotal; }
    // The bytes of the file that have arrived, and where: the ranges for the record.
    int64_t Arrived() const { return ArrivedBytes(FArrived); }
    const std::vector<TByteRange>& ArrivedRanges() const { return FArrived; }
    // How many segments are still missing bytes.
    size_t Segments() const { return FSegments.size(); }

private:
    struct TSegment {
        int64_t Next = 0; // the first byte that has not arrived
        int64_t End = 0;
        int Owner = -1; // -1: nobody fetches it
        bool Answered = false;
    };
    using TIterator = std::vector<TSegment>::iterator;
    TIterator Find(int owner);
    std::vector<TSegment>::const_iterator Find(int owner) const;
    // Cuts the segment into `pieces` of equal size (the last takes what is left).
    void Cut(size_t index, int64_t pieces);

    int64_t FTotal;
    int64_t FMinimum;
    std::vector<TByteRange> FArrived;
    std::vector<TSegment> FSegments; // in the file's order
};
