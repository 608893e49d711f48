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

// One step of bringing a number field in line with the leading-zero option; each step adds or
// removes one "0", so the window can show every change as typing would. nullopt: in line.
// Padding runs only with the option on; trimming removes zeros beyond digitCount (option on)
// or every leading zero of a number other than 0 (option off).
std::optional<std::string> PadStep(const std::string& text, bool leadingZeros, int digitCount);
std::optional<std::string> TrimStep(const std::string& text, bool leadingZeros, int digitCount);

} // namespace core
