// Interpretation of status and header lines, fed as ReadLn returns them.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "http/response_header.h"
#include "platform/exceptions.h"

namespace {

// Feeds the lines and returns how many were taken before the parser said the block ended.
size_t Feed(TResponseHeaderParser& parser, const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (parser.TakeLine(lines[i])) return i + 1;
    return lines.size();
}

TEST(ResponseHeader, StatusCodes) {
    struct TCase {
        std::string Line;
        int16_t Expected;
    };
    const std::vector<TCase> cases = {
        {"HTTP/1.0 200 OK\r\n", 200},
        {"HTTP/1.1 404 Not Found\r\n", 404},
        {"HTTP/1.0 204 No Content\n", 204},
        // The code ends at a space or at the line's end.
        {"HTTP/1.0 404\r\n", 404},
        {"HTTP/1.0 404\n", 404},
        {"HTTP/1.0 404", 404},
        {"HTTP/1.0 100 Continue\r\n", 100},
        {"HTTP/1.0  200 OK\r\n", 0},
        {"HTTP/1.0 2000 OK\r\n", 0},
        {"HTTP/1.0 20 OK\r\n", 0},
        {"HTTP/1.0 099 Low\r\n", 0},
        {"HTTP/1.0 20x OK\r\n", 0},
        {"HTTP/ 200 OK\r\n", 0},
        {"ICY 200 OK\r\n", 0},
        {"http/1.0 200 OK\r\n", 0},
        {"garbage\r\n", 0},
        {"", 0},
        {"HTTP/1.0 65836 Wrapped\r\n", 0},
        {"HTTP/1.0 -1 Odd\r\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusCodeOf(c.Line), c.Expected) << c.Line;
}

// A length is digits alone, given once or always the same (in several lines or as a list in
// one); anything else is no length at all, and says so. A chunked body needs none, so a bad
// one beside it does no harm.
TEST(ResponseHeader, ContentLengthVariants) {
    struct TCase {
        std::vector<std::string> Lines;
        int64_t Expected;
        bool Invalid = false;
        bool Given = true; // a length line was there at all
    };
    const std::vector<TCase> cases = {
        {{"Content-Length: 1234\r\n"}, 1234},
        {{"Content-Length:  1234 \r\n"}, 1234},
        {{"content-length: 1234\r\n"}, 1234},
        {{"CONTENT-LENGTH: 99\n"}, 99},
        {{"Content-Length:1234\r\n"}, 1234},
        {{"Content-Length\t:1234\r\n"}, 1234},
        {{"Content-Length: 0\r\n"}, 0},
        {{"Content-Length: 3000000000\r\n"}, 3000000000},
        {{"Content-Length: 9223372036854775807\r\n"}, INT64_MAX},
        {{"Content-Length: 5\r\n", "Content-Length: 5\r\n"}, 5},
        {{"Content-Length: 9223372036854775808\r\n"}, 0, true},
        {{"Content-Length: 99999999999999999999\r\n"}, 0, true},
        {{"Content-Length: -5\r\n"}, 0, true},
        {{"Content-Length: +5\r\n"}, 0, true},
        {{"Content-Length: 5x\r\n"}, 0, true},
        {{"Content-Length: x12y\r\n"}, 0, true},
        {{"Content-Length: 1 2\r\n"}, 0, true},
        // A list of one value repeated is that value; anything else in a list is none.
        {{"Content-Length: 5, 5\r\n"}, 5},
        {{"Content-Length: 5,5 ,\t5\r\n"}, 5},
        {{"Content-Length: 5, 5\r\n", "Content-Length: 5\r\n"}, 5},
        {{"Content-Length: 5, 7\r\n"}, 0, true},
        {{"Content-Length: 5, 5\r\n", "Content-Length: 7\r\n"}, 0, true},
        {{"Content-Length: 5,\r\n"}, 0, true},
        {{"Content-Length: ,5\r\n"}, 0, true},
        {{"Content-Length: 5, x\r\n"}, 0, true},
        {{"Content-Length: \r\n"}, 0, true},
        {{"Content-Length: 5\r\n", "Content-Length: 7\r\n"}, 0, true},
        {{"Content-Length: 5\r\n", "Content-Length: x\r\n", "Content-Length: 5\r\n"}, 0, true},
        {{"X-Content-Length: 5\r\n"}, 0, false, false},
        {{" Content-Length: 5\r\n"}, 0, false, false},
        {{}, 0, false, false},
    };
    for (const auto& c : cases) {
        const std::string first = c.Lines.empty() ? "" : c.Lines[0];
        TResponseHeaderParser parser;
        std::vector<std::string> lines{"HTTP/1.0 200 OK\r\n"};
        lines.insert(lines.end(), c.Lines.begin(), c.Lines.end());
        lines.push_back("\r\n");
        EXPECT_EQ(Feed(parser, lines), lines.size());
        EXPECT_EQ(parser.BytesExpected, c.Expected) << first;
        EXPECT_EQ(parser.InvalidLength, c.Invalid) << first;
        EXPECT_EQ(parser.LengthFault(), c.Invalid) << first;
        // An unreadable length never counts as one.
        EXPECT_EQ(parser.HasContentLength, c.Given && !c.Invalid) << first;
        parser.TakeLine("Transfer-Encoding:chunked\r\n");
        EXPECT_FALSE(parser.LengthFault()) << first;
    }
}

TEST(ResponseHeader, RetryAfterInSecondsOrAsADate) {
    const std::string date = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
    const struct {
        std::vector<std::string> Lines;
        int64_t Expected;
    } cases[] = {
        {{"Retry-After: 1\r\n"}, 1},
        {{"retry-after:   120  \r\n"}, 120},
        {{"Retry-After:0\r\n"}, 0},
        // The date counts from the answer's own Date, before or after it, in all three forms.
        {{date, "Retry-After: Sun, 06 Nov 1994 08:50:07 GMT\r\n"}, 30},
        {{"Retry-After: Sunday, 06-Nov-94 08:51:37 GMT\r\n", date}, 120},
        {{date, "Retry-After: Sun Nov  6 08:49:47 1994\r\n"}, 10},
        {{date, "Retry-After: Sun, 06 Nov 1994 08:49:00 GMT\r\n"}, 0},
        {{date, "Retry-After: Mon, 06 Nov 1995 08:49:37 GMT\r\n"},
         TResponseHeaderParser::MaxRetryAfterSeconds},
        // Without a Date, from now: a date long past is no wait at all.
        {{"Retry-After: Sun, 06 Nov 1994 08:49:37 GMT\r\n"}, 0},
        {{date, "Retry-After: Sun, 06 Nov 1994 08:49:37\r\n"}, -1},
        {{date, "Retry-After: Sun, 36 Nov 1994 08:49:37 GMT\r\n"}, -1},
        {{date, "Retry-After: Sun, 06 Now 1994 08:49:37 GMT\r\n"}, -1},
        {{"Retry-After: 5s\r\n"}, -1},
        {{"Retry-After: -5\r\n"}, -1},
        {{"Retry-After: \r\n"}, -1},
        // A huge figure neither overflows nor means "never".
        {{"Retry-After: 99999999999999999999999\r\n"}, TResponseHeaderParser::MaxRetryAfterSeconds},
        {{"X-Retry-After: 5\r\n"}, -1},
    };
    for (const auto& c : cases) {
        TResponseHeaderParser parser;
        std::vector<std::string> lines{"HTTP/1.0 503 Busy\r\n"};
        lines.insert(lines.end(), c.Lines.begin(), c.Lines.end());
        lines.push_back("\r\n");
        Feed(parser, lines);
        EXPECT_EQ(parser.RetryAfterSeconds, c.Expected) << c.Lines.back();
    }
    // A date in the future without a Date line counts from now.
    TResponseHeaderParser fromNow;
    const std::time_t later = std::time(nullptr) + 3600;
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&later));
    Feed(fromNow, {"HTTP/1.0 503 Busy\r\n", "Retry-After: " + std::string(text) + "\r\n", "\r\n"});
    EXPECT_GT(fromNow.RetryAfterSeconds, 3500);
    EXPECT_LE(fromNow.RetryAfterSeconds, 3600);
}

TEST(ResponseHeader, CookieAndLocationValues) {
    TResponseHeaderParser parser;
    const std::vector<std::string> lines = {
        "HTTP/1.0 302 Found\r\n",
        "set-cookie: first=1\r\n",
        "Set-Cookie: Second=2; Path=/\r\n",
        "Location:http://127.0.0.6/first\r\n",
        "LOCATION : http://127.0.0.5/Next\r\n",
        "\r\n",
        "body bytes are not header lines\r\n",
    };
    EXPECT_EQ(Feed(parser, lines), 6u);
    EXPECT_EQ(parser.ReplyNumber, 302);
    EXPECT_EQ(parser.SetCookieValue, "Second=2; Path=/");
    EXPECT_EQ(parser.SetCookieValues, (std::vector<std::string>{"first=1", "Second=2; Path=/"}));
    EXPECT_TRUE(parser.HasLocation);
    EXPECT_EQ(parser.Location, "http://127.0.0.5/Next");
}

TEST(ResponseHeader, ValuesNeverCarryLineBreaks) {
    struct TCase {
        std::string Line;
        std::string Location;
    };
    const std::vector<TCase> cases = {
        {"Location: /a\rInjected: 1\r\n", "/a"},
        {"Location: /a\n", "/a"},
        {std::string("Location: /a\0b\r\n", 17), "/a"},
        {"Location: " + std::string(3000, 'x') + "\r\n", std::string(3000, 'x')},
        {"Location: \r\n", ""},
        {"Location:", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HeaderValue(c.Line, 10), c.Location);
        TResponseHeaderParser parser;
        parser.TakeLine("HTTP/1.0 301 Moved\r\n");
        parser.TakeLine(c.Line);
        EXPECT_EQ(parser.Location, c.Location);
        EXPECT_EQ(parser.Location.find_first_of("\r\n"), std::string::npos);
    }
    // A redirect keeps its whole address; a taken cookie is kept to its bound.
    TResponseHeaderParser parser;
    parser.TakeLine("HTTP/1.0 302 Found\r\n");
    parser.TakeLine("Set-Cookie: " + std::string(300, 'c') + "\r\n");
    EXPECT_EQ(parser.SetCookieValue, std::string(MaxCookieLength, 'c'));
    // The jar has its own bounds and takes the line whole.
    EXPECT_EQ(parser.SetCookieValues, (std::vector<std::string>{std::string(300, 'c')}));
}

TEST(ResponseHeader, EndsAtBlankLineOrClose) {
    TResponseHeaderParser lf;
    EXPECT_EQ(Feed(lf, {"HTTP/1.0 200 OK\n", "A: b\n", "\n", "more"}), 3u);
    EXPECT_TRUE(lf.Complete);
    TResponseHeaderParser closedEarly;
    EXPECT_EQ(Feed(closedEarly, {"HTTP/1.0 200 OK\r\n", "A: b\r\n", ""}), 3u);
    EXPECT_EQ(closedEarly.ReplyNumber, 200);
    EXPECT_FALSE(closedEarly.Complete);
    TResponseHeaderParser nothing;
    EXPECT_TRUE(nothing.TakeLine(""));
    EXPECT_EQ(nothing.ReplyNumber, 0);
    EXPECT_TRUE(nothing.Empty());
    // A first line that is no status line ends the reading: nothing after it is a header.
    TResponseHeaderParser blankStatus;
    EXPECT_EQ(Feed(blankStatus, {"\r\n", "Content-Length: 3\r\n", "\r\n"}), 1u);
    EXPECT_FALSE(blankStatus.IsHttp());
    EXPECT_FALSE(blankStatus.Empty());
    EXPECT_EQ(blankStatus.BytesExpected, 0);
}

TEST(ResponseHeader, ValuesForResumeAndDecoding) {
    TResponseHeaderParser parser;
    const std::vector<std::string> lines = {
        "HTTP/1.1 206  Partial Content \r\n",
        "ETag:  \"abc\" \r\n",
        "Last-Modified: Mon, 14 Dec 2026 10:00:00 GMT\r\n",
        "Content-Range: bytes 5-9/10\r\n",
        "Transfer-Encoding: gzip, Chunked\r\n",
        "\r\n",
    };
    EXPECT_EQ(Feed(parser, lines), lines.size());
    EXPECT_EQ(parser.ReasonPhrase, "Partial Content");
    EXPECT_EQ(parser.ETag, "\"abc\"");
    EXPECT_EQ(parser.LastModified, "Mon, 14 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(parser.ContentRange, "bytes 5-9/10");
    EXPECT_TRUE(parser.Chunked);

    TResponseHeaderParser notLast;
    Feed(notLast, {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked, gzip\r\n", "\r\n"});
    EXPECT_FALSE(notLast.Chunked);
}

TEST(ResponseHeader, InterimAnswerGivesWayToTheNext) {
    TResponseHeaderParser parser;
    EXPECT_EQ(Feed(parser, {"HTTP/1.1 103 Early Hints\r\n", "Link: </a>\r\n", "\r\n"}), 3u);
    EXPECT_EQ(parser.ReplyNumber, 103);
    parser.StartNextAnswer();
    EXPECT_EQ(Feed(parser, {"HTTP/1.1 200 OK\r\n", "Content-Length: 4\r\n", "\r\n"}), 3u);
    EXPECT_EQ(parser.ReplyNumber, 200);
    EXPECT_EQ(parser.ReasonPhrase, "OK");
    EXPECT_EQ(parser.BytesExpected, 4);
}

TEST(ResponseHeader, EndlessHeaderIsBounded) {
    TResponseHeaderParser byLines;
    byLines.TakeLine("HTTP/1.0 200 OK\r\n");
    int taken = 1;
    try {
        for (;; ++taken) byLines.TakeLine("X: y\r\n");
    } catch (const platform::Exception& error) {
        EXPECT_STREQ(error.what(), "Too many header lines");
    }
    EXPECT_EQ(taken, TResponseHeaderParser::MaxHeaderLines - 1);

    TResponseHeaderParser byBytes;
    byBytes.TakeLine("HTTP/1.0 200 OK\r\n");
    const std::string longLine = "X: " + std::string(65000, 'y') + "\r\n";
    int64_t bytes = 0;
    EXPECT_THROW(
        for (;;) {
            byBytes.TakeLine(longLine);
            bytes += static_cast<int64_t>(longLine.size());
        },
        platform::Exception);
    EXPECT_LT(bytes, TResponseHeaderParser::MaxHeaderBytes);
    EXPECT_GT(bytes, TResponseHeaderParser::MaxHeaderBytes - 2 * 65005);
}

} // namespace
