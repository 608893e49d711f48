// Address patterns: what each kind expands to, how several multiply, what keeps a bracket as it
// is, and the patterns that are refused whole with the place of the fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/url_glob.h"

namespace {

std::vector<std::string> Expanded(const std::string& address) {
    core::TUrlGlob glob;
    const std::string problem = core::TUrlGlob::Parse(address, glob);
    EXPECT_EQ(problem, "") << address;
    std::vector<std::string> addresses;
    for (uint64_t i = 0; i < glob.Count(); ++i) addresses.push_back(glob.At(i));
    return addresses;
}

using TList = std::vector<std::string>;

TEST(UrlGlob, EachKindOfPatternAndSeveralTogether) {
    const struct {
        std::string Address;
        TList Addresses;
    } cases[] = {
        {"http://h/img[001-003].jpg",
         {"http://h/img001.jpg", "http://h/img002.jpg", "http://h/img003.jpg"}},
        {"h/[8-10]", {"h/8", "h/9", "h/10"}},
        {"h/[08-10]", {"h/08", "h/09", "h/10"}},
        {"h/[7-010:3]", {"h/007", "h/010"}},
        {"h/[a-e:2][X-Y]", {"h/aX", "h/aY", "h/cX", "h/cY", "h/eX", "h/eY"}},
        {"h/[5-5]", {"h/5"}},
        {"h/{one,two}/{,s}", {"h/one/", "h/one/s", "h/two/", "h/two/s"}},
        {"http://{a,b}.example/[1-2]",
         {"http://a.example/1", "http://a.example/2", "http://b.example/1", "http://b.example/2"}},
        // A backslash keeps the character, and only before a pattern's own characters.
        {"http://h/a\\[1-2\\].jpg", {"http://h/a[1-2].jpg"}},
        {"h/{a\\,b,c\\}}\\{x\\}\\d", {"h/a,b{x}\\d", "h/c}{x}\\d"}},
        // The brackets of an IPv6 host are the host's.
        {"http://[2001:db8::1]:8080/f[1-2]",
         {"http://[2001:db8::1]:8080/f1", "http://[2001:db8::1]:8080/f2"}},
        {"https://u:p@[::ffff:127.0.0.1]/x", {"https://u:p@[::ffff:127.0.0.1]/x"}},
        {"[::1]:8080/{a,b}", {"[::1]:8080/a", "[::1]:8080/b"}},
        {"http://[fe80::1%25eth0]/", {"http://[fe80::1%25eth0]/"}},
        // A malformed one too: the transfer says what is wrong with it.
        {"http://[zz::1]:80/f[1-2]", {"http://[zz::1]:80/f1", "http://[zz::1]:80/f2"}},
        {"http://[::1/f{a,b}", {"http://[::1/fa", "http://[::1/fb"}},
        {"http://[::1:8080", {"http://[::1:8080"}},
        {"http://[a-b].example/", {"http://a.example/", "http://b.example/"}},
        {"http://h/plain?q=1", {"http://h/plain?q=1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Expanded(c.Address), c.Addresses) << c.Address;

    core::TUrlGlob glob;
    ASSERT_EQ(core::TUrlGlob::Parse("h/x", glob), "");
    EXPECT_FALSE(glob.HasPatterns());
    ASSERT_EQ(core::TUrlGlob::Parse("h/[1-100:5]", glob), "");
    EXPECT_TRUE(glob.HasPatterns());
    EXPECT_EQ(glob.Count(), 20u);
    EXPECT_EQ(glob.At(19), "h/96");
    // As long as one queue may be, each address made when asked for.
    ASSERT_EQ(core::TUrlGlob::Parse("h/[0000001-1000000]", glob), "");
    EXPECT_EQ(glob.Count(), 1000000u);
    EXPECT_EQ(glob.At(999999), "h/1000000");
    EXPECT_EQ(glob.At(41), "h/0000042");
}

TEST(UrlGlob, APatternThatCannotBeReadIsRefusedWhole) {
    const std::string tooMany =
        "Address pattern makes more than 1000000 addresses, the most one queue takes";
    const struct {
        std::string Address;
        std::string Reason;
    } cases[] = {
        {"http://h/[1-3", "Address pattern at character 10: the \"[\" is not closed (\\[ stands "
                          "for the character itself)"},
        {"http://h/{a,b", "Address pattern at character 10: the \"{\" is not closed (\\{ stands "
                          "for the character itself)"},
        {"http://h/a]", "Address pattern at character 11: the \"]\" closes no pattern (\\] "
                        "stands for the character itself)"},
        {"h/[1-2]}", "Address pattern at character 8: the \"}\" closes no pattern (\\} stands "
                     "for the character itself)"},
        {"h/{a,[1-2]}", "Address pattern at character 3: a pattern cannot stand inside another"},
        {"h/[1:2]", "Address pattern at character 3: a range is FIRST-LAST or FIRST-LAST:STEP, "
                    "of numbers or of letters of one case"},
        {"h/x[]", "Address pattern at character 4: a range is FIRST-LAST or FIRST-LAST:STEP, "
                  "of numbers or of letters of one case"},
        {"h/[1-z]", "Address pattern at character 3: a range is FIRST-LAST or FIRST-LAST:STEP, "
                    "of numbers or of letters of one case"},
        {"h/[a-Z]", "Address pattern at character 3: a range is FIRST-LAST or FIRST-LAST:STEP, "
                    "of numbers or of letters of one case"},
        {"h/[-1-5]", "Address pattern at character 3: a range is FIRST-LAST or FIRST-LAST:STEP, "
                     "of numbers or of letters of one case"},
        {"h/[5-1]", "Address pattern at character 3: the range ends before it begins"},
        {"h/[1-5:0]", "Address pattern at character 3: the step is not a number from 1 on"},
        {"h/[1-5:]", "Address pattern at character 3: the step is not a number from 1 on"},
        {"h/[1-99999999999999999999]", "Address pattern at character 3: the number is too large"},
        {"h/[1-1000001]", tooMany},
        {"h/[1-1000][0-1000]", tooMany},
        {"h/[0-18446744073709551615]", tooMany},
        {"h/[0-18446744073709551615:1]{a,b}", tooMany},
    };
    for (const auto& c : cases) {
        core::TUrlGlob glob;
        ASSERT_EQ(core::TUrlGlob::Parse("h/{a,b}", glob), "");
        EXPECT_EQ(core::TUrlGlob::Parse(c.Address, glob), c.Reason) << c.Address;
        // Nothing of the refused pattern is taken.
        EXPECT_EQ(glob.Count(), 2u) << c.Address;
        EXPECT_EQ(glob.At(1), "h/b") << c.Address;
    }
}

} // namespace
