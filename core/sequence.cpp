/*
 * Expands a numbered pattern into URLs, and checks and adjusts its number fields. The preview and
 * the full list share one loop, whose callback decides when to stop. That loop raises on a field
 * that is no number, so a caller wanting a message instead asks NumberFieldsProblem or
 * BuildProblem first. Only BuildProblem applies MaxSequenceEntries; SequenceURLs does not check
 * it.
 */
#include "core/sequence.h"

#include <algorithm>

#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace core {

namespace {

// Length of a leading sign: the zeros of a negative number belong after it.
size_t SignLength(const std::string& text) {
    return !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
}

std::string EntryFor(const TSequencePattern& pattern, const std::string& address, int64_t n) {
    return address + pattern.FileName + NumberText(n, pattern.LeadingZeros, pattern.DigitCount) +
           pattern.Extension;
}

// Calls add(url) for every number from First to Last while add returns true.
template <class Add> void ForEachURL(const TSequencePattern& pattern, Add add) {
    // Both fields are parsed before the first add, so a bad Last raises before any URL is handed
    // out.
    const int32_t first = platform::StrToInt(pattern.First);
    const int32_t last = platform::StrToInt(pattern.Last);
    const std::string address = WithTrailingSlash(pattern.Address);
    // A 64-bit counter, so that a range ending at the largest 32-bit number still ends.
    for (int64_t n = first; n <= last; ++n) {
        if (!add(EntryFor(pattern, address, n))) return;
    }
}

} // namespace

std::string NumberText(int64_t n, bool leadingZeros, int digitCount) {
    std::string text = platform::IntToStr(n);
    if (!leadingZeros) return text;
    const size_t sign = SignLength(text);
    const size_t digits = text.size() - sign;
    // For -7 and a digitCount of 3, digits is 1, so two zeros go in at index 1: "-007". A number
    // already wider is never cut.
    if (digitCount > 0 && digits < static_cast<size_t>(digitCount)) {
        text.insert(sign, static_cast<size_t>(digitCount) - digits, '0');
    }
    return text;
}

std::string WithTrailingSlash(const std::string& address) {
    if (!address.empty() && address.back() == '/') return address;
    return address + "/";
}

std::vector<std::string> PreviewLines(const TSequencePattern& pattern) {
    std::vector<std::string> lines;
    ForEachURL(pattern, [&](std::string url) {
        lines.push_back(std::move(url));
        // The marker follows the 20th entry at once, without looking for a 21st, so a series of
        // exactly 20 ends with it too.
        if (static_cast<int>(lines.size()) >= PreviewLimit) {
            lines.push_back(PreviewMoreLine);
            return false;
        }
        return true;
    });
    return lines;
}

std::vector<std::string> SequenceURLs(const TSequencePattern& pattern) {
    std::vector<std::string> urls;
    ForEachURL(pattern, [&](std::string url) {
        urls.push_back(std::move(url));
        return true;
    });
    return urls;
}

std::optional<std::string> NumberFieldProblem(const std::string& text) {
    if (text.empty()) return "empty, a number is needed";
    try {
        // The value is dropped; only whether the parse raises matters, which keeps this check in
        // step with the loop's own parse.
        platform::StrToInt(text);
    } catch (const platform::EConvertError& error) {
        return error.message();
    }
    return std::nullopt;
}

namespace {

std::optional<TPatternProblem> Problem(TPatternField field, const std::string& text) {
    // Indexed by the enum's value, so the order must match TPatternField.
    static const char* const Names[] = {"Address", "First number", "Last number"};
    return TPatternProblem{field, std::string(Names[static_cast<int>(field)]) + ": " + text};
}

} // namespace

std::optional<TPatternProblem> NumberFieldsProblem(const TSequencePattern& pattern) {
    if (const auto problem = NumberFieldProblem(pattern.First))
        return Problem(TPatternField::First, *problem);
    if (const auto problem = NumberFieldProblem(pattern.Last))
        return Problem(TPatternField::Last, *problem);
    return std::nullopt;
}

std::optional<TPatternProblem> BuildProblem(const TSequencePattern& pattern) {
    if (pattern.Address.empty())
        return Problem(TPatternField::Address, "empty, the files' folder address is needed");
    if (auto problem = NumberFieldsProblem(pattern)) return problem;
    // 64 bits, because the full 32-bit range makes 4,294,967,296 files. When Last < First the
    // count is zero or less and passes the limit.
    const int64_t first = platform::StrToInt(pattern.First);
    const int64_t last = platform::StrToInt(pattern.Last);
    if (last - first + 1 > MaxSequenceEntries) {
        return Problem(TPatternField::Last, pattern.First + " to " + pattern.Last + " makes " +
                                                std::to_string(last - first + 1) +
                                                " files; one queue takes at most " +
                                                std::to_string(MaxSequenceEntries));
    }
    return std::nullopt;
}

std::optional<std::string> PadStep(const std::string& text, bool leadingZeros, int digitCount) {
    const size_t sign = SignLength(text);
    // A negative digitCount becomes 0 before the cast, which would otherwise turn it into a huge
    // width that padding never reaches. With a width of 3, "7" becomes "07", then "007", then
    // nullopt.
    if (!leadingZeros || text.size() - sign >= static_cast<size_t>(std::max(digitCount, 0))) {
        return std::nullopt;
    }
    std::string next = text;
    next.insert(sign, 1, '0');
    return next;
}

std::optional<std::string> TrimStep(const std::string& text, bool leadingZeros, int digitCount) {
    const size_t sign = SignLength(text);
    const std::string digits = text.substr(sign);
    if (digits.empty() || digits[0] != '0') return std::nullopt;
    // With the option on and a width of 3, "00012" shrinks to "0012", then "012", and stops. With
    // it off, "012" goes on to "12", while "000" stops at "0".
    const bool trim =
        leadingZeros ? digits.size() > static_cast<size_t>(std::max(digitCount, 0)) : digits != "0";
    if (!trim) return std::nullopt;
    std::string next = text;
    next.erase(sign, 1);
    return next;
}

} // namespace core
