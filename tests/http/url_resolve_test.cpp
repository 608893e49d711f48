// Resolving references against a base address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/url_resolve.h"

namespace {

// Resolves tables of references against a fixed base and compares each result with the expected
// target as a whole string. A row pairs the two, and the loops stream the reference into the
// failure message, so a failing row names itself while the rows after it still run. One base
// carries a path and a query, another a port, and single checks cover bases without a path and
// bracketed hosts.
struct TResolveCase {
    std::string Reference;
    std::string Target;
};

// The examples of RFC 3986 section 5.4, normal and abnormal, against its base.
TEST(ResolveReference, ExamplesOfTheRfc) {
    // The base has a directory, a last segment and a query, so the rows show what is inherited:
    // "g" replaces "d;p?q", "?y" keeps "d;p" and replaces only the query, "#s" keeps both. Steps
    // above the root are dropped: "../../../g" climbs once more than /b/c/ allows and still gives
    // /g.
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
    for (const auto& c : cases)
        EXPECT_EQ(ResolveReference("http://h:8080/dir/page", c.Reference), c.Target) << c.Reference;
    // A base without a path merges as the root (RFC 3986 5.2.3); IPv6 hosts keep their brackets.
    EXPECT_EQ(ResolveReference("http://a", "g"), "http://a/g");
    // The colons inside the brackets must not be read as the start of a port.
    EXPECT_EQ(ResolveReference("http://[::1]:8080", "g"), "http://[::1]:8080/g");
    EXPECT_EQ(ResolveReference("http://[::1]:8080/dir/page", "../g"), "http://[::1]:8080/g");
    EXPECT_EQ(ResolveReference("http://h/dir/page", "//[fd00::1]:81/x"), "http://[fd00::1]:81/x");
}

} // namespace
