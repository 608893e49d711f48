// One address argument with patterns for a whole series, as a user copies it from a gallery:
// ranges of numbers with their zeros, steps and lists of words, each address fetched from a real
// nginx; brackets and braces kept where they are meant literally; patterns refused before
// anything is fetched when they cannot be read or make too many addresses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/batch_fixture.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/program.h"

namespace {

using qbtest::BatchTest;
using qbtest::RunProgram;
using qbtest::SortedLines;
using qbtest::TNginxFixture;

// Every address a pattern makes is queued, in its order, and arrives.
TEST_F(BatchTest, PatternsInAnAddressArgumentFetchTheWholeSeries) {
    TNginxFixture nginx;
    std::vector<std::string> expected;
    const auto serve = [&](const std::string& name) {
        nginx.WriteFile("g/" + name, name);
        expected.push_back(OkLine(nginx.Url("/g/" + name), name, name.size()));
    };
    for (int number = 1; number <= 10; ++number) {
        const std::string digits = std::to_string(number);
        serve("img" + std::string(3 - digits.size(), '0') + digits + ".jpg");
    }
    for (const std::string name : {"a.txt", "b.txt", "s1.bin", "s4.bin", "s7.bin"}) serve(name);

    const auto result = RunProgram(Batch({"-j", "1", nginx.Url("/g/img[001-010].jpg"),
                                          nginx.Url("/g/{a,b}.txt"), nginx.Url("/g/s[1-9:3].bin")}),
                                   Work);

    EXPECT_EQ(result.Status, 0) << result.Err;
    // One slot takes them in the order the patterns make them.
    EXPECT_EQ(result.Out, [&] {
        std::string lines;
        for (const std::string& line : expected) lines += line + "\n";
        return lines;
    }());
}

// The brackets of an IPv6 host are no pattern, while a pattern after them still is; a
// backslash, or --no-glob for every argument, keeps a bracket or a brace as it is.
TEST_F(BatchTest, IPv6HostsBackslashesAndNoGlobKeepTheirBrackets) {
    TNginxFixture nginx("", qbtest::TLoopback::Both);
    for (const std::string name : {"v1.bin", "v2.bin", "x[1].bin", "y{a}.bin"})
        nginx.WriteFile(name, name);
    const std::string ipv6 = "http://[::1]:" + std::to_string(nginx.Port());
    const std::string ipv4 = nginx.Url("");

    const auto globbed = RunProgram(
        Batch({ipv6 + "/v{1,2}.bin", ipv4 + "/x\\[1\\].bin", ipv4 + "/y\\{a\\}.bin"}), Work);
    EXPECT_EQ(globbed.Status, 0) << globbed.Err;
    EXPECT_EQ(SortedLines(globbed.Out),
              SortedLines(OkLine(ipv6 + "/v1.bin", "v1.bin", 6) + "\n" +
                          OkLine(ipv6 + "/v2.bin", "v2.bin", 6) + "\n" +
                          OkLine(ipv4 + "/x[1].bin", "x[1].bin", 8) + "\n" +
                          OkLine(ipv4 + "/y{a}.bin", "y{a}.bin", 8) + "\n"));

    const auto literal = RunProgram(
        Batch({"--no-skip-existing", "--no-glob", ipv4 + "/x[1].bin", ipv4 + "/y{a}.bin"}), Work);
    EXPECT_EQ(literal.Status, 0) << literal.Err;
    EXPECT_EQ(SortedLines(literal.Out),
              SortedLines(OkLine(ipv4 + "/x[1].bin", "x[1].bin", 8) + "\n" +
                          OkLine(ipv4 + "/y{a}.bin", "y{a}.bin", 8) + "\n"));
}

// A pattern that cannot be read, or one that makes more addresses than a numbered series may
// have, is a usage error: it says why, and nothing is fetched.
TEST_F(BatchTest, APatternThatCannotBeUsedIsRefusedBeforeAnythingIsFetched) {
    TNginxFixture nginx;
    nginx.WriteFile("a1.bin", "a");
    const std::string good = nginx.Url("/a[1-1].bin");
    const struct {
        std::string Address;
        std::string Said;
    } rows[] = {
        {nginx.Url("/a[1-1000001].bin"),
         "Address pattern makes more than 1000000 addresses, the most one queue takes"},
        {nginx.Url("/a[1-1000]b[1-1001].bin"),
         "Address pattern makes more than 1000000 addresses, the most one queue takes"},
        {"http://h/a[1-.bin",
         "Address pattern at character 11: the \"[\" is not closed (\\[ stands for the character "
         "itself)"},
        {"http://h/a{x,y.bin", "Address pattern at character 11: the \"{\" is not closed"},
        {"http://h/a[9-1].bin", "Address pattern at character 11: the range ends before it begins"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Address);
        const auto result = RunProgram(Batch({good, row.Address}), Work);
        EXPECT_EQ(result.Status, 2);
        EXPECT_EQ(result.Out, "");
        EXPECT_EQ(result.Err.rfind("quillbatch: " + row.Address + ": " + row.Said, 0), 0u)
            << result.Err;
        EXPECT_TRUE(DestFiles().empty());
    }
}

} // namespace
