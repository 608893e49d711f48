#include "core/page_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "core/line_splitter.h"
#include "platform/classes.h"
#include "platform/exceptions.h"

namespace core {

namespace {

// Changes A to Z only, whatever the locale, and one byte stays one byte. A position found in the
// lower-case text is therefore valid in the original too, which ScanLine depends on.
char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::string Lower(std::string text) {
    for (char& c : text) c = FoldAscii(c);
    return text;
}

} // namespace

TLowerOptions::TLowerOptions(const TScanOptions& options)
    : Start(Lower(options.StartingStr)), Ending(Lower(options.EndingStr)),
      Filter(Lower(options.Filter)), IncludeStart(options.IncludeStart),
      IncludeEnd(options.IncludeEnd) {}

namespace {

struct TNamedReference {
    std::string_view Name;
    char Character;
};
constexpr TNamedReference NamedReferences[] = {
    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};

// Beyond it no number is a character; checked digit by digit, so no count of digits overflows.
constexpr uint32_t LastCodePoint = 0x10FFFF;

// The code point of a numeric reference's text after its "#": decimal, or hexadecimal after an
// "x"; nullopt when the text is no number or too large for a character.
std::optional<uint32_t> NumericReference(std::string_view digits) {
    uint32_t base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    uint32_t value = 0;
    for (const char c : digits) {
        const int digit = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
        if (digit < 0 || static_cast<uint32_t>(digit) >= base) return std::nullopt;
        value = value * base + static_cast<uint32_t>(digit);
        if (value > LastCodePoint) return std::nullopt;
    }
    return value;
}

// A character that may stand in an address as text: no NUL, no C0 or C1 control character, no
// DEL, and no surrogate, which is half of a character only.
bool PrintableCodePoint(uint32_t c) {
    return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && !(c >= 0xD800 && c <= 0xDFFF);
}

void AppendUtf8(std::string& text, uint32_t c) {
    const auto byte = [](uint32_t value) { return static_cast<char>(value); };
    if (c < 0x80) {
        text += byte(c);
    } else if (c < 0x800) {
        text += byte(0xC0 | (c >> 6));
        text += byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += byte(0xE0 | (c >> 12));
        text += byte(0x80 | ((c >> 6) & 0x3F));
        text += byte(0x80 | (c & 0x3F));
    } else {
        text += byte(0xF0 | (c >> 18));
        text += byte(0x80 | ((c >> 12) & 0x3F));
        text += byte(0x80 | ((c >> 6) & 0x3F));
        text += byte(0x80 | (c & 0x3F));
    }
}

bool IsReferenceCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#';
}

// Appends what the reference `body` (the text between "&" and ";") stands for; false, with
// nothing appended, when it is none that may be decoded.
bool AppendReference(std::string& text, std::string_view body) {
    if (body[0] == '#') {
        const std::optional<uint32_t> c = NumericReference(body.substr(1));
        if (!c || !PrintableCodePoint(*c)) return false;
        AppendUtf8(text, *c);
        return true;
    }
    for (const TNamedReference& named : NamedReferences) {
        if (body == named.Name) {
            text += named.Character;
            return true;
        }
    }
    return false;
}

std::string DecodedReferences(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const size_t amp = text.find('&', at);
        decoded.append(text.substr(at, amp - at));
        if (amp == std::string_view::npos) break;
        size_t end = amp + 1;
        while (end < text.size() && IsReferenceCharacter(text[end])) ++end;
        if (end > amp + 1 && end < text.size() && text[end] == ';' &&
            AppendReference(decoded, text.substr(amp + 1, end - amp - 1))) {
            at = end + 1;
        } else {
            // The "&" is text; whatever follows it is looked at anew.
            decoded += '&';
            at = amp + 1;
        }
    }
    return decoded;
}

} // namespace

std::string LinkName(std::string_view text) {
    std::string name =
        text.find('&') == std::string_view::npos ? std::string(text) : DecodedReferences(text);
    size_t from = 0;
    while (name.size() > from + 2 && name.compare(from, 2, "./") == 0) from += 2;
    name.erase(0, from);
    return name;
}

namespace {

// The passes over one line; `lower` is the line's lower-case form and shrinks with it.
void ScanLine(std::string& line, std::string& lower, const TLowerOptions& options,
              std::vector<std::string>& names) {
    size_t p = lower.find(options.Start);
    while (p != std::string::npos) {
        const size_t restBegin = options.IncludeStart ? p : p + options.Start.size();
        const size_t q = lower.find(options.Ending, restBegin);
        if (q == std::string::npos) break;
        const size_t nameEnd = options.IncludeEnd ? q + options.Ending.size() : q;
        std::string name = LinkName(std::string_view(line).substr(restBegin, nameEnd - restBegin));
        // The filter looks for what the user reads in the list: the name as decoded.
        if (options.Filter.empty() || Lower(name).find(options.Filter) == std::string::npos) {
            names.push_back(std::move(name));
        }
        // Only the starting string is consumed; the name stays in the line, so a name that
        // itself holds the starting string is found again by the next pass.
        line.erase(p, options.Start.size());
        lower.erase(p, options.Start.size());
        p = lower.find(options.Start);
    }
}

} // namespace

std::vector<std::string> SplitPageLines(const std::string& bytes) {
    std::vector<std::string> lines;
    ForEachLine(bytes, [&](std::string_view line) {
        lines.emplace_back(line.substr(0, std::min(line.size(), PageLineLimit)));
    });
    return lines;
}

std::vector<std::string> ScanLines(std::vector<std::string>& lines, const TScanOptions& options) {
    std::vector<std::string> names;
    const TLowerOptions lower(options);
    // Here the lines are left uncut, since no pass runs.
    if (lower.FindsNothing()) return names;
    for (std::string& line : lines) {
        std::string lowerLine = Lower(line);
        ScanLine(line, lowerLine, lower, names);
    }
    return names;
}

std::vector<std::string> ScanPage(const std::string& bytes, const TScanOptions& options) {
    TPageScan scan(options);
    scan.Feed(bytes.data(), bytes.size());
    return scan.Finish();
}

TPageScan::TPageScan(const TScanOptions& options) : FOptions(options) {}

void TPageScan::Feed(const char* data, size_t size) {
    FSplitter.Feed(std::string_view(data, size), [&](std::string_view run, bool ends) {
        // The run points into the caller's piece, so it is copied into FLine before Feed returns
        // and the caller may reuse its buffer.
        Append(run.data(), run.size());
        if (ends) EndLine();
    });
}

std::vector<std::string> TPageScan::Finish() {
    if (FSplitter.LineOpen()) EndLine();
    // The names are moved out, so a scan object gives its result once.
    return std::move(FNames);
}

void TPageScan::Append(const char* data, size_t size) {
    // Takes only what still fits: with 4090 characters held, a run of 10 adds 6. The rest of the
    // line is dropped, however many runs it comes in.
    if (FLine.size() < PageLineLimit)
        FLine.append(data, std::min(size, PageLineLimit - FLine.size()));
}

void TPageScan::EndLine() {
    if (!FOptions.FindsNothing()) {
        FLower.assign(FLine);
        for (char& c : FLower) c = FoldAscii(c);
        ScanLine(FLine, FLower, FOptions, FNames);
    }
    // Needed also when nothing can be found, or the next line would be appended to this one.
    FLine.clear();
}

bool MatchesFilter(const std::string& name, const std::string& filter) {
    // Searching for an empty string succeeds at 0, so the empty filter has to be ruled out first.
    return !filter.empty() && Lower(name).find(Lower(filter)) != std::string::npos;
}

std::vector<std::string> WithoutFiltered(const std::vector<std::string>& names,
                                         const std::string& filter) {
    std::vector<std::string> kept;
    kept.reserve(names.size());
    for (const std::string& name : names) {
        if (!MatchesFilter(name, filter)) kept.push_back(name);
    }
    return kept;
}

bool LessIgnoringCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Compared as unsigned, bytes from 0x80 up sort after ASCII even where char is signed.
        return static_cast<unsigned char>(FoldAscii(x)) < static_cast<unsigned char>(FoldAscii(y));
    });
}

std::vector<std::string> MergeSorted(std::vector<std::string> sorted,
                                     std::vector<std::string> added) {
    // The lower-case keys are made once, so the sort compares plain bytes.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(added.size());
    for (size_t i = 0; i < added.size(); ++i) keys.emplace_back(Lower(added[i]), i);
    // string_view compares chars as unsigned bytes, so this gives the same order as
    // LessIgnoringCase, which the merge below requires. Stability keeps names that differ only in
    // case in arrival order.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return std::string_view(a.first) < std::string_view(b.first);
    });
    std::vector<std::string> ordered;
    ordered.reserve(added.size());
    for (const auto& key : keys) ordered.push_back(std::move(added[key.second]));
    added = std::move(ordered);
    std::vector<std::string> merged;
    merged.reserve(sorted.size() + added.size());
    // For equal names std::merge takes the first range first, so names already listed stay ahead
    // of new ones.
    std::merge(std::make_move_iterator(sorted.begin()), std::make_move_iterator(sorted.end()),
               std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()),
               std::back_inserter(merged), LessIgnoringCase);
    return merged;
}

std::optional<std::string> BaseAddressOf(const std::string& pageAddress) {
    const size_t slash = pageAddress.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return pageAddress.substr(0, slash);
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

namespace {

// The memo's lines; an empty last line does not count.
std::vector<std::string> MemoLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        // Empty lines in between are kept, because PageScanOptions ends the page list at the first
        // one.
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

TPageScanOptions PageScanOptions(const std::string& pageAddressText, bool multiPage,
                                 const TScanOptions& scan, bool append) {
    TPageScanOptions options;
    options.Scan = scan;
    options.Append = append;
    for (std::string& line : MemoLines(pageAddressText)) {
        // In single-page mode an empty first line leaves Pages empty; later lines are not tried.
        if (line.empty()) break;
        options.Pages.push_back(std::move(line));
        if (!multiPage) break;
    }
    // The letter case stays: paths on most servers tell "Files" from "files".
    options.BaseAddress = BaseAddressOf(multiPage ? FirstLine(pageAddressText) : pageAddressText);
    return options;
}

std::vector<std::string> ScanPageFile(const std::string& fileName, const TScanOptions& options) {
    platform::TFileStream file(fileName, platform::TFileMode::fmOpenRead);
    TPageScan scan(options);
    std::vector<char> piece(1 << 16);
    for (;;) {
        // A count of zero or less can mean the end or a failure, and errno tells them apart. It is
        // cleared before each read so that an older error is not taken for this one's.
        errno = 0;
        const int32_t count = file.Read(piece.data(), static_cast<int32_t>(piece.size()));
        if (count <= 0) {
            if (errno != 0) throw platform::EReadError();
            break;
        }
        scan.Feed(piece.data(), static_cast<size_t>(count));
    }
    return scan.Finish();
}

std::vector<std::string> ScanIntoList(const TPageScanOptions& options,
                                      std::vector<std::string> listed) {
    // An empty list counts as sorted, so the merge serves both cases.
    if (!options.Append) listed.clear();
    return MergeSorted(std::move(listed), ScanPageFile(PageFileName, options.Scan));
}

size_t DropDuplicates(std::vector<std::string>& names) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(names.size());
    std::vector<std::string> kept;
    kept.reserve(names.size());
    for (std::string& name : names) {
        // The views point into `names`, whose strings stay where they are until the end.
        if (seen.insert(name).second) kept.push_back(name);
    }
    const size_t dropped = names.size() - kept.size();
    names = std::move(kept);
    return dropped;
}

std::string WithSlash(std::string baseAddress) {
    // An empty base address becomes "/"; one that ends with a slash gets no second.
    if (baseAddress.empty() || baseAddress.back() != '/') baseAddress += '/';
    return baseAddress;
}

std::vector<std::string> EntriesUnder(const std::string& baseAddress,
                                      std::vector<std::string> names) {
    const std::string base = WithSlash(baseAddress);
    for (std::string& name : names) name.insert(0, base);
    return names;
}

} // namespace core
