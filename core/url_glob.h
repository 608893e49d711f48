// Address patterns, so that one copied address stands for a whole series: "[001-300]" (numbers,
// their leading zeros kept), "[a-z]" (letters), "[1-100:5]" (every fifth), "{one,two}"
// (words). Several patterns in one address multiply, the last one counting fastest. A
// backslash before "[", "]", "{", "}" or "," keeps that character as it is, and the brackets of
// an IPv6 host ("http://[2001:db8::1]:8080/") are never a pattern, nor those of a malformed one,
// which the transfer refuses with its own reason. A series is as bounded as the
// numbered sequence, and its addresses are made one at a time when asked for, so a pattern of a
// million addresses takes no more memory than its text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace core {

class TUrlGlob {
public:
    // Reads the address into `glob`. Returns "" when it can be expanded, otherwise why not: a
    // pattern that cannot be read (with the position of the character, from 1), or more
    // addresses than one queue takes. `glob` is left as it was then.
    static std::string Parse(const std::string& address, TUrlGlob& glob);

    // How many addresses the pattern makes; 1 for an address without one.
    uint64_t Count() const { return FCount; }
    // The address of that number, from 0 to Count() - 1.
    std::string At(uint64_t index) const;
    // Whether the address held a pattern at all.
    bool HasPatterns() const;

    // One piece of the address: text as it stands, a range, or a list of words.
    struct TPiece {
        enum class TKind { Text, Numbers, Letters, Words } Kind = TKind::Text;
        std::string Text; // Text
        uint64_t First = 0, Step = 1, Size = 1;
        size_t Width = 0; // Numbers: the digits, leading zeros added; 0 for none
        std::vector<std::string> Words;
    };

private:
    std::vector<TPiece> FPieces;
    uint64_t FCount = 1;
};

} // namespace core
