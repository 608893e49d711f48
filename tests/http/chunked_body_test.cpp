// Decoding a chunked body fed in pieces split anywhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "http/chunked_body.h"

namespace {

// Every split of the stream into two pieces decodes to the same content and the same verdict.
TEST(ChunkDecoder, AnySplitGivesTheSameResult) {
    struct TCase {
        std::string Stream;
        std::string Content;
        bool Finished;
        bool Malformed;
    };
    const std::vector<TCase> cases = {
        {"5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nTrailer: x\r\n\r\n", "hello world", true, false},
        {"A\nabcdefghij\n0\n\n", "abcdefghij", true, false},
        {"5\r\nhello\r\n", "hello", false, false},
        {"5\r\nhel", "hel", false, false},
        {"5\r\nhelloX\r\n", "hello", false, true},
        // A CR after the content must be followed by its LF: taken as the line end, it would
        // turn what follows into a size line that still parses.
        {"5\r\nhello\r13\r\nabc\r\n0\r\n\r\n", "hello", false, true},
        {"\r\n", "", false, true},
        {"5x\r\nhello\r\n0\r\n\r\n", "", false, true},
        {"0\r\n\r\nafter the end", "", true, false},
    };
    for (const auto& c : cases) {
        for (size_t split = 0; split <= c.Stream.size(); ++split) {
            TChunkDecoder decoder;
            std::string content;
            auto sink = [&content](const char* data, size_t count) { content.append(data, count); };
            int64_t counted = decoder.Feed(c.Stream.data(), split, sink);
            counted += decoder.Feed(c.Stream.data() + split, c.Stream.size() - split, sink);
            EXPECT_EQ(content, c.Content) << c.Stream << " split at " << split;
            EXPECT_EQ(counted, static_cast<int64_t>(c.Content.size()));
            EXPECT_EQ(decoder.Finished(), c.Finished) << c.Stream;
            EXPECT_EQ(decoder.Malformed(), c.Malformed) << c.Stream;
        }
    }
}

} // namespace
