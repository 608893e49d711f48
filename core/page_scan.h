// The page scan of the "Page Scanner" page as plain functions over the page's lines, and the
// found-files list's order, so that both are tested without a window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_splitter.h"

namespace core {

// A line of the page is examined, and kept, only up to this many characters.
constexpr size_t PageLineLimit = 4096;

// The file a page download writes and the page scan reads, in the working folder.
inline const std::string PageFileName = "Temp1.htm";
// Where the window's page download puts the page until it has come whole: a page that fails
// leaves the last good one in PageFileName, for a scan with other options.
inline const std::string PageDownloadFileName = "Temp1.htm.new";

// Splits a page file into lines. CR LF, a lone LF and a lone CR each end a line, so pages
// from every platform scan the same; text after the last line end is a last line. Each line
// is cut to PageLineLimit characters.
std::vector<std::string> SplitPageLines(const std::string& bytes);

struct TScanOptions {
    std::string StartingStr;
    std::string EndingStr;
    bool IncludeStart = false; // the name begins with the starting string itself
    bool IncludeEnd = true;    // the name ends with the ending string itself
    std::string Filter;        // names containing it (without regard to case) are left out
};

// What the Page Scanner page starts with.
inline const TScanOptions PageScannerDefaults = {"href=\"", ".zip", false, true, ""};

// Collects, in page order, every name between a starting string and the next ending string.
// Each pass over a line removes the starting string it used from the line, so `lines` ends as
// the shortened working copy the passes leave behind.
std::vector<std::string> ScanLines(std::vector<std::string>& lines, const TScanOptions& options);
// The same scan straight over the bytes of a page file, split as SplitPageLines does, without
// holding a copy of every line.
std::vector<std::string> ScanPage(const std::string& bytes, const TScanOptions& options);

// A found name as the part of an address it stands for. A page writes its links as HTML text,
// so the character references in it (&amp; &lt; &gt; &quot; &apos;, &#NN; and &#xHH;) are
// decoded, once. A reference to NUL, a control character or no character at all stays as
// written, like any text that is no reference: decoding never puts into an address a control
// byte that the page did not hold. A leading "./" names the page's own folder, which the base
// address already is.
std::string LinkName(std::string_view text);

// The search strings in the lower-case form that matching uses.
struct TLowerOptions {
    explicit TLowerOptions(const TScanOptions& options);
    bool FindsNothing() const { return Start.empty() || Ending.empty(); }
    std::string Start, Ending, Filter;
    bool IncludeStart, IncludeEnd;
};

// The scan fed with a page file piece by piece, so that a large page is never held whole:
// Feed the pieces in order (a line end may fall between two pieces), then Finish.
class TPageScan {
public:
    explicit TPageScan(const TScanOptions& options);
    void Feed(const char* data, size_t size);
    // Scans the text after the last line end, and returns the names in page order.
    std::vector<std::string> Finish();

private:
    void Append(const char* data, size_t size);
    void EndLine();

    TLowerOptions FOptions;
    std::string FLine; // the line being gathered, already cut to PageLineLimit
    std::string FLower;
    TLineSplitter FSplitter;
    std::vector<std::string> FNames;
};

// True when the name contains the filter without regard to ASCII case; an empty filter
// matches nothing.
bool MatchesFilter(const std::string& name, const std::string& filter);
// The names that do not match the filter, in their order.
std::vector<std::string> WithoutFiltered(const std::vector<std::string>& names,
                                         const std::string& filter);

// Ascending order without regard to ASCII case (A-Z fold to a-z, everything else is compared
// byte by byte).
bool LessIgnoringCase(const std::string& a, const std::string& b);
// Merges new names into an already sorted list in one go; equal names keep their arrival
// order, so a name found twice is listed twice.
std::vector<std::string> MergeSorted(std::vector<std::string> sorted,
                                     std::vector<std::string> added);
// Leaves out every name that came before, letter case and all, keeping the first of each in
// its place; returns how many it left out. A page links a file from its menu, its text and
// its index alike, and one entry of it is enough.
size_t DropDuplicates(std::vector<std::string>& names);

// The base address of a page address: everything before its last "/"; nullopt when it has
// none.
std::optional<std::string> BaseAddressOf(const std::string& pageAddress);

// The first line of a text (up to its first CR or LF).
std::string FirstLine(const std::string& text);

// Everything a page download and its scans need, read from the Page Scanner's controls once.
struct TPageScanOptions {
    TScanOptions Scan;
    bool Append = false;            // new names join the found list instead of replacing it
    std::vector<std::string> Pages; // the page addresses to download, in order
    // Of the (first) page address, in its own letter case; nullopt when it has no "/".
    std::optional<std::string> BaseAddress;
};

// The page-address text as the options need it: in multi-page mode its lines (split at LF, as
// the memo gives them) up to the first empty one, otherwise the first of them; the base
// address comes from the first line in multi-page mode, from the whole text otherwise.
TPageScanOptions PageScanOptions(const std::string& pageAddressText, bool multiPage,
                                 const TScanOptions& scan, bool append);

// Scans a page file piece by piece, so that a large page is never held whole; a file that
// cannot be opened or read raises the platform's file error.
std::vector<std::string> ScanPageFile(const std::string& fileName, const TScanOptions& options);

// The found list after a scan of the page file: the new names merged into `listed` (Append)
// or alone.
std::vector<std::string> ScanIntoList(const TPageScanOptions& options,
                                      std::vector<std::string> listed);

// The queue entries for the found names: each behind the base address, with a "/" between.
std::string WithSlash(std::string baseAddress);
std::vector<std::string> EntriesUnder(const std::string& baseAddress,
                                      std::vector<std::string> names);

} // namespace core
