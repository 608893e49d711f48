// Resolving references against a base address, and decoding chunks split anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/chunked_body.h"
#include "http/url_resolve.h"

namespace {

// Holds a reference and the address it must resolve to. The base is not part of a row because each
// test resolves its whole table against a single base.
struct TResolveCase {
    std::string Reference;
    std::string Target;
};

// The examples of RFC 3986 section 5.4, normal and abnormal, against its base.
TEST(ResolveReference, ExamplesOfTheRfc) {
    // The base has both a ";p" in its last segment and a query, so the rows show which parts
    // survive: "?y" keeps "d;p" but replaces "q", an empty reference keeps both, and "g" drops
    // both.
    const std::string base = "http://a/b/c/d;p?q";
    const std::vector<TResolveCase> cases = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveReference(base, c.Reference), c.Target) << c.Reference;
}

TEST(ResolveReference, PortsAndSchemes) {
    const std::vector<TResolveCase> cases = {
        {"b.zip", "http://h:8080/dir/b.zip"},
        {"//other:81/x", "http://other:81/x"},
        {"https://h/x", "https://h/x"},
        {"/a:b?c:d", "http://h:8080/a:b?c:d"},
    };
    // The last segment of the base, "page", is dropped before merging, so "b.zip" lands in
    // "/dir/".
    for (const auto& c : cases)
        EXPECT_EQ(ResolveReference("http://h:8080/dir/page", c.Reference), c.Target) << c.Reference;
    // A base without a path merges as the root (RFC 3986 5.2.3); IPv6 hosts keep their brackets.
    EXPECT_EQ(ResolveReference("http://a", "g"), "http://a/g");
    EXPECT_EQ(ResolveReference("http://[::1]:8080", "g"), "http://[::1]:8080/g");
    // Merging gives "/dir/../g", which reduces to "/g"; the bracketed host and its port are
    // untouched.
    EXPECT_EQ(ResolveReference("http://[::1]:8080/dir/page", "../g"), "http://[::1]:8080/g");
    // A reference with its own host takes only the scheme from the base.
    EXPECT_EQ(ResolveReference("http://h/dir/page", "//[fd00::1]:81/x"), "http://[fd00::1]:81/x");
}

// Every split of the stream into two pieces decodes to the same content and the same verdict.
TEST(ChunkDecoder, AnySplitGivesTheSameResult) {
    // Content is what must be delivered before the end or the error. Both flags false means the
    // decoder still waits for input, as after "5\r\nhel".
    struct TCase {
        std::string Stream;
        std::string Content;
        bool Finished;
        bool Malformed;
    };
    // Sizes are hexadecimal, so "A" announces ten bytes, and a bare line feed ends a line too.
    // "helloX" delivers "hello" before the missing line end is noticed, whereas "5x" fails before
    // any content.
    const std::vector<TCase> cases = {
        {"5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nTrailer: x\r\n\r\n", "hello world", true, false},
        {"A\nabcdefghij\n0\n\n", "abcdefghij", true, false},
        {"5\r\nhello\r\n", "hello", false, false},
        {"5\r\nhel", "hel", false, false},
        {"5\r\nhelloX\r\n", "hello", false, true},
        {"\r\n", "", false, true},
        {"5x\r\nhello\r\n0\r\n\r\n", "", false, true},
        {"0\r\n\r\nafter the end", "", true, false},
    };
    for (const auto& c : cases) {
        // Both ends are included, so one piece is empty at split 0 and at the full length.
        for (size_t split = 0; split <= c.Stream.size(); ++split) {
            // State carries over from one Feed to the next, so each split needs a fresh decoder.
            TChunkDecoder decoder;
            std::string content;
            auto sink = [&content](const char* data, size_t count) { content.append(data, count); };
            int64_t counted = decoder.Feed(c.Stream.data(), split, sink);
            // The second piece is fed even when the stream has already ended: "0\r\n\r\nafter the
            // end" split at 5 passes only surplus bytes, which must add nothing.
            counted += decoder.Feed(c.Stream.data() + split, c.Stream.size() - split, sink);
            EXPECT_EQ(content, c.Content) << c.Stream << " split at " << split;
            // Feed counts content bytes, not stream bytes: 11 for "hello world", without size
            // lines or trailer.
            EXPECT_EQ(counted, static_cast<int64_t>(c.Content.size()));
            EXPECT_EQ(decoder.Finished(), c.Finished) << c.Stream;
            EXPECT_EQ(decoder.Malformed(), c.Malformed) << c.Stream;
        }
    }
}

} // namespace
