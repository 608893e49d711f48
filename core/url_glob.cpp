#include "core/url_glob.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>

#include "core/sequence.h"
#include "http/address.h"

namespace core {

namespace {

using TPiece = TUrlGlob::TPiece;

bool IsEscapable(char c) {
    return c == '[' || c == ']' || c == '{' || c == '}' || c == ',';
}

std::string Problem(size_t position, const std::string& problem) {
    return "Address pattern at character " + std::to_string(position + 1) + ": " + problem;
}

// Where the host of the address begins: after the scheme and "//" and after a "user@".
size_t HostStart(const std::string& address) {
    const size_t start = SchemeAndSlashesLength(address);
    const size_t end = address.find_first_of("/?#", start);
    const size_t at = address.rfind('@', end == std::string::npos ? address.size() : end);
    return at != std::string::npos && at >= start ? at + 1 : start;
}

std::optional<uint64_t> Number(const std::string& digits) {
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool HasLeadingZero(const std::string& digits) {
    return digits.size() > 1 && digits[0] == '0';
}

// The range between "[" and "]" (`position` is where its "[" stands); "" or why it is none.
std::string ReadRange(const std::string& inside, size_t position, TPiece& piece) {
    const std::string shape =
        "a range is FIRST-LAST or FIRST-LAST:STEP, of numbers or of letters of one case";
    const size_t dash = inside.find('-', 1);
    if (dash == std::string::npos) return Problem(position, shape);
    const size_t colon = inside.find(':', dash);
    const std::string first = inside.substr(0, dash);
    const std::string last =
        inside.substr(dash + 1, colon == std::string::npos ? colon : colon - dash - 1);
    if (colon != std::string::npos) {
        const std::string step = inside.substr(colon + 1);
        const auto value = Number(step);
        if (!AllDigits(step) || (value && *value == 0))
            return Problem(position, "the step is not a number from 1 on");
        if (!value) return Problem(position, "the number is too large");
        piece.Step = *value;
    }
    uint64_t from = 0, to = 0;
    if (AllDigits(first) && AllDigits(last)) {
        const auto a = Number(first), b = Number(last);
        if (!a || !b) return Problem(position, "the number is too large");
        from = *a;
        to = *b;
        piece.Kind = TPiece::TKind::Numbers;
        // Leading zeros in either bound ask for every number at the longer bound's width.
        if (HasLeadingZero(first) || HasLeadingZero(last))
            piece.Width = std::max(first.size(), last.size());
    } else if (first.size() == 1 && last.size() == 1 &&
               ((std::islower(static_cast<unsigned char>(first[0])) &&
                 std::islower(static_cast<unsigned char>(last[0]))) ||
                (std::isupper(static_cast<unsigned char>(first[0])) &&
                 std::isupper(static_cast<unsigned char>(last[0]))))) {
        from = static_cast<unsigned char>(first[0]);
        to = static_cast<unsigned char>(last[0]);
        piece.Kind = TPiece::TKind::Letters;
    } else {
        return Problem(position, shape);
    }
    if (to < from) return Problem(position, "the range ends before it begins");
    piece.First = from;
    const uint64_t steps = (to - from) / piece.Step;
    piece.Size = steps == std::numeric_limits<uint64_t>::max() ? steps : steps + 1;
    return "";
}

// The words between "{" and "}", a backslash keeping a "," or a "}" as it is.
std::vector<std::string> Words(const std::string& inside) {
    std::vector<std::string> words(1);
    for (size_t i = 0; i < inside.size(); ++i) {
        if (inside[i] == '\\' && i + 1 < inside.size() && IsEscapable(inside[i + 1])) {
            words.back() += inside[++i];
        } else if (inside[i] == ',') {
            words.emplace_back();
        } else {
            words.back() += inside[i];
        }
    }
    return words;
}

// Where the pattern that opens at `open` closes: the first `close` not after a backslash; npos
// when none does. `nested` tells whether another pattern opens before it.
size_t Closing(const std::string& address, size_t open, char close, bool& nested) {
    nested = false;
    for (size_t i = open + 1; i < address.size(); ++i) {
        if (address[i] == '\\' && i + 1 < address.size() && IsEscapable(address[i + 1])) {
            ++i;
        } else if (address[i] == close) {
            return i;
        } else if (address[i] == '[' || address[i] == '{') {
            nested = true;
        }
    }
    return std::string::npos;
}

std::string PieceText(const TPiece& piece, uint64_t index) {
    switch (piece.Kind) {
    case TPiece::TKind::Text:
        return piece.Text;
    case TPiece::TKind::Words:
        return piece.Words[index];
    case TPiece::TKind::Letters:
        return std::string(1, static_cast<char>(piece.First + index * piece.Step));
    case TPiece::TKind::Numbers:
        break;
    }
    std::string digits = std::to_string(piece.First + index * piece.Step);
    if (digits.size() < piece.Width) digits.insert(0, piece.Width - digits.size(), '0');
    return digits;
}

// The length of the bracketed host at `from` ("[" to "]"), 0 when the brackets hold a range
// instead ("http://[a-c].example/"). Anything else there is the host's IPv6 address, written
// well or not: a range has a "-" where an IPv6 address never has one, and the transfer tells
// what is wrong with a malformed one, which a pattern's complaint would only hide.
size_t HostBracketLength(const std::string& address, size_t from) {
    const size_t authorityEnd = std::min(address.find_first_of("/?#", from), address.size());
    const size_t close = address.find(']', from);
    if (close == std::string::npos || close > authorityEnd) return authorityEnd - from;
    TPiece range;
    if (ReadRange(address.substr(from + 1, close - from - 1), from, range).empty()) return 0;
    return close - from + 1;
}

} // namespace

std::string TUrlGlob::Parse(const std::string& address, TUrlGlob& glob) {
    std::vector<TPiece> pieces(1);
    uint64_t count = 1;
    const size_t hostStart = HostStart(address);
    for (size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        const size_t host = i == hostStart && c == '[' ? HostBracketLength(address, i) : 0;
        if (host > 0) {
            pieces.back().Text += address.substr(i, host);
            i += host - 1;
            continue;
        }
        if (c == '\\' && i + 1 < address.size() && IsEscapable(address[i + 1])) {
            pieces.back().Text += address[++i];
            continue;
        }
        if (c == ']' || c == '}') {
            return Problem(i, std::string("the \"") + c + "\" closes no pattern (\\" + c +
                                  " stands for the character itself)");
        }
        if (c != '[' && c != '{') {
            pieces.back().Text += c;
            continue;
        }
        const char close = c == '[' ? ']' : '}';
        bool nested = false;
        const size_t end = Closing(address, i, close, nested);
        if (end == std::string::npos) {
            return Problem(i, std::string("the \"") + c + "\" is not closed (\\" + c +
                                  " stands for the character itself)");
        }
        if (nested) return Problem(i, "a pattern cannot stand inside another");
        TPiece piece;
        const std::string inside = address.substr(i + 1, end - i - 1);
        if (c == '[') {
            if (std::string problem = ReadRange(inside, i, piece); !problem.empty()) return problem;
        } else {
            piece.Kind = TPiece::TKind::Words;
            piece.Words = Words(inside);
            piece.Size = piece.Words.size();
        }
        // Checked before multiplying, so that the product cannot overflow either.
        const auto most = static_cast<uint64_t>(MaxSequenceEntries);
        if (piece.Size > most / count) {
            return "Address pattern makes more than " + std::to_string(most) +
                   " addresses, the most one queue takes";
        }
        count *= piece.Size;
        pieces.push_back(std::move(piece));
        pieces.emplace_back();
        i = end;
    }
    glob.FPieces = std::move(pieces);
    glob.FCount = count;
    return "";
}

std::string TUrlGlob::At(uint64_t index) const {
    std::vector<uint64_t> indexes(FPieces.size(), 0);
    // The last pattern counts fastest, as the digits of a number do.
    for (size_t i = FPieces.size(); i-- > 0;) {
        indexes[i] = index % FPieces[i].Size;
        index /= FPieces[i].Size;
    }
    std::string address;
    for (size_t i = 0; i < FPieces.size(); ++i) address += PieceText(FPieces[i], indexes[i]);
    return address;
}

bool TUrlGlob::HasPatterns() const {
    return FPieces.size() > 1;
}

} // namespace core
