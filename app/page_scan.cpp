/*
 * Cuts a page's bytes into lines, pulls out the names between a starting and an ending string, and
 * filters and merges name lists. Comparisons ignore the case of ASCII letters only. ScanLines uses
 * up the lines it is given as it searches, while its names can go through MergeSorted into a list
 * already in order. No state is kept between calls.
 */
#include "app/page_scan.h"

#include <algorithm>
#include <string_view>

namespace app {

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// The length never changes, so ScanLines can apply offsets found in the lowered copy to the
// original line.
std::string Lower(std::string text) {
    for (char& c : text) c = FoldAscii(c);
    return text;
}

} // namespace

// CR, LF and the pair CR LF each end one line: "a\r\n\nb" gives "a", "" and "b". Text past
// PageLineLimit in a line is dropped, and a final line end adds no empty line.
std::vector<std::string> SplitPageLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t begin = 0;
    const size_t size = bytes.size();
    auto add = [&](size_t end) {
        lines.emplace_back(bytes, begin, std::min(end - begin, PageLineLimit));
    };
    for (size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') continue;
        add(i);
        if (c == '\r' && i + 1 < size && bytes[i + 1] == '\n') ++i;
        begin = i + 1;
    }
    if (begin < size) add(size);
    return lines;
}

std::vector<std::string> ScanLines(std::vector<std::string>& lines, const TScanOptions& options) {
    std::vector<std::string> names;
    // An empty starting or ending string finds nothing.
    if (options.StartingStr.empty() || options.EndingStr.empty()) return names;
    const std::string start = Lower(options.StartingStr);
    const std::string ending = Lower(options.EndingStr);
    const std::string filter = Lower(options.Filter);
    for (std::string& line : lines) {
        std::string lower = Lower(line);
        size_t p = lower.find(start);
        while (p != std::string::npos) {
            // Starting string href=" and ending string " on the line <a href="x.zip"> give p 3,
            // restBegin 9 and q 14, so the name is x.zip.
            const size_t restBegin = options.IncludeStart ? p : p + start.size();
            const size_t q = lower.find(ending, restBegin);
            if (q == std::string::npos) break;
            const size_t nameEnd = options.IncludeEnd ? q + ending.size() : q;
            const std::string_view lowerName(lower.data() + restBegin, nameEnd - restBegin);
            if (filter.empty() || lowerName.find(filter) == std::string_view::npos) {
                names.emplace_back(line, restBegin, nameEnd - restBegin);
            }
            // Only the starting string is consumed; the name stays in the line, so a name
            // that itself holds the starting string is found again by the next pass.
            line.erase(p, start.size());
            // Both copies must lose the same bytes to keep their offsets equal. The search
            // restarts at 0 because the cut can join up a new starting string; it ends because
            // each pass shortens the line.
            lower.erase(p, start.size());
            p = lower.find(start);
        }
    }
    return names;
}

// An empty filter matches nothing, though find would match it everywhere, so WithoutFiltered then
// keeps the whole list.
bool MatchesFilter(const std::string& name, const std::string& filter) {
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
        // Compared unsigned, so bytes above 127 sort after ASCII.
        return static_cast<unsigned char>(FoldAscii(x)) < static_cast<unsigned char>(FoldAscii(y));
    });
}

// The first list must already be in LessIgnoringCase order, as only the second is sorted here.
// Duplicates stay, those from the first list ahead.
std::vector<std::string> MergeSorted(std::vector<std::string> sorted,
                                     std::vector<std::string> added) {
    std::stable_sort(added.begin(), added.end(), LessIgnoringCase);
    std::vector<std::string> merged;
    merged.reserve(sorted.size() + added.size());
    std::merge(std::make_move_iterator(sorted.begin()), std::make_move_iterator(sorted.end()),
               std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()),
               std::back_inserter(merged), LessIgnoringCase);
    return merged;
}

// "a/b/c.htm" gives "a/b", without the slash; text with no slash gives no value.
std::optional<std::string> BaseAddressOf(const std::string& pageAddress) {
    const size_t slash = pageAddress.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return pageAddress.substr(0, slash);
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

} // namespace app
