// Header lines given by the user: what is taken from them, and the lines that could break a
// request or carry what the program keeps to one host.
#include <gtest/gtest.h>

#include <string>

#include "http/user_header.h"

namespace {

// Hands header lines to ReadUserHeader, which returns an empty string and fills the header when it
// accepts a line, or returns the reason and leaves the name empty when it refuses. One test checks
// how accepted lines are split, the other pins the exact reasons and then asks OwnHeaderReason
// about bare names. A fresh TUserHeader for each row keeps an earlier result from passing for a
// later one.
TEST(UserHeader, ALineIsANameAndAValue) {
    const struct {
        std::string Line, Name, Value;
    } cases[] = {
        {"X-Token: abc", "X-Token", "abc"},
        {"Accept:text/html ", "Accept", "text/html"},
        {"User-Agent: \t Fetcher/2.0 (X11; Linux) \t", "User-Agent", "Fetcher/2.0 (X11; Linux)"},
        {"Referer: http://gallery.example/a?b=c:d", "Referer", "http://gallery.example/a?b=c:d"},
        {"X-Empty:", "X-Empty", ""},
        {"x!#$%&'*+-.^_`|~9: caf\xc3\xa9", "x!#$%&'*+-.^_`|~9", "caf\xc3\xa9"},
    };
    // Only the first colon divides the line, so the Referer value keeps the colons of its address.
    // Spaces and tabs around a value go, those inside it stay, and a value may be empty.
    for (const auto& c : cases) {
        TUserHeader header;
        // A refused line has no name or value worth comparing, so the test stops here.
        ASSERT_EQ(ReadUserHeader(c.Line, header), "") << c.Line;
        EXPECT_EQ(header.Name, c.Name) << c.Line;
        EXPECT_EQ(header.Value, c.Value) << c.Line;
    }
}

TEST(UserHeader, LinesThatCouldBreakARequestOrLeakALogin) {
    const std::string lineBreak = "A header line may not hold a line break";
    // The explicit length 7 counts the six characters of "X-A: 1" and the zero byte after them;
    // built from the bare literal, the string would end before that byte and the row would test an
    // ordinary line. Reasons quote the name as typed, while "host" and "TRANSFER-ENCODING" show
    // that letter case does not matter to the match.
    const struct {
        std::string Line, Reason;
    } cases[] = {
        {"X-A: 1\r\nHost: evil.example", lineBreak},
        {"X-A: 1\nX-B: 2", lineBreak},
        {"X-A: 1\r", lineBreak},
        {std::string("X-A: 1\0", 7), "A header line may not hold a control character"},
        {"X-A: \x1b[2J", "A header line may not hold a control character"},
        {"no colon", "A header line is \"Name: value\""},
        {": value", "\"\" is no header name (letters, digits and !#$%&'*+-.^_`|~ only)"},
        {"X A: 1", "\"X A\" is no header name (letters, digits and !#$%&'*+-.^_`|~ only)"},
        {"X-A : 1", "\"X-A \" is no header name (letters, digits and !#$%&'*+-.^_`|~ only)"},
        {"X(A): 1", "\"X(A)\" is no header name (letters, digits and !#$%&'*+-.^_`|~ only)"},
        {"host: other.example",
         "The header host is the program's own: the program names the address's own host"},
        {"Content-Length: 0", "The header Content-Length is the program's own: it would change "
                              "where the request or its answer ends"},
        {"TRANSFER-ENCODING: chunked", "The header TRANSFER-ENCODING is the program's own: it "
                                       "would change where the request or its answer ends"},
        {"Connection: close",
         "The header Connection is the program's own: the program keeps its connections itself"},
        {"Range: bytes=0-",
         "The header Range is the program's own: the program sets it to resume a .part file"},
        {"If-None-Match: \"x\"", "The header If-None-Match is the program's own: the program "
                                 "sets it to ask for a newer copy of a file"},
        {"Authorization: Bearer abc",
         "The header Authorization is the program's own: it would go to every server a "
         "redirect leads to; give the login in the address or in .netrc"},
        {"Cookie: sid=1", "The header Cookie is the program's own: it would go to every server; "
                          "give cookies in a cookies file, which keeps each to its site"},
    };
    for (const auto& c : cases) {
        TUserHeader header;
        EXPECT_EQ(ReadUserHeader(c.Line, header), c.Reason) << c.Line;
        // The name must stay empty even where it could be read, as in "Cookie: sid=1".
        EXPECT_EQ(header.Name, "") << c.Line;
    }
    // These names need only be refused; the wording of their reasons is left open.
    for (const char* name : {"Keep-Alive", "Proxy-Connection", "TE", "Trailer", "Expect", "Upgrade",
                             "If-Range", "If-Modified-Since", "Proxy-Authorization"})
        EXPECT_NE(OwnHeaderReason(name), "") << name;
    // The opposite check: a rule that refuses too much would fail here.
    for (const char* name : {"User-Agent", "Referer", "Accept", "From", "X-Requested-With"})
        EXPECT_EQ(OwnHeaderReason(name), "") << name;
}

} // namespace
