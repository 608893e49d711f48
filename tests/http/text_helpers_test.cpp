// NthField, the header list, the form encoder and the base64/uuencode processor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/ext_strings.h"
#include "http/nth_field.h"
#include "http/url_encoder.h"
#include "http/uu_processor.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace {

TEST(NthField, CutsFieldsAtTheSeparator) {
    struct TCase {
        std::string Text;
        char Separator;
        int N;
        std::string Expected;
    };
    const std::vector<TCase> cases = {
        {"HTTP/1.0 200 OK", ' ', 2, "200"},
        {"HTTP/1.0 200 OK", ' ', 3, "OK"},
        {"HTTP/1.0 200 OK", ' ', 4, ""},
        {"nofield", '/', 1, "nofield"},
        {"nofield", '/', 2, ""},
        {"http://host:80/a/b", '/', 1, "http:"},
        {"http://host:80/a/b", '/', 2, ""},
        {"http://host:80/a/b", '/', 3, "host:80"},
        {"http://host:80/a/b", '/', 5, "b"},
        {"/lead", '/', 1, ""},
        {"/lead", '/', 2, "lead"},
        {"a//b", '/', 2, ""},
        {"trail/", '/', 2, ""},
        {"", ' ', 1, ""},
        {"x", ' ', 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NthField(c.Text, c.Separator, c.N), c.Expected)
            << '"' << c.Text << "\" field " << c.N;
}

TEST(ExStringList, SetHeaderAddsReplacesInPlaceAndRemoves) {
    TExStringList list;
    list.Add("GET / HTTP/1.0");
    list.Add("no colon line");
    list.Add("host: old");
    list.Add("Accept: */*");

    EXPECT_EQ(list.IndexOfHeader("HOST"), 2);
    EXPECT_EQ(list.IndexOfHeader("no colon line"), -1);
    EXPECT_EQ(list.IndexOfHeader("Missing"), -1);

    list.SetHeader("Host", "new.example");
    EXPECT_EQ(list[2], "Host: new.example");
    EXPECT_EQ(list.Count(), 4);

    list.SetHeader("Cookie", "");
    EXPECT_EQ(list.Count(), 4);

    list.SetHeader("Cookie", "a=1");
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(list[4], "Cookie: a=1");

    list.SetHeader("host", "");
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.IndexOfHeader("Host"), -1);
    EXPECT_EQ(list[2], "Accept: */*");
}

TEST(ExStringList, SortedListIsSearchedByName) {
    TExStringList list;
    list.SetSorted(true);
    EXPECT_EQ(list.IndexOfHeader("Any"), -1);
    for (const char* line : {"Zeta: 1", "alpha: 2", "Mid: 3", "beta: 4"}) list.Add(line);
    for (const char* name : {"ALPHA", "beta", "mid", "zeta"}) {
        const int index = list.IndexOfHeader(name);
        ASSERT_NE(index, -1) << name;
        EXPECT_EQ(platform::LowerCase(list[index].substr(0, list[index].find(':'))),
                  platform::LowerCase(name));
    }
    EXPECT_EQ(list.IndexOfHeader("gamma"), -1);
}

TEST(UrlEncoder, EncodesEverythingButLettersAndDigits) {
    TUrlEncoder encoder(nullptr);
    struct TCase {
        std::string Input, Expected;
    };
    const std::vector<TCase> cases = {
        {"", ""},
        {"a b&c", "a+b%26c"},
        {"~", "%7E"},
        {"AZaz09", "AZaz09"},
        {"x=1+2.5%", "x%3D1%2B2%2E5%25"},
        {std::string("\xC3\xA9\x00\xFF", 4), "%C3%A9%00%FF"},
    };
    for (const auto& c : cases) {
        encoder.InputString = c.Input;
        EXPECT_EQ(encoder.Encode(), c.Expected);
    }
    // No 16-bit limit: a long text is encoded whole.
    encoder.InputString = std::string(70000, ' ');
    EXPECT_EQ(encoder.Encode(), std::string(70000, '+'));
}

std::string EncodeWith(UUMethods method, const std::string& input,
                       std::vector<std::string>* events) {
    platform::TMemoryStream in;
    platform::TMemoryStream out;
    if (!input.empty()) in.WriteBuffer(input.data(), static_cast<int32_t>(input.size()));
    TUUProcessor processor(nullptr);
    processor.Method = method;
    processor.InputStream = &in;
    processor.OutputStream = &out;
    if (events) {
        processor.OnBeginEncode = [events](platform::TComponent*) { events->push_back("begin"); };
        processor.OnEndEncode = [events, &out](platform::TComponent*) {
            events->push_back("end at " + std::to_string(out.Position()));
        };
    }
    processor.Encode();
    return out.Data();
}

TEST(UUProcessor, MimeLinesAreBase64Of45ByteBlocks) {
    std::vector<std::string> events;
    EXPECT_EQ(EncodeWith(uuMime, "abc", &events), "YWJj\r\n");
    EXPECT_EQ(events, (std::vector<std::string>{"begin", "end at 0"}));

    EXPECT_EQ(EncodeWith(uuMime, "", nullptr), "");
    EXPECT_EQ(EncodeWith(uuMime, "a", nullptr), "YQ==\r\n");
    EXPECT_EQ(EncodeWith(uuMime, "ab", nullptr), "YWI=\r\n");
    EXPECT_EQ(EncodeWith(uuMime, "user:secret", nullptr), "dXNlcjpzZWNyZXQ=\r\n");
    EXPECT_EQ(EncodeWith(uuMime, std::string("\xFF\xFE\xFD", 3), nullptr), "//79\r\n");

    const std::string out = EncodeWith(uuMime, std::string(46, 'x'), nullptr);
    const auto firstEnd = out.find("\r\n");
    ASSERT_EQ(firstEnd, 60u);
    EXPECT_EQ(out.substr(62), "eA==\r\n");
    EXPECT_EQ(out.size(), 60u + 2 + 4 + 2);
}

TEST(UUProcessor, UuencodeHasLengthCharactersAndAClosingLine) {
    // The classic example: "Cat" is "#0V%T" with its length character.
    EXPECT_EQ(EncodeWith(uuCode, "Cat", nullptr), "#0V%T\r\n`\r\n");
    // Zero bits are written as '`', never as a space; no '=' fill.
    EXPECT_EQ(EncodeWith(uuCode, std::string(1, '\0'), nullptr), "!``\r\n`\r\n");
    const std::string out = EncodeWith(uuCode, std::string(45, 'z'), nullptr);
    EXPECT_EQ(out[0], 'M'); // 32 + 45
    EXPECT_EQ(out.find("\r\n"), 61u);
    EXPECT_EQ(out.substr(63), "`\r\n");
}

TEST(UUProcessor, EndEventFiresAfterAStreamError) {
    class TFailingStream : public platform::TMemoryStream {
    public:
        int32_t Write(const void*, int32_t) override { return 0; }
    };
    platform::TMemoryStream in;
    in.WriteBuffer("abc", 3);
    TFailingStream out;
    TUUProcessor processor(nullptr);
    processor.InputStream = &in;
    processor.OutputStream = &out;
    int ends = 0;
    processor.OnEndEncode = [&ends](platform::TComponent*) { ++ends; };
    EXPECT_THROW(processor.Encode(), platform::EWriteError);
    EXPECT_EQ(ends, 1);
}

} // namespace
