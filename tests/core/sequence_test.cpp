/*
 * Checks how a numbered series of addresses is built from a pattern. The first tests cover the
 * number's text, both formatted at once and padded or trimmed by single characters. The later ones
 * build whole series, as a shortened preview and as the full list for the queue. Bad input is met
 * in two ways: building the lines raises a conversion error, while the problem functions return a
 * message to show.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/sequence.h"
#include "platform/exceptions.h"

namespace {

using core::NumberText;

// The digit count is a least width that leaves out the sign: -5 at three digits is "-005". A
// longer number stays whole, as 100 at two digits does, and without zeros the width has no effect.
TEST(NumberText, PadsDigitsAndNeverCuts) {
    struct Case {
        int64_t n;
        bool zeros;
        int digits;
        const char* text;
    } cases[] = {
        {7, false, 5, "7"},        {7, true, 5, "00007"},
        {8, true, 3, "008"},       {11, true, 3, "011"},
        {100, true, 2, "100"},     {0, true, 1, "0"},
        {-5, false, 3, "-5"},      {-5, true, 3, "-005"},
        {-1234, true, 3, "-1234"}, {2147483647, true, 9, "2147483647"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumberText(c.n, c.zeros, c.digits), c.text) << c.n << " " << c.digits;
    }
}

// Runs the normalisation as the window does: all padding steps, then all trimming steps,
// and counts the single-character changes.
std::pair<std::string, int> Normalise(std::string text, bool zeros, int digits) {
    // Each step returns the text after one change, or nothing once there is none left to make,
    // which is what ends each loop.
    int changes = 0;
    while (auto next = core::PadStep(text, zeros, digits)) text = *next, ++changes;
    while (auto next = core::TrimStep(text, zeros, digits)) text = *next, ++changes;
    return {text, changes};
}

// Only zeros are ever trimmed, and a sign stays in front uncounted. "-00012" at three digits loses
// two zeros and becomes "-012"; "123456" at three has none to lose and takes no change. Without
// zeros the last digit stays, so "000" ends as "0" after two changes.
TEST(NumberText, NormalisationOneCharacterAtATime) {
    struct Case {
        const char* in;
        bool zeros;
        int digits;
        const char* out;
        int changes;
    } cases[] = {
        {"7", true, 5, "00007", 4},     {"000123", true, 5, "00123", 1},
        {"00012", false, 5, "12", 3},   {"000", false, 5, "0", 2},
        {"0", false, 5, "0", 0},        {"123456", true, 3, "123456", 0},
        {"-5", true, 3, "-005", 2},     {"-0005", false, 3, "-5", 3},
        {"-00012", true, 3, "-012", 2}, {"10", true, 5, "00010", 3},
        {"+5", true, 3, "+005", 2},     {"+0005", false, 3, "+5", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Normalise(c.in, c.zeros, c.digits), std::make_pair(std::string(c.out), c.changes))
            << c.in;
    }
}

// First and Last are text, as typed, so a row can pass something that is no number. Zeros and
// digit count keep their defaults unless a test sets them.
core::TSequencePattern Pattern(const char* address, const char* first, const char* last) {
    core::TSequencePattern pattern;
    pattern.Address = address;
    pattern.FileName = "image";
    pattern.First = first;
    pattern.Last = last;
    pattern.Extension = ".jpg";
    return pattern;
}

TEST(Sequence, PreviewStopsAfterTwentyEntriesWhileTheQueueHasThemAll) {
    // This address has no slash at its end, yet the lines have one before the file name; the
    // addresses below bring their own and get no second.
    const auto ten = core::PreviewLines(Pattern("http://127.0.0.1/pics", "1", "10"));
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_EQ(ten.front(), "http://127.0.0.1/pics/image1.jpg");
    EXPECT_EQ(ten.back(), "http://127.0.0.1/pics/image10.jpg");

    // The mark follows the twentieth entry even when the series ends there, so 1 to 20 and 1 to 21
    // both give 20 addresses and one "[...]", 21 lines in all.
    for (const char* last : {"20", "21"}) {
        const auto preview = core::PreviewLines(Pattern("http://127.0.0.1/", "1", last));
        ASSERT_EQ(preview.size(), 21u) << last;
        EXPECT_EQ(preview[19], "http://127.0.0.1/image20.jpg");
        EXPECT_EQ(preview[20], "[...]");
    }
    const auto all = core::SequenceURLs(Pattern("http://127.0.0.1/", "1", "21"));
    ASSERT_EQ(all.size(), 21u);
    EXPECT_EQ(all.back(), "http://127.0.0.1/image21.jpg");

    // A first number above the last gives an empty list and raises nothing.
    EXPECT_TRUE(core::PreviewLines(Pattern("a/", "5", "4")).empty());
    EXPECT_TRUE(core::SequenceURLs(Pattern("a/", "5", "4")).empty());
}

TEST(Sequence, LeadingZerosNegativeNumbersAndTheLargestRange) {
    auto pattern = Pattern("h/", "-1", "1");
    pattern.LeadingZeros = true;
    pattern.DigitCount = 3;
    EXPECT_EQ(core::SequenceURLs(pattern),
              (std::vector<std::string>{"h/image-001.jpg", "h/image000.jpg", "h/image001.jpg"}));
    // The last 32-bit number ends the loop instead of wrapping around.
    EXPECT_EQ(core::SequenceURLs(Pattern("h/", "2147483646", "2147483647")).size(), 2u);
}

// "99999999999" is made of digits alone but does not fit in 32 bits, so it gets the same error as
// text that is no number.
TEST(Sequence, NumberThatIsNoIntegerRaisesTheConversionError) {
    for (const char* bad : {"", "abc", "1.5", "99999999999"}) {
        try {
            core::PreviewLines(Pattern("h/", bad, "3"));
            // Reached only when nothing was raised; without it a bad number that was let through
            // would pass the test unseen.
            ADD_FAILURE() << "no error for '" << bad << "'";
        } catch (const platform::EConvertError& error) {
            EXPECT_EQ(error.what(), "'" + std::string(bad) + "' is not a valid integer value");
        }
    }
}

// What the window marks and names instead of raising: a field that is no number, an empty
// address, and a series too long for one queue. A reversed range is no problem: it builds
// nothing.
TEST(Sequence, BuildProblemsNameTheField) {
    using core::TPatternField;
    // A row without a field expects no problem. The address is looked at before the numbers: with
    // both "" and "1a" wrong, the address is named. A series counts both its ends, so 0 to 1000000
    // makes 1000001 files, one too many, and the full 32-bit range makes 4294967296, a count that
    // itself needs more than 32 bits.
    const struct {
        const char* address;
        const char* first;
        const char* last;
        std::optional<TPatternField> field;
        const char* message;
    } cases[] = {
        {"h/", "1", "10", std::nullopt, ""},
        {"h/", "5", "4", std::nullopt, ""},
        {"h/", "-5", "+5", std::nullopt, ""},
        {"h/", "1a", "10", TPatternField::First, "First number: '1a' is not a valid integer value"},
        {"h/", "", "10", TPatternField::First, "First number: empty, a number is needed"},
        {"h/", "1", "", TPatternField::Last, "Last number: empty, a number is needed"},
        {"h/", "1", "99999999999", TPatternField::Last,
         "Last number: '99999999999' is not a valid integer value"},
        {"", "1a", "10", TPatternField::Address,
         "Address: empty, the files' folder address is needed"},
        {"h/", "1", "1000000", std::nullopt, ""},
        {"h/", "0", "1000000", TPatternField::Last,
         "Last number: 0 to 1000000 makes 1000001 files; one queue takes at most 1000000"},
        {"h/", "1", "99999999", TPatternField::Last,
         "Last number: 1 to 99999999 makes 99999999 files; one queue takes at most 1000000"},
        {"h/", "-2147483648", "2147483647", TPatternField::Last,
         "Last number: -2147483648 to 2147483647 makes 4294967296 files; one queue takes at "
         "most 1000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.first + " " + c.last);
        const auto problem = core::BuildProblem(Pattern(c.address, c.first, c.last));
        // This must be an ASSERT: the lines below read both optionals, and going on after a
        // mismatch would read an empty one.
        ASSERT_EQ(problem.has_value(), c.field.has_value());
        if (!problem) continue;
        EXPECT_EQ(problem->Field, *c.field);
        EXPECT_EQ(problem->Message, c.message);
    }
    // While typing only the number fields count: the preview waits for an address anyway.
    EXPECT_EQ(core::NumberFieldsProblem(Pattern("", "1", "2")), std::nullopt);
    // The check of a single field gives the bare message; the "First number: " in front of it
    // appears only in what BuildProblem returns.
    EXPECT_EQ(core::NumberFieldProblem("1.5"), "'1.5' is not a valid integer value");
}

} // namespace
