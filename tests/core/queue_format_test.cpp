/*
 * Holds the text form of a queue to its exact bytes, then checks that ParseQueueFile gives back
 * what QueueFileText wrote, empty and repeated entries included.
 */
#include <gtest/gtest.h>

#include "core/queue_format.h"

namespace {

using Entries = std::vector<std::string>;

TEST(QueueFile, WritesCrLfAfterEveryEntry) {
    EXPECT_EQ(core::QueueFileText({"A", "B"}), "A\r\nB\r\n");
    EXPECT_EQ(core::QueueFileText({}), "");
    EXPECT_EQ(core::QueueFileText({""}), "\r\n");
}

// A NUL ends the text, so "b\0c" leaves "b" and drops the c. Those rows give std::string a length,
// because a plain literal would already stop at the NUL.
TEST(QueueFile, ReadsEveryLineEnd) {
    struct Case {
        std::string bytes;
        Entries entries;
    } cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {std::string("a\r\nb\0c\r\n", 8), {"a", "b"}},
        {std::string("\0a", 2), {}},
        {"", {}},
        {"\r\n", {""}},
        {" spaced \r\n", {" spaced "}},
    };
    for (const Case& c : cases) EXPECT_EQ(core::ParseQueueFile(c.bytes), c.entries);
}

TEST(QueueFile, RoundTrip) {
    const Entries queue = {"http://127.0.0.1/a.zip", "", "http://127.0.0.1/b c.zip", "same",
                           "same"};
    EXPECT_EQ(core::ParseQueueFile(core::QueueFileText(queue)), queue);
}

} // namespace
