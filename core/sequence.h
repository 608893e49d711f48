// The numbered file-name pattern of the "Sequential Files" page, as plain functions of the
// field texts so that the page's rules are tested without a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core {

// The most entries the preview shows before it ends with PreviewMoreLine.
constexpr int PreviewLimit = 20;
inline const std::string PreviewMoreLine = "[...]";

// Decimal text of n; with leading zeros on, "0" characters are added until the digits are at
// least digitCount long. Zeros go after a minus sign so that the field stays a number.
std::string NumberText(int64_t n, bool leadingZeros, int digitCount);

// The texts of the pattern, exactly as the fields hold them.
struct TSequencePattern {
    std::string Address;
    std::string FileName;
    std::string First; // decimal text, read as a 32-bit signed integer
    std::string Last;
    std::string Extension;
    bool LeadingZeros = false;
    int DigitCount = 5;
};

// Address with a final "/" (none added when it already has one).
std::string WithTrailingSlash(const std::string& address);

// The preview: at most PreviewLimit entries, then PreviewMoreLine once the limit is reached.
// Empty when Last < First. Raises EConvertError for a number field that is not an integer.
std::vector<std::string> PreviewLines(const TSequencePattern& pattern);

// Every URL of the sequence from First to Last, with no limit. Raises EConvertError as above.
std::vector<std::string> SequenceURLs(const TSequencePattern& pattern);

// The most entries one Build may append: a typo in a number must not freeze the window or
// exhaust memory while it builds millions of entries.
constexpr int64_t MaxSequenceEntries = 1000000;

// The fields of the pattern that can make it unusable.
enum class TPatternField { Address, First, Last };

struct TPatternProblem {
    TPatternField Field;
    std::string Message; // for the status line; names the field
};

// Why the text of a number field cannot be read as a number; nullopt when it can.
std::optional<std::string> NumberFieldProblem(const std::string& text);
// The first number field whose text is no number, with its message; nullopt when both read.
std::optional<TPatternProblem> NumberFieldsProblem(const TSequencePattern& pattern);
// Why Build cannot append this pattern: an empty address, a number field that is no number,
// or a series longer than MaxSequenceEntries. nullopt when it can (also when Last < First).
std::optional<TPatternProblem> BuildProblem(const TSequencePattern& pattern);

// One step of bringing a number field in line with the leading-zero option; each step adds or
// removes one "0", so the window can show every change as typing would. nullopt: in line.
// Padding runs only with the option on; trimming removes zeros beyond digitCount (option on)
// or every leading zero of a number other than 0 (option off).
std::optional<std::string> PadStep(const std::string& text, bool leadingZeros, int digitCount);
std::optional<std::string> TrimStep(const std::string& text, bool leadingZeros, int digitCount);

} // namespace core
