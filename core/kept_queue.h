// The queue the window keeps between starts: every entry with the mark of what became of it,
// so that a restart, a crash or a power cut finds the same entries and their outcomes.
#pragma once

#include <string>
#include <vector>

namespace core {

struct TKeptEntry {
    std::string Address;
    std::string Mark;         // the outcome's name ("done", "failed", ...); empty while it has none
    std::string Note;         // what the mark tells in full, such as the reason of a failure
    std::string Referer = {}; // the entry's own, such as the page it was found on; none if empty

    bool operator==(const TKeptEntry&) const = default;
};

// One line per entry: mark, tab, note, tab, address (and, for an entry with a Referer of its
// own, tab and the Referer), each with backslash, tab, CR, LF and NUL written as \\, \t, \r,
// \n and \0, after a first line that names the format.
std::string KeptQueueText(const std::vector<TKeptEntry>& entries);

// The entries of KeptQueueText. A line without the two tabs (a queue file put in its place by
// hand) is an address without a mark; an empty line is no entry.
std::vector<TKeptEntry> ParseKeptQueue(const std::string& bytes);

} // namespace core
