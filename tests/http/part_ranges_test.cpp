// The record of the ranges a .part holds: what it reads back as, what is no record at all, and
// how it is written beside the .part.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "http/part_file.h"
#include "http/part_ranges.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

const TPartRanges Sample{"\"v1\"", 100, {{0, 10}, {20, 35}, {90, 100}}};

TEST(PartRanges, ReadsBackAsWritten) {
    const std::string text = RangesText(Sample);
    EXPECT_EQ(text, "quillbatch-ranges 1\nvalidator \"v1\"\ntotal 100\ndone 0 10\ndone 20 35\n"
                    "done 90 100\nend\n");
    EXPECT_EQ(ParseRanges(text), Sample);
    const TPartRanges dated{"Mon, 14 Dec 2026 10:00:00 GMT", 5, {}};
    EXPECT_EQ(ParseRanges(RangesText(dated)), dated);
}

// Whatever is not a whole record of ours counts as none, never as part of one.
TEST(PartRanges, ACutHostileOrImpossibleRecordIsNone) {
    const std::string head = "quillbatch-ranges 1\nvalidator \"v1\"\ntotal 100\n";
    const std::string whole = RangesText(Sample);
    const struct {
        const char* Name;
        std::string Text;
    } rows[] = {
        {"empty", ""},
        {"cut before its end", whole.substr(0, whole.size() - 4)},
        {"cut inside its last line", whole.substr(0, whole.size() - 1)},
        {"cut inside a range", whole.substr(0, whole.find("done 20") + 7)},
        {"something after its end", whole + "done 10 20\n"},
        {"another version", "quillbatch-ranges 2" + whole.substr(whole.find('\n'))},
        {"past the total", head + "done 90 101\nend\n"},
        {"starts past the total", head + "done 100 101\nend\n"},
        {"an empty range", head + "done 5 5\nend\n"},
        {"backwards", head + "done 9 5\nend\n"},
        {"out of order", head + "done 50 60\ndone 10 20\nend\n"},
        {"overlapping", head + "done 10 30\ndone 20 40\nend\n"},
        {"touching", head + "done 10 20\ndone 20 40\nend\n"},
        {"negative", head + "done -5 10\nend\n"},
        {"not digits", head + "done 0x1 10\nend\n"},
        {"a huge figure", head + "done 0 99999999999999999999\nend\n"},
        {"three figures", head + "done 0 5 9\nend\n"},
        {"no total", "quillbatch-ranges 1\nvalidator \"v1\"\ntotal 0\nend\n"},
        {"no validator", "quillbatch-ranges 1\nvalidator \ntotal 10\nend\n"},
        {"a control character", "quillbatch-ranges 1\nvalidator \"v\x1b\"\ntotal 10\nend\n"},
        {"a line of another kind", head + "skip 0 10\nend\n"},
        {"an empty line", head + "\nend\n"},
        {"carriage returns", "quillbatch-ranges 1\r\nvalidator \"v1\"\r\ntotal 100\r\nend\r\n"},
        {"too long a validator",
         "quillbatch-ranges 1\nvalidator " + std::string(2000, 'v') + "\ntotal 100\nend\n"},
    };
    for (const auto& row : rows) EXPECT_EQ(ParseRanges(row.Text), std::nullopt) << row.Name;

    std::string many = head;
    for (int range = 0; range <= static_cast<int>(MostRecordedRanges); ++range)
        many += "done " + std::to_string(range * 2) + " " + std::to_string(range * 2 + 1) + "\n";
    EXPECT_EQ(ParseRanges("quillbatch-ranges 1\nvalidator \"v1\"\ntotal 100000\n" +
                          many.substr(head.size()) + "end\n"),
              std::nullopt);
}

TEST(PartRanges, RangesJoinWhereTheyTouch) {
    const struct {
        std::vector<TByteRange> Before;
        TByteRange Added;
        std::vector<TByteRange> After;
    } rows[] = {
        {{}, {5, 10}, {{5, 10}}},
        {{{0, 5}}, {5, 10}, {{0, 10}}},
        {{{0, 5}, {20, 30}}, {10, 15}, {{0, 5}, {10, 15}, {20, 30}}},
        {{{0, 5}, {10, 15}, {20, 30}}, {4, 21}, {{0, 30}}},
        {{{10, 20}}, {0, 5}, {{0, 5}, {10, 20}}},
        {{{10, 20}}, {12, 15}, {{10, 20}}},
        {{{10, 20}}, {7, 7}, {{10, 20}}},
    };
    for (const auto& row : rows) {
        std::vector<TByteRange> ranges = row.Before;
        AddRange(ranges, row.Added);
        EXPECT_EQ(ranges, row.After) << row.Added.First << "-" << row.Added.End;
    }
    EXPECT_EQ(FirstMissing({{0, 10}, {20, 30}}, 30), 10);
    EXPECT_EQ(FirstMissing({{5, 10}}, 30), 0);
    EXPECT_EQ(FirstMissing({{0, 30}}, 30), 30);
    EXPECT_EQ(ArrivedBytes({{0, 10}, {20, 30}}), 20);
}

// The record is replaced whole, by a rename that follows no link planted under either name,
// and is no name that a download may take.
TEST(PartRanges, WrittenBesideThePartAndReplacedWhole) {
    const fs::path dir = qbtest::MakeTempDir("qb_ranges_");
    const std::string target = (dir / "b.bin").string();
    const std::string record = RangesPath(target);
    EXPECT_EQ(record, target + ".part.ranges");
    EXPECT_EQ(RefusedName(record, {}), "The file name ends in .part.ranges");

    ASSERT_TRUE(WriteRanges(record, Sample));
    EXPECT_EQ(ReadRanges(record), Sample);
    TPartRanges later = Sample;
    later.Arrived = {{0, 100}};
    ASSERT_TRUE(WriteRanges(record, later));
    EXPECT_EQ(ReadRanges(record), later);
    EXPECT_FALSE(fs::exists(PartialPath(record)));

    // A link under the record's name is replaced, not written through; one under the name it
    // is written by first fails the writing and leaves the record as it was.
    const fs::path victim = dir / "victim";
    qbtest::WriteText(victim, "keep");
    fs::remove(record);
    fs::create_symlink(victim, record);
    EXPECT_EQ(ReadRanges(record), std::nullopt);
    ASSERT_TRUE(WriteRanges(record, Sample));
    EXPECT_FALSE(fs::is_symlink(record));
    fs::create_symlink(victim, PartialPath(record));
    EXPECT_FALSE(WriteRanges(record, later));
    EXPECT_EQ(ReadRanges(record), Sample);
    EXPECT_EQ(qbtest::ReadFileBytes(victim), "keep");

    // A long name keeps its ending whole, and the record of another long name is another.
    const std::string longest = (dir / std::string(250, 'l')).string();
    const std::string cut = RangesPath(longest);
    EXPECT_EQ(cut.substr(cut.size() - 12), ".part.ranges");
    EXPECT_LE(cut.size() - dir.string().size() - 1, 255u);
    EXPECT_NE(cut, RangesPath((dir / std::string(249, 'l')).string()));
    fs::remove_all(dir);
}

} // namespace
