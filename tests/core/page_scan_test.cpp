#include <gtest/gtest.h>

#include "core/page_scan.h"

namespace {

using Names = std::vector<std::string>;

Names Scan(std::vector<std::string> lines, core::TScanOptions options = {}) {
    if (options.StartingStr.empty()) options.StartingStr = "href=\"";
    if (options.EndingStr.empty()) options.EndingStr = ".zip";
    return core::ScanLines(lines, options);
}

TEST(PageScan, NamesBetweenStartingAndEndingString) {
    const std::string twoLinks = R"(<a href="a.zip">x</a> <A HREF="B.ZIP">y</A>)";
    core::TScanOptions options;
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool includeStart, includeEnd;
        const char* start;
        Names names;
    } cases[] = {
        {"two links on a line", {twoLinks}, false, true, "", {"a.zip", "B.ZIP"}},
        {"ending string left out", {twoLinks}, false, false, "", {"a", "B"}},
        {"starting string kept", {twoLinks}, true, false, "", {"href=\"a", "HREF=\"B"}},
        {"starting string typed in upper case",
         {twoLinks},
         false,
         true,
         "HREF=\"",
         {"a.zip", "B.ZIP"}},
        {"a name runs across markup to the first ending string",
         {R"(<a href="page.html">p</a><a href="file.zip">f</a>)"},
         false,
         true,
         "",
         {R"(page.html">p</a><a href="file.zip)", "file.zip"}},
        {"no ending string after the first start",
         {R"(<a href="x.html"> <a href="y.htm">)"},
         false,
         true,
         "",
         {}},
        {"first and last lines of the page",
         {R"(href="first.zip")", "nothing here", R"(href="last.zip")"},
         false,
         true,
         "",
         {"first.zip", "last.zip"}},
        {"empty ending right after the start", {R"(href=".zip")"}, false, false, "", {""}},
    };
    for (const Case& c : cases) {
        options.IncludeStart = c.includeStart;
        options.IncludeEnd = c.includeEnd;
        options.StartingStr = c.start;
        EXPECT_EQ(Scan(c.lines, options), c.names) << c.what;
    }
}

TEST(PageScan, EmptyStartingOrEndingStringFindsNothing) {
    std::vector<std::string> lines = {R"(href="a.zip")"};
    EXPECT_TRUE(core::ScanLines(lines, {"", ".zip", false, true, ""}).empty());
    EXPECT_TRUE(core::ScanLines(lines, {"href=\"", "", false, true, ""}).empty());
}

TEST(PageScan, EveryPassConsumesOnlyTheStartingString) {
    std::vector<std::string> lines = {R"(<a href="a.zip"><a href="b.jpg">)"};
    EXPECT_EQ(core::ScanLines(lines, {"href=\"", ".zip", false, true, ""}), Names{"a.zip"});
    // The second start has no ".zip" after it, so that pass leaves the line as it stood.
    EXPECT_EQ(lines[0], R"(<a a.zip"><a href="b.jpg">)");
}

TEST(PageScan, ExclusionFilterWithoutRegardToCase) {
    const std::vector<std::string> page = {
        R"(href="thumb1.zip" href="big.zip" href="x-Thumb.zip" href="THUMBS.zip")"};
    core::TScanOptions options;
    options.StartingStr = "href=\"";
    options.EndingStr = ".zip";
    for (const char* filter : {"thumb", "Thumb", "THUMB"}) {
        options.Filter = filter;
        EXPECT_EQ(Scan(page, options), Names{"big.zip"}) << filter;
    }
    options.Filter = "";
    const Names all = Scan(page, options);
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(core::WithoutFiltered(all, "thumb"), Names{"big.zip"});
    EXPECT_EQ(core::WithoutFiltered(all, ""), all);
}

TEST(PageScan, LineEndsAndTheLineLimit) {
    EXPECT_EQ(core::SplitPageLines("a\r\nb\nc\rd"), (Names{"a", "b", "c", "d"}));
    EXPECT_EQ(core::SplitPageLines("a\n\r\nb\r\n"), (Names{"a", "", "b"}));
    EXPECT_EQ(core::SplitPageLines("one line"), Names{"one line"});
    EXPECT_TRUE(core::SplitPageLines("").empty());

    // A link that starts beyond the 4096th character of its line is not seen; the next line
    // is scanned as usual.
    const std::string longLine = std::string(4090, ' ') + R"(href="cut.zip")";
    const auto lines = core::SplitPageLines(longLine + "\n" + R"(href="next.zip")");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), core::PageLineLimit);
    EXPECT_EQ(Scan(lines), Names{"next.zip"});
}

TEST(FoundFiles, SortedWithoutRegardToCaseAndKeepsDuplicates) {
    const Names merged =
        core::MergeSorted({"b.zip", "D.zip"}, {"c.zip", "A.zip", "b.zip", "a.zip"});
    EXPECT_EQ(merged, (Names{"A.zip", "a.zip", "b.zip", "b.zip", "c.zip", "D.zip"}));
    EXPECT_TRUE(core::LessIgnoringCase("Apple", "banana"));
    EXPECT_FALSE(core::LessIgnoringCase("APPLE", "apple"));
}

TEST(PageScan, BaseAddressAndFirstLine) {
    EXPECT_EQ(core::BaseAddressOf("http://127.0.0.1/dir/page.html"), "http://127.0.0.1/dir");
    EXPECT_EQ(core::BaseAddressOf("http://127.0.0.1/dir/"), "http://127.0.0.1/dir");
    EXPECT_EQ(core::BaseAddressOf("http://localhost"), "http:/");
    // An IPv6 address holds no "/": the base is its folder as for a name.
    EXPECT_EQ(core::BaseAddressOf("http://[::1]:8080/dir/page.html"), "http://[::1]:8080/dir");
    EXPECT_EQ(core::BaseAddressOf("http://[fd00::1]"), "http:/");
    EXPECT_EQ(core::BaseAddressOf("no-slash"), std::nullopt);
    EXPECT_EQ(core::FirstLine("a\r\nb"), "a");
    EXPECT_EQ(core::FirstLine("a\nb"), "a");
    EXPECT_EQ(core::FirstLine("only"), "only");
}

} // namespace

namespace {

// The window scans the page bytes directly; it must find what the line-by-line scan finds.
TEST(PageScan, ScanOfThePageBytesMatchesTheScanOfItsLines) {
    const std::string page =
        "<a href=\"a.zip\"><A HREF=\"b.ZIP\">\r\n\n" + std::string(5000, 'x') +
        "href=\"cut.zip\"\rhref=\"page.html\" href=\"file.zip\"\nhref=\"last.zip";
    for (bool includeStart : {false, true}) {
        for (const char* filter : {"", "FILE"}) {
            const core::TScanOptions options{"href=\"", ".zip", includeStart, !includeStart,
                                             filter};
            auto lines = core::SplitPageLines(page);
            EXPECT_EQ(core::ScanPage(page, options), core::ScanLines(lines, options));
        }
    }
    EXPECT_EQ(core::ScanPage(page, {"href=\"", ".zip", false, true, ""}).size(), 5u);
}

// The file arrives in pieces; a line end, a CR LF pair or a starting string cut between two
// pieces changes nothing.
TEST(PageScan, PiecesSplitAnywhereGiveTheSameNames) {
    const std::string page = "x href=\"a.zip\"\r\nhref=\"b.zip\"\r\rhref=\"c.zip\"\n\rhref=\"d.zip";
    const core::TScanOptions options{"href=\"", ".zip", false, true, ""};
    const auto whole = core::ScanPage(page, options);
    ASSERT_EQ(whole, (std::vector<std::string>{"a.zip", "b.zip", "c.zip", "d.zip"}));
    for (size_t cut = 0; cut <= page.size(); ++cut) {
        core::TPageScan scan(options);
        scan.Feed(page.data(), cut);
        scan.Feed(page.data() + cut, page.size() - cut);
        EXPECT_EQ(scan.Finish(), whole) << "cut at " << cut;
    }
    // A CR at the end of one piece and an LF at the start of the next are one line end.
    core::TScanOptions empties{"href=\"", "\"", false, false, ""};
    const std::string pairs = "href=\"1\"\r\nhref=\"2\"";
    for (size_t cut = 0; cut <= pairs.size(); ++cut) {
        core::TPageScan scan(empties);
        scan.Feed(pairs.data(), cut);
        scan.Feed(pairs.data() + cut, pairs.size() - cut);
        EXPECT_EQ(scan.Finish(), (std::vector<std::string>{"1", "2"})) << cut;
    }
}

} // namespace

namespace {

TEST(PageScanOptionsTest, PagesAndBaseAddressComeFromThePageAddressText) {
    const struct {
        const char* text;
        bool multi;
        Names pages;
        std::optional<std::string> base;
    } cases[] = {
        // The base address keeps the page's letter case: servers tell /Dir from /dir.
        {"http://h/Dir/One.html", false, {"http://h/Dir/One.html"}, "http://h/Dir"},
        {"HTTP://Host/Files/", false, {"HTTP://Host/Files/"}, "HTTP://Host/Files"},
        {"http://h/A/1.html\nhttp://h/b/2.html",
         true,
         {"http://h/A/1.html", "http://h/b/2.html"},
         "http://h/A"},
        {"http://h/a/1.html\nhttp://h/b/2.html\n",
         false,
         {"http://h/a/1.html"},
         "http://h/a/1.html\nhttp://h/b"},
        {"http://h/a/1.html\nhttp://h/b/2.html\n",
         true,
         {"http://h/a/1.html", "http://h/b/2.html"},
         "http://h/a"},
        {"http://h/a/1.html\n\nhttp://h/c/3.html", true, {"http://h/a/1.html"}, "http://h/a"},
        {"", true, {}, std::nullopt},
        {"no-slash", false, {"no-slash"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const core::TPageScanOptions options = core::PageScanOptions(c.text, c.multi, {}, true);
        EXPECT_EQ(options.Pages, c.pages);
        EXPECT_EQ(options.BaseAddress, c.base);
        EXPECT_TRUE(options.Append);
    }
}

TEST(PageScanOptionsTest, EntriesGoUnderTheBaseAddressWithOneSlash) {
    EXPECT_EQ(core::EntriesUnder("http://h/d", {"a.zip", "b.zip"}),
              (Names{"http://h/d/a.zip", "http://h/d/b.zip"}));
    EXPECT_EQ(core::EntriesUnder("http://h/d/", {"a.zip"}), Names{"http://h/d/a.zip"});
    EXPECT_EQ(core::WithSlash("http://h/d"), "http://h/d/");
}

} // namespace

namespace {

// Found names are HTML text: what a link names is the decoded text, and nothing decoded may
// bring a control byte into an address that the page did not write there.
TEST(PageScan, NamesAreDecodedFromTheirHtmlText) {
    const struct {
        const char* written; // between href=" and .zip
        const char* name;    // the name listed, ".zip" left out
    } cases[] = {
        {"amp&amp;er", "amp&er"},
        {"&lt;&gt;&quot;&#39;&apos;", "<>\"''"},
        {"&#65;&#x42;&#X43;&#0000068;", "ABCD"},
        {"caf&#233;-&#x1F600;", "caf\xc3\xa9-\xf0\x9f\x98\x80"},
        {"&amp;amp;", "&amp;"},
        {"./dot", "dot"},
        {"././twice", "twice"},
        {"a/./b", "a/./b"},
        {"../up", "../up"},
        // Not references at all: kept as written, as HTML keeps them.
        {"a&b&", "a&b&"},
        {"&amp&foo;&#;&#x;&#12a;&#x1G;", "&amp&foo;&#;&#x;&#12a;&#x1G;"},
        // References to NUL, a control character or no character at all stay as written.
        {"n&#0;u&#9;l&#10;&#13;&#x7f;&#x85;", "n&#0;u&#9;l&#10;&#13;&#x7f;&#x85;"},
        {"&#xD800;&#x110000;&#99999999999999999999;", "&#xD800;&#x110000;&#99999999999999999999;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        core::TScanOptions options;
        options.IncludeEnd = false;
        EXPECT_EQ(Scan({std::string("<a href=\"") + c.written + ".zip\">x</a>"}, options),
                  Names{c.name});
    }
    // The filter and the starting string kept in the name see the decoded text; the page's own
    // "./" is left alone where the name begins with the starting string.
    core::TScanOptions options;
    options.Filter = "r&b";
    EXPECT_EQ(Scan({R"(href="r&amp;b.zip" href="rock.zip")"}, options), Names{"rock.zip"});
    options = {};
    options.IncludeStart = true;
    EXPECT_EQ(Scan({R"(href="./a&amp;b.zip")"}, options), Names{"href=\"./a&b.zip"});
}

} // namespace
