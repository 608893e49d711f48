#include "http/resume_decision.h"

#include <algorithm>

namespace {

// The answer's validator of the kind the .part keeps; "" when it gives none of that kind.
std::string ComparableValidator(const TResponseHeaderParser& answer, const std::string& kept) {
    return IsEntityTag(kept) ? answer.ETag : answer.LastModified;
}

bool ContinuesPart(const TResponseHeaderParser& answer, int64_t first, const TPartState& part,
                   TContentRange& range) {
    if (!ParseContentRange(answer.ContentRange, range) || range.First != first ||
        range.Last + 1 < part.Size)
        return false;
    if (range.Total >= 0 && range.Last + 1 != range.Total) return false;
    if (answer.HasContentLength && answer.BytesExpected != range.Last - range.First + 1)
        return false;
    const TPartOrigin& origin = part.Origin;
    if (origin.Length >= 0 && range.Total >= 0 && range.Total != origin.Length) return false;
    const std::string validator = ComparableValidator(answer, origin.Validator);
    return origin.Validator.empty() || validator.empty() || validator == origin.Validator;
}

// A 416 to a range from the .part's very end, whose total is the .part's size (and, where a
// length was kept, still the file's length).
bool AlreadyWhole(const TResponseHeaderParser& answer, int64_t first, const TPartState& part) {
    TContentRange range;
    return part.Size > 0 && first == part.Size && ParseContentRange(answer.ContentRange, range) &&
           range.Total == part.Size && (part.Origin.Length < 0 || part.Origin.Length == part.Size);
}

} // namespace

int64_t KeptLength(const std::string& text) {
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(text);
}

TResumeRequest ResumeRequest(const TPartState& part) {
    TResumeRequest request;
    if (part.Size <= 0 && !part.Recorded) return request;
    request.First =
        part.Origin.Validator.empty() ? part.Size - std::min(part.Size, OverlapBytes) : part.Size;
    request.Range = "bytes=" + std::to_string(request.First) + "-";
    request.IfRange = part.Origin.Validator;
    return request;
}

TResumeDecision DecideResume(const TPartState& part, int64_t first,
                             const TResponseHeaderParser& answer) {
    TResumeDecision decision;
    const int code = answer.ReplyNumber;
    if (code == 206) {
        TContentRange range;
        if ((part.Size <= 0 && !part.Recorded) || !ContinuesPart(answer, first, part, range)) {
            decision.Verdict = TResumeVerdict::StartOver;
            return decision;
        }
        decision.Verdict = TResumeVerdict::Append;
        decision.Overlap = part.Size - first;
        decision.End = range.Last + 1;
        decision.Total = range.Total;
        return decision;
    }
    if (code >= 200 && code <= 299) {
        decision.Verdict = TResumeVerdict::Replace;
        return decision;
    }
    // A range the file cannot give: the .part holds all of it, or is longer than the file, or
    // is of a file that has changed since.
    if (code == 416 && (part.Size > 0 || part.Recorded))
        decision.Verdict =
            AlreadyWhole(answer, first, part) ? TResumeVerdict::Whole : TResumeVerdict::StartOver;
    return decision;
}

TSegmentVerdict JudgeSegment(int64_t first, int64_t total, const std::string& validator,
                             const TResponseHeaderParser& answer) {
    const int code = answer.ReplyNumber;
    const std::string told = ComparableValidator(answer, validator);
    if (code == 206) {
        TContentRange range;
        if (!ParseContentRange(answer.ContentRange, range) || range.Total < 0 || told.empty())
            return TSegmentVerdict::Refused;
        if (range.Total != total || told != validator) return TSegmentVerdict::Changed;
        const bool asked = range.First == first && range.Last + 1 == total &&
                           (!answer.HasContentLength || answer.BytesExpected == total - first);
        return asked ? TSegmentVerdict::Fits : TSegmentVerdict::Refused;
    }
    // The whole file, or the news that there is no such range: another file where it tells
    // another validator or another length.
    if (code >= 200 && code <= 299) {
        const bool otherLength =
            answer.HasContentLength && !answer.Chunked && answer.BytesExpected != total;
        if ((!told.empty() && told != validator) || otherLength) return TSegmentVerdict::Changed;
    } else if (code == 416) {
        TContentRange range;
        if (ParseContentRange(answer.ContentRange, range) && range.Total != total)
            return TSegmentVerdict::Changed;
    }
    return TSegmentVerdict::Refused;
}

std::string ValidatorOf(const TResponseHeaderParser& answer) {
    if (!answer.ETag.empty() && answer.ETag.rfind("W/", 0) != 0) return answer.ETag;
    return answer.LastModified;
}

bool IsEntityTag(const std::string& validator) {
    return !validator.empty() && validator[0] == '"';
}
