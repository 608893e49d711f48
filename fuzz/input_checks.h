// What the page scan and the queue-file reader must do with any input, written once for the
// fuzzers and for the test that replays their kept inputs. Each check returns "" when the
// input was handled well, or a sentence saying what went wrong.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/page_scan.h"
#include "core/queue_format.h"

namespace qbfuzz {

inline std::string Folded(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return text;
}

// Lines as pages and queue files both end them: CR LF, a lone CR or a lone LF; text after the
// last line end is a last line, and a line end at the very end adds none.
inline std::vector<std::string> PlainLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
            open = true;
        }
    }
    if (open) lines.push_back(line);
    return lines;
}

// The scan written the plain way, straight from the rules, with no care for speed: every pass
// lowers the whole line again and copies the rest. The fast scan must agree with it.
inline std::vector<std::string> PlainScan(const std::string& page, const core::TScanOptions& o) {
    std::vector<std::string> lines = PlainLines(page);
    for (std::string& line : lines) line.resize(std::min(line.size(), core::PageLineLimit));

    std::vector<std::string> names;
    const std::string start = Folded(o.StartingStr), ending = Folded(o.EndingStr);
    const std::string filter = Folded(o.Filter);
    if (start.empty() || ending.empty()) return names;
    for (std::string& text : lines) {
        for (;;) {
            const size_t p = Folded(text).find(start);
            if (p == std::string::npos) break;
            const std::string rest = text.substr(o.IncludeStart ? p : p + start.size());
            const size_t q = Folded(rest).find(ending);
            if (q == std::string::npos) break;
            const std::string name =
                core::LinkName(rest.substr(0, o.IncludeEnd ? q + ending.size() : q));
            if (filter.empty() || Folded(name).find(filter) == std::string::npos)
                names.push_back(name);
            text.erase(p, start.size());
        }
    }
    return names;
}

// Input layout: a flags byte (bit 0: include the starting string, bit 1: include the ending
// string, the rest: the size of the pieces the page is fed in), the lengths of the starting
// string, the ending string and the filter, those three strings, then the page.
inline std::string PageScanProblem(const uint8_t* data, size_t size) {
    if (size < 4) return {};
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    core::TScanOptions options;
    options.IncludeStart = (data[0] & 1) != 0;
    options.IncludeEnd = (data[0] & 2) != 0;
    const size_t pieceSize = (data[0] >> 2) + 1;
    size_t at = 4;
    auto take = [&](size_t length) {
        const std::string text = bytes.substr(std::min(at, size), length);
        at += text.size();
        return text;
    };
    options.StartingStr = take(data[1] % 17);
    options.EndingStr = take(data[2] % 17);
    options.Filter = take(data[3] % 9);
    const std::string page = bytes.substr(std::min(at, size));

    std::vector<std::string> lines = core::SplitPageLines(page);
    for (const std::string& line : lines) {
        if (line.size() > core::PageLineLimit) return "a page line is longer than the limit";
        if (line.find_first_of("\r\n") != std::string::npos) return "a page line holds a line end";
    }
    const std::vector<std::string> byLines = core::ScanLines(lines, options);
    if (core::ScanPage(page, options) != byLines) return "ScanPage differs from ScanLines";
    core::TPageScan pieces(options);
    for (size_t i = 0; i < page.size(); i += pieceSize)
        pieces.Feed(page.data() + i, std::min(pieceSize, page.size() - i));
    if (pieces.Finish() != byLines) return "the scan fed in pieces differs from ScanLines";
    if (PlainScan(page, options) != byLines) return "the scan differs from the plain scan";

    // Decoding a name's character references never makes a control byte of harmless text.
    const auto control = [](char c) {
        return (static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n') || c == 0x7f;
    };
    if (std::none_of(page.begin(), page.end(), control))
        for (const std::string& name : byLines)
            if (std::any_of(name.begin(), name.end(), control))
                return "a decoded name holds a control byte the page did not";

    const std::vector<std::string> sorted = core::MergeSorted({}, byLines);
    if (sorted.size() != byLines.size()) return "sorting lost or added names";
    if (!std::is_sorted(sorted.begin(), sorted.end(), core::LessIgnoringCase))
        return "the sorted names are out of order";
    for (const std::string& name : core::WithoutFiltered(byLines, options.Filter))
        if (core::MatchesFilter(name, options.Filter)) return "the filter kept a matching name";
    return {};
}

// The entries must be what the reading rules give, hold no line end or NUL, and survive a
// write and a read unchanged.
inline std::string QueueFileProblem(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> entries = core::ParseQueueFile(bytes);

    const std::vector<std::string> expected = PlainLines(bytes.substr(0, bytes.find('\0')));
    if (entries != expected) return "the entries differ from the reading rules";

    for (const std::string& e : entries)
        if (e.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            return "an entry holds a line end or a NUL";
    const std::string written = core::QueueFileText(entries);
    if (core::ParseQueueFile(written) != entries) return "a saved queue reads back differently";
    if (core::QueueFileText(core::ParseQueueFile(written)) != written)
        return "a saved queue saves differently";
    return {};
}

} // namespace qbfuzz
