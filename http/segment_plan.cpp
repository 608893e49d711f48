/*
 * Divides the missing bytes of a download among connections, known here by owner numbers. FArrived
 * collects the ranges that have come, while FSegments lists the gaps in ascending order, free
 * where Owner is negative, so owners must be 0 or more. Share cuts the initial gaps, Claim or Take
 * gives an owner a segment, and Wrote moves its front from the gaps into FArrived. Extend or Drop
 * then ends the owner's hold on it.
 */
#include "http/segment_plan.h"

#include <algorithm>

// A minimum of at least 1 keeps Share and Take from making empty pieces.
TSegmentPlan::TSegmentPlan(int64_t total, std::vector<TByteRange> arrived, int64_t minimum)
    : FTotal(total), FMinimum(std::max<int64_t>(minimum, 1)) {
    for (const TByteRange& range : arrived)
        AddRange(FArrived, {std::max<int64_t>(range.First, 0), std::min(range.End, total)});
    // The walk needs FArrived in ascending order: with 20 to 40 arrived of 100 bytes, the gaps are
    // 0 to 20 and 40 to 100.
    int64_t at = 0;
    for (const TByteRange& range : FArrived) {
        if (range.First > at) FSegments.push_back({at, range.First});
        at = range.End;
    }
    if (at < total) FSegments.push_back({at, total});
}

// With gaps of 100 and 40 bytes, a minimum of 20 and 4 connections, the first gap wins twice (50
// against 20, then 33 against 20) and ends in three pieces.
void TSegmentPlan::Share(int connections) {
    std::vector<int64_t> pieces(FSegments.size(), 1);
    const auto size = [&](size_t index) { return FSegments[index].End - FSegments[index].Next; };
    for (auto count = static_cast<int64_t>(FSegments.size()); count < connections; ++count) {
        // One more piece where the pieces would stay largest, as long as they stay large enough.
        size_t best = pieces.size();
        for (size_t index = 0; index < pieces.size(); ++index) {
            const int64_t piece = size(index) / (pieces[index] + 1);
            if (piece >= FMinimum &&
                (best == pieces.size() || piece > size(best) / (pieces[best] + 1)))
                best = index;
        }
        if (best == pieces.size()) break;
        ++pieces[best];
    }
    // From the back, so that the indices of the segments not yet cut stay as they were.
    for (size_t index = pieces.size(); index-- > 0;) Cut(index, pieces[index]);
}

// The last piece takes the remainder, so 100 bytes in three give 33, 33 and 34. Owners are not
// carried over, so this suits segments that nobody holds yet.
void TSegmentPlan::Cut(size_t index, int64_t pieces) {
    const TSegment whole = FSegments[index];
    const int64_t piece = (whole.End - whole.Next) / pieces;
    std::vector<TSegment> cut;
    for (int64_t number = 0; number < pieces; ++number) {
        const int64_t first = whole.Next + number * piece;
        cut.push_back({first, number + 1 == pieces ? whole.End : first + piece});
    }
    FSegments.erase(FSegments.begin() + static_cast<std::ptrdiff_t>(index));
    FSegments.insert(FSegments.begin() + static_cast<std::ptrdiff_t>(index), cut.begin(),
                     cut.end());
}

TSegmentPlan::TIterator TSegmentPlan::Find(int owner) {
    return std::find_if(FSegments.begin(), FSegments.end(),
                        [owner](const TSegment& segment) { return segment.Owner == owner; });
}

std::vector<TSegmentPlan::TSegment>::const_iterator TSegmentPlan::Find(int owner) const {
    return std::find_if(FSegments.begin(), FSegments.end(),
                        [owner](const TSegment& segment) { return segment.Owner == owner; });
}

// The owner's former segment is given up even when no free one starts exactly at `first`.
bool TSegmentPlan::Claim(int owner, int64_t first) {
    Drop(owner);
    for (TSegment& segment : FSegments) {
        if (segment.Next != first || segment.Owner >= 0) continue;
        segment.Owner = owner;
        segment.Answered = true;
        return true;
    }
    return false;
}

std::optional<int64_t> TSegmentPlan::Take(int owner) {
    Drop(owner);
    for (auto segment = FSegments.rbegin(); segment != FSegments.rend(); ++segment) {
        if (segment->Owner >= 0) continue;
        segment->Owner = owner;
        segment->Answered = false;
        return segment->Next;
    }
    // The largest one still arriving, where both halves are worth a connection.
    auto largest = FSegments.end();
    for (auto segment = FSegments.begin(); segment != FSegments.end(); ++segment) {
        if (!segment->Answered || segment->End - segment->Next < 2 * FMinimum) continue;
        if (largest == FSegments.end() ||
            segment->End - segment->Next > largest->End - largest->Next)
            largest = segment;
    }
    if (largest == FSegments.end()) return std::nullopt;
    // The holder keeps the front half and goes on undisturbed, with a nearer End: 100 to 201
    // becomes 100 to 150 and 150 to 201.
    const int64_t half = largest->Next + (largest->End - largest->Next) / 2;
    const TSegment back{half, largest->End, owner, false};
    largest->End = half;
    FSegments.insert(largest + 1, back);
    return half;
}

// Applies the two tests of Take without changing anything; keep them in step.
bool TSegmentPlan::HasWork() const {
    return std::any_of(FSegments.begin(), FSegments.end(), [this](const TSegment& segment) {
        return segment.Owner < 0 ||
               (segment.Answered && segment.End - segment.Next >= 2 * FMinimum);
    });
}

void TSegmentPlan::Answered(int owner) {
    const auto segment = Find(owner);
    if (segment != FSegments.end()) segment->Answered = true;
}

// Moves an owner that has finished its segment straight on to the next free one, which counts as
// answered and may be split at once.
bool TSegmentPlan::Extend(int owner) {
    const auto segment = Find(owner);
    // Every byte that is missing belongs to a segment, so only bytes that have arrived lie
    // between one segment and the next.
    if (segment == FSegments.end() || segment->Next < segment->End ||
        segment + 1 == FSegments.end() || (segment + 1)->Owner >= 0)
        return false;
    (segment + 1)->Owner = owner;
    (segment + 1)->Answered = true;
    FSegments.erase(segment);
    return true;
}

// Ask again before each use, since Take may have lowered End.
TByteRange TSegmentPlan::Window(int owner) const {
    const auto segment = Find(owner);
    if (segment == FSegments.end()) return {};
    return {segment->Next, segment->End};
}

void TSegmentPlan::Wrote(int owner, int64_t bytes) {
    const auto segment = Find(owner);
    if (segment == FSegments.end() || bytes <= 0) return;
    // Bytes past End belong to another segment after a split: 80 bytes at 100 with End 150 count
    // as 50.
    const int64_t end = std::min(segment->Next + bytes, segment->End);
    AddRange(FArrived, {segment->Next, end});
    segment->Next = end;
}

// An unfinished segment keeps its Next, so its next owner starts where this one stopped.
void TSegmentPlan::Drop(int owner) {
    const auto segment = Find(owner);
    if (segment == FSegments.end()) return;
    if (segment->Next >= segment->End) {
        FSegments.erase(segment);
        return;
    }
    segment->Owner = -1;
    segment->Answered = false;
}
