#include "http/part_ranges.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "http/part_file.h"
#include "http/response_header.h"
#include "platform/classes.h"
#include "platform/exceptions.h"

namespace {

const std::string FirstLine = "quillbatch-ranges 1";
const std::string ValidatorKey = "validator ";
const std::string TotalKey = "total ";
const std::string RangeKey = "done ";
const std::string LastLine = "end";

// The validators of answers are header values, which are far shorter than this.
constexpr size_t MostValidatorBytes = 1024;
// A record of MostRecordedRanges ranges of the largest figures is well below this.
constexpr size_t MostRecordBytes = 256 * 1024;

bool Printable(const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// "A B" with both lengths and nothing else.
bool ParseRange(const std::string& text, TByteRange& range) {
    const auto space = text.find(' ');
    return space != std::string::npos && ParseLength(text.substr(0, space), range.First) &&
           ParseLength(text.substr(space + 1), range.End);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            // A last line without its line end is a record cut in the middle of a line.
            lines.push_back(text.substr(start) + '\r');
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

std::string RangesText(const TPartRanges& ranges) {
    std::ostringstream text;
    text << FirstLine << '\n' << ValidatorKey << ranges.Validator << '\n';
    text << TotalKey << ranges.Total << '\n';
    const size_t count = std::min(ranges.Arrived.size(), MostRecordedRanges);
    for (size_t index = 0; index < count; ++index)
        text << RangeKey << ranges.Arrived[index].First << ' ' << ranges.Arrived[index].End << '\n';
    text << LastLine << '\n';
    return text.str();
}

std::optional<TPartRanges> ParseRanges(const std::string& text) {
    if (text.size() > MostRecordBytes) return std::nullopt;
    const std::vector<std::string> lines = Lines(text);
    if (lines.size() < 4 || lines.size() > MostRecordedRanges + 4) return std::nullopt;
    if (lines[0] != FirstLine || lines.back() != LastLine) return std::nullopt;
    TPartRanges ranges;
    if (lines[1].rfind(ValidatorKey, 0) != 0 || lines[2].rfind(TotalKey, 0) != 0)
        return std::nullopt;
    ranges.Validator = lines[1].substr(ValidatorKey.size());
    if (ranges.Validator.empty() || ranges.Validator.size() > MostValidatorBytes ||
        !Printable(ranges.Validator))
        return std::nullopt;
    if (!ParseLength(lines[2].substr(TotalKey.size()), ranges.Total) || ranges.Total <= 0)
        return std::nullopt;
    int64_t reached = 0;
    for (size_t index = 3; index + 1 < lines.size(); ++index) {
        TByteRange range;
        if (lines[index].rfind(RangeKey, 0) != 0 ||
            !ParseRange(lines[index].substr(RangeKey.size()), range))
            return std::nullopt;
        // Ranges that touch would have been written as one.
        const bool first = ranges.Arrived.empty();
        if (range.First >= range.End || range.End > ranges.Total ||
            (first ? range.First < 0 : range.First <= reached))
            return std::nullopt;
        reached = range.End;
        ranges.Arrived.push_back(range);
    }
    return ranges;
}

std::optional<TPartRanges> ReadRanges(const std::string& path) {
    try {
        platform::TFileStream file(path, platform::TFileMode::fmOpenRead,
                                   platform::TLinks::NoFollow);
        std::string text(MostRecordBytes + 1, '\0');
        size_t done = 0;
        int32_t count = 0;
        while (done < text.size() &&
               (count = file.Read(text.data() + done, static_cast<int32_t>(text.size() - done))) >
                   0)
            done += static_cast<size_t>(count);
        text.resize(done);
        return ParseRanges(text);
    } catch (const platform::Exception&) {
        return std::nullopt;
    }
}

bool WriteRanges(const std::string& path, const TPartRanges& ranges) {
    const std::string temporary = PartialPath(path);
    try {
        platform::WriteFileBytes(temporary, RangesText(ranges), platform::TLinks::NoFollow);
    } catch (const platform::Exception&) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

void RemoveRanges(const std::string& path) {
    if (!path.empty()) ::unlink(path.c_str());
}

void AddRange(std::vector<TByteRange>& ranges, TByteRange range) {
    if (range.First >= range.End) return;
    // The first range that ends at or after the new one's start: everything from there that
    // the new one reaches becomes part of it.
    auto at =
        std::lower_bound(ranges.begin(), ranges.end(), range.First,
                         [](const TByteRange& kept, int64_t first) { return kept.End < first; });
    auto last = at;
    while (last != ranges.end() && last->First <= range.End) {
        range.First = std::min(range.First, last->First);
        range.End = std::max(range.End, last->End);
        ++last;
    }
    at = ranges.erase(at, last);
    ranges.insert(at, range);
}

int64_t FirstMissing(const std::vector<TByteRange>& ranges, int64_t total) {
    if (ranges.empty() || ranges.front().First > 0) return 0;
    return std::min(ranges.front().End, total);
}

int64_t ArrivedBytes(const std::vector<TByteRange>& ranges) {
    int64_t bytes = 0;
    for (const TByteRange& range : ranges) bytes += range.Size();
    return bytes;
}
