// The resume decision as rows: what a .part keeps, what the server answers to the range it was
// asked for, and what becomes of the .part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/resume_decision.h"

namespace {

const std::string Tag = "\"v1\"";
const std::string Date = "Mon, 14 Dec 2026 10:00:00 GMT";

struct TAnswer {
    int Status;
    std::string ContentRange; // "" for none
    int64_t Length = -1;      // Content-Length; -1 for none
    std::string ETag = "";
    std::string LastModified = "";
};

TResponseHeaderParser Parsed(const TAnswer& answer) {
    TResponseHeaderParser parsed;
    parsed.ReplyNumber = static_cast<int16_t>(answer.Status);
    parsed.Complete = true;
    parsed.ContentRange = answer.ContentRange;
    parsed.HasContentLength = answer.Length >= 0;
    parsed.BytesExpected = answer.Length >= 0 ? answer.Length : 0;
    parsed.ETag = answer.ETag;
    parsed.LastModified = answer.LastModified;
    return parsed;
}

struct TRow {
    std::string Name;
    TPartState Part;
    TAnswer Answer;
    TResumeVerdict Verdict;
    // Append only: the bytes compared again, the .part's size afterwards, the file's length.
    int64_t Overlap = 0, End = -1, Total = -1;
};

TPartState Part(int64_t size, std::string validator = Tag, int64_t length = -1) {
    return {size, {std::move(validator), length}};
}

// A .part whose record says that its first `size` bytes have arrived.
TPartState Recorded(int64_t size, int64_t length) {
    return {size, {Tag, length}, true};
}

TEST(ResumeDecision, Rows) {
    using V = TResumeVerdict;
    const std::vector<TRow> rows = {
        // The rest of the file the .part was started from.
        {"from the end, guarded by the tag",
         Part(5),
         {206, "bytes 5-9/10", 5, Tag},
         V::Append,
         0,
         10,
         10},
        {"total not told", Part(5), {206, "bytes 5-9/*"}, V::Append, 0, 10, -1},
        {"kept length is the total",
         Part(5, Tag, 10),
         {206, "bytes 5-9/10", 5},
         V::Append,
         0,
         10,
         10},
        {"range tells no validator", Part(5), {206, "bytes 5-9/10", 5}, V::Append, 0, 10, 10},
        {"guarded by the date, weak tag",
         Part(5, Date),
         {206, "bytes 5-9/10", 5, "W/\"x\"", Date},
         V::Append,
         0,
         10,
         10},
        {"no validator: its end asked again",
         Part(5, ""),
         {206, "bytes 0-9/10", 10},
         V::Append,
         5,
         10,
         10},
        {"no validator, large .part",
         Part(100000, ""),
         {206, "bytes 34464-199999/200000"},
         V::Append,
         65536,
         200000,
         200000},
        // A range that is not the rest of this file.
        {"starts elsewhere", Part(5), {206, "bytes 0-9/10", 10, Tag}, V::StartOver},
        {"stops short of the file's end", Part(5), {206, "bytes 5-6/10", 2}, V::StartOver},
        {"ends inside the .part", Part(100000, ""), {206, "bytes 34464-50000/*"}, V::StartOver},
        {"body shorter than the range", Part(5), {206, "bytes 5-9/10", 3}, V::StartOver},
        {"another entity tag", Part(5), {206, "bytes 5-9/10", 5, "\"v2\""}, V::StartOver},
        {"a later date",
         Part(5, Date),
         {206, "bytes 5-9/10", 5, "", "Tue, 15 Dec 2026 10:00:00 GMT"},
         V::StartOver},
        {"another length", Part(5, Tag, 10), {206, "bytes 5-11/12", 7, Tag}, V::StartOver},
        {"no Content-Range", Part(5), {206, "", 5}, V::StartOver},
        {"a range nobody asked for", Part(0, ""), {206, "bytes 0-9/10", 10}, V::StartOver},
        // A whole body: the file starts again with it.
        {"200 to a range", Part(5), {200, "", 10, "\"v2\""}, V::Replace},
        {"200 without a .part", Part(0, ""), {200, ""}, V::Replace},
        // 416: the .part is all of the file, or no start of it.
        {"416: the .part is whole", Part(10), {416, "bytes */10"}, V::Whole},
        {"416: whole, as the kept length says", Part(10, Tag, 10), {416, "bytes */10"}, V::Whole},
        {"416: longer than the file", Part(20), {416, "bytes */10"}, V::StartOver},
        {"416: of another length", Part(10, Tag, 20), {416, "bytes */10"}, V::StartOver},
        {"416: its end was asked again", Part(10, ""), {416, "bytes */10"}, V::StartOver},
        {"416: no total", Part(10), {416, ""}, V::StartOver},
        // Nothing of the file: the .part stays as it is.
        {"416 without a .part", Part(0, ""), {416, "bytes */10"}, V::Discard},
        {"error page", Part(5), {404, "", 10}, V::Discard},
        {"redirect", Part(5), {302, ""}, V::Discard},
        // A record's first missing byte, also the file's first, and its whole .part.
        {"recorded: from its first gap",
         Recorded(4, 10),
         {206, "bytes 4-9/10", 6, Tag},
         V::Append,
         0,
         10,
         10},
        {"recorded: from the start",
         Recorded(0, 10),
         {206, "bytes 0-9/10", 10, Tag},
         V::Append,
         0,
         10,
         10},
        {"recorded: changed", Recorded(0, 10), {206, "bytes 0-9/10", 10, "\"v2\""}, V::StartOver},
        {"recorded: all there", Recorded(10, 10), {416, "bytes */10"}, V::Whole},
        {"recorded: now shorter", Recorded(0, 10), {416, "bytes */5"}, V::StartOver},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const int64_t first = ResumeRequest(row.Part).First;
        const TResumeDecision decision = DecideResume(row.Part, first, Parsed(row.Answer));
        EXPECT_EQ(decision.Verdict, row.Verdict);
        if (row.Verdict != TResumeVerdict::Append) continue;
        EXPECT_EQ(decision.Overlap, row.Overlap);
        EXPECT_EQ(decision.End, row.End);
        EXPECT_EQ(decision.Total, row.Total);
    }
}

TEST(ResumeDecision, WhatTheRequestAsksFor) {
    const struct {
        TPartState Part;
        int64_t First;
        std::string Range, IfRange;
    } rows[] = {
        {Part(0, ""), 0, "", ""},
        {Part(5), 5, "bytes=5-", Tag},
        {Part(5, ""), 0, "bytes=0-", ""},
        {Part(100000, ""), 34464, "bytes=34464-", ""},
        {Recorded(0, 10), 0, "bytes=0-", Tag},
        {Recorded(4, 10), 4, "bytes=4-", Tag},
    };
    for (const auto& row : rows) {
        const TResumeRequest request = ResumeRequest(row.Part);
        EXPECT_EQ(request.First, row.First) << row.Part.Size;
        EXPECT_EQ(request.Range, row.Range) << row.Part.Size;
        EXPECT_EQ(request.IfRange, row.IfRange) << row.Part.Size;
    }
}

// What the answer to one of the ranges of a file fetched over several connections is worth.
TEST(ResumeDecision, SegmentVerdicts) {
    using V = TSegmentVerdict;
    const struct {
        const char* Name;
        std::string Validator;
        TAnswer Answer;
        V Verdict;
    } rows[] = {
        {"the range asked for", Tag, {206, "bytes 4-9/10", 6, Tag}, V::Fits},
        {"no length told", Tag, {206, "bytes 4-9/10", -1, Tag}, V::Fits},
        {"by its date", Date, {206, "bytes 4-9/10", 6, "W/\"x\"", Date}, V::Fits},
        {"another tag", Tag, {206, "bytes 4-9/10", 6, "\"v2\""}, V::Changed},
        {"a later date",
         Date,
         {206, "bytes 4-9/10", 6, "", "Tue, 15 Dec 2026 10:00:00 GMT"},
         V::Changed},
        {"another length", Tag, {206, "bytes 4-11/12", 8, Tag}, V::Changed},
        {"no validator to compare", Tag, {206, "bytes 4-9/10", 6}, V::Refused},
        {"total not told", Tag, {206, "bytes 4-9/*", 6, Tag}, V::Refused},
        {"starts elsewhere", Tag, {206, "bytes 0-9/10", 10, Tag}, V::Refused},
        {"stops short", Tag, {206, "bytes 4-6/10", 3, Tag}, V::Refused},
        {"body shorter than its range", Tag, {206, "bytes 4-9/10", 2, Tag}, V::Refused},
        {"the whole file for a range", Tag, {200, "", 10, Tag}, V::Refused},
        {"the whole of another file", Tag, {200, "", 10, "\"v2\""}, V::Changed},
        {"a whole file of another length", Tag, {200, "", 12}, V::Changed},
        {"416 of this length", Tag, {416, "bytes */10"}, V::Refused},
        {"416 of another length", Tag, {416, "bytes */4"}, V::Changed},
        {"busy", Tag, {503, "", 0}, V::Refused},
        {"too many", Tag, {429, ""}, V::Refused},
        {"no answer", Tag, {0, ""}, V::Refused},
    };
    for (const auto& row : rows)
        EXPECT_EQ(JudgeSegment(4, 10, row.Validator, Parsed(row.Answer)), row.Verdict) << row.Name;
}

// What a .part keeps: a length only where its attribute is digits alone, and a validator that may
// guard a range.
TEST(ResumeDecision, WhatAPartKeeps) {
    EXPECT_EQ(KeptLength("10240"), 10240);
    for (const char* text : {"", "12x", "-5", " 5", "1234567890123456789"})
        EXPECT_EQ(KeptLength(text), -1) << text;
    TAnswer strong{200, "", -1, Tag, Date};
    TAnswer weak{200, "", -1, "W/\"x\"", Date};
    TAnswer none{200, ""};
    EXPECT_EQ(ValidatorOf(Parsed(strong)), Tag);
    EXPECT_EQ(ValidatorOf(Parsed(weak)), Date);
    EXPECT_EQ(ValidatorOf(Parsed(none)), "");
}

} // namespace
