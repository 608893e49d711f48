#include "core/kept_queue.h"

#include <gtest/gtest.h>

#include <algorithm>

using core::TKeptEntry;

TEST(KeptQueue, EntriesComeBackByteForByte) {
    const std::vector<TKeptEntry> entries = {
        {"http://a.example/x.zip", "done", "Done"},
        {"http://a.example/y.zip", "failed", "HTTP 404 Not Found"},
        // A separator in a note stays in the note: the address after it is the entry's own.
        {"http://a.example/v.zip", "failed", "HTTP 404 Not\tFound"},
        {"http://a.example/z.zip", "", ""},
        // What a scanned page may hold: separators, escapes and bytes that are not UTF-8.
        {"http://a.example/t\tab\\n\r\nx\xe9", "aborted", std::string("kept\0 part", 10)},
        {"", "", ""},
        // The page an entry was found on, which its server wants as the Referer.
        {"http://a.example/p.jpg", "", "", "http://a.example/gallery?\tx"},
        {"http://a.example/q.jpg", "failed", "HTTP 403 Forbidden", "http://a.example/"},
    };
    const std::string text = core::KeptQueueText(entries);
    EXPECT_EQ(text.rfind("quillbatch queue 1\n", 0), 0u);
    // One line per entry, whatever the entries hold.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
    EXPECT_EQ(core::ParseKeptQueue(text), entries);
    EXPECT_TRUE(core::ParseKeptQueue(core::KeptQueueText({})).empty());
}

TEST(KeptQueue, AQueueFileInItsPlaceGivesUnmarkedEntries) {
    EXPECT_EQ(core::ParseKeptQueue("http://a/1\r\n\r\nhttp://a/2"),
              (std::vector<TKeptEntry>{{"http://a/1", "", ""}, {"http://a/2", "", ""}}));
    // A file cut short in the middle of a line still gives the entries before it.
    EXPECT_EQ(core::ParseKeptQueue("quillbatch queue 1\ndone\tDone\thttp://a/1\nfail"),
              (std::vector<TKeptEntry>{{"http://a/1", "done", "Done"}, {"fail", "", ""}}));
}
