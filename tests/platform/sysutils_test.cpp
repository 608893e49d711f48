/*
 * Checks the text and number helpers, the file functions and the tick counter against fixed
 * expectations. Integer parsing runs from one table through both the defaulting and the raising
 * variant, so the two must agree on what counts as valid. The file test works on real files in a
 * temporary directory of its own and removes it at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/classes.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace platform {
namespace {

// For a text with valid false, value is ignored: the test expects the fallback or the exception
// instead.
struct ConversionCase {
    const char* text;
    bool valid;
    int32_t value;
};

TEST(StrToInt, AcceptsOnlySignedDecimalThatFits32Bits) {
    const ConversionCase cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"+7", true, 7},
        {"-5", true, -5},
        {"00012", true, 12},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1.0", false, 0},
        {"0x10", false, 0},
        {"$10", false, 0},
        {"12a", false, 0},
        {"0-5", false, 0},
        {"--1", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The fallback -99 differs from every value in the table, so it cannot pass for a parsed
        // result: "2147483648" must give -99, not a wrapped or clamped number.
        EXPECT_EQ(StrToIntDef(c.text, -99), c.valid ? c.value : -99);
        if (c.valid) {
            EXPECT_EQ(StrToInt(c.text), c.value);
        } else {
            // Caught by hand because the message is checked too; it quotes the input unchanged, so
            // the empty text gives two adjacent quotes.
            try {
                StrToInt(c.text);
                ADD_FAILURE() << "no exception";
            } catch (const EConvertError& e) {
                EXPECT_EQ(e.message(),
                          std::string("'") + c.text + "' is not a valid integer value");
            }
        }
    }
}

TEST(TextHelpers, FoldOnlyAsciiLetters) {
    EXPECT_EQ(UpperCase("abc-XYZ \xe4\xc4"), "ABC-XYZ \xe4\xc4");
    EXPECT_EQ(LowerCase("ABC-xyz \xc4"), "abc-xyz \xc4");
    EXPECT_EQ(CompareText("Apple", "aPPLE"), 0);
    EXPECT_LT(CompareText("apple", "Banana"), 0);
    EXPECT_GT(CompareText("b", "A"), 0);
    // A text that is a prefix of the other sorts first, once case is ignored.
    EXPECT_LT(CompareText("ab", "ABC"), 0);
    // '_' lies between the upper and lower case letters; folding to upper case puts it after Z.
    EXPECT_GT(CompareText("_", "z"), 0);
    EXPECT_TRUE(SameText("Content-Length", "content-length"));
    EXPECT_FALSE(SameText("\xe4", "\xc4"));
    // The number needs more than 32 bits, so a narrowing parameter would show here.
    EXPECT_EQ(IntToStr(-1234567890123), "-1234567890123");
}

TEST(FileSystem, FileExistsMeansRegularFileAndDeleteRemovesIt) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("qb_sysutils_" + std::to_string(getpid()));
    fs::create_directories(dir / "folder");
    const std::string file = (dir / "file.txt").string();
    std::ofstream(file) << "x";

    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists((dir / "folder").string()));
    EXPECT_FALSE(FileExists((dir / "missing").string()));
    EXPECT_TRUE(DeleteFile(file));
    EXPECT_FALSE(FileExists(file));
    EXPECT_FALSE(DeleteFile(file));
    // A name with a NUL byte is another name than the part before it: that file is not found,
    // not deleted and not written.
    std::ofstream(file) << "x";
    const std::string withNul = file + std::string(1, '\0') + ".zip";
    EXPECT_FALSE(FileExists(withNul));
    EXPECT_FALSE(DeleteFile(withNul));
    EXPECT_THROW(TFileStream(withNul, TFileMode::fmCreate), EFCreateError);
    EXPECT_THROW(TFileStream(withNul, TFileMode::fmOpenRead), EFOpenError);
    // The content is still there, so the refused fmCreate did not truncate the file named by the
    // part before the NUL.
    EXPECT_EQ(ReadFileBytes(file), "x");
    EXPECT_EQ(GetCurrentDir(), fs::current_path().string());
    fs::remove_all(dir);
}

TEST(Ticks, SleepAdvancesTheTickCount) {
    const uint32_t start = GetTickCount();
    Sleep(20);
    // Unsigned difference, so the check also holds across the 2^32 wrap.
    EXPECT_GE(static_cast<uint32_t>(GetTickCount() - start), 20u);
}

} // namespace
} // namespace platform
