// How the files of a run are named, as a script sees it against a real nginx: an address's
// escapes are decoded where the name can stand as it is, and names that would harm the run or
// the terminal are refused with their reason before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/batch_fixture.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;
using qbtest::BatchTest;
using qbtest::RunProgram;
using qbtest::SortedLines;
using qbtest::TNginxFixture;

namespace {

std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every byte as "%XX", as a browser writes a name in another script into an address.
std::string Escaped(const std::string& name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        escaped += {'%', digits[byte >> 4], digits[byte & 15]};
    }
    return escaped;
}

// A Cyrillic name of 230 bytes fits the file system only decoded: escaped, it is 682 bytes.
TEST_F(BatchTest, EscapedNamesAreSavedDecodedAndSkippedUnderThatName) {
    TNginxFixture nginx;
    std::string cyrillic;
    for (int i = 0; i < 113; ++i) cyrillic += "\xd1\x8f";
    const std::vector<std::string> names{"caf\xc3\xa9 au lait.bin", cyrillic + ".bin"};
    std::vector<std::string> urls;
    std::vector<std::string> expected;
    for (const std::string& name : names) {
        nginx.WriteFile(name, "bytes of " + name);
        urls.push_back(nginx.Url("/" + Escaped(name)));
        expected.push_back(OkLine(urls.back(), name, 9 + name.size()));
    }
    std::sort(expected.begin(), expected.end());

    auto run = RunProgram(Batch({urls[0], urls[1]}), Work);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(SortedLines(run.Out), expected);
    std::vector<std::string> files = names;
    std::sort(files.begin(), files.end());
    EXPECT_EQ(DestFiles(), files);

    run = RunProgram(Batch({"--summary", urls[0], urls[1]}), Work);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out.rfind("0 ok, 0 failed, 2 skipped, ", 0), 0u) << run.Out;
}

// Into the working folder, where the slots' header files and the page file are: a file of one
// of those names would be deleted or written over by a slot, or passed for there already, so
// it is refused, from the address as from the server. So are names ending in ".part", which
// would pass for another entry's partial file, and names with control characters.
TEST_F(BatchTest, NamesNoDownloadMayTakeAreRefusedBeforeAnythingIsWritten) {
    TNginxFixture nginx(
        R"(location = /get.php { add_header Content-Disposition "attachment; filename*=UTF-8''Temp1.htm"; }
           location = /evil.php { add_header Content-Disposition "attachment; filename*=UTF-8''red%1B%5B31m.txt"; }
           location = /part.php { add_header Content-Disposition "attachment; filename=\"good.iso.part\""; })");
    for (const char* name : {"Temp1.txt", "Temp2.txt", "Temp8.txt", "Temp1.htm", "get.php",
                             "evil.php", "part.php", "good.iso.part"})
        nginx.WriteFile(name, "server bytes");
    // Passed for a file that was there already, if it were not refused.
    qbtest::WriteText(Work / "Temp2.txt", "mine");
    const std::string reserved = "Reserved for the program's own use: ";
    const std::string control = "The file name holds a control character";
    const std::string part = "The file name ends in .part";
    const struct {
        std::string Url, Reason;
    } cases[] = {
        {nginx.Url("/Temp1.txt"), reserved + (Work / "Temp1.txt").string()},
        {nginx.Url("/Temp2.txt"), reserved + (Work / "Temp2.txt").string()},
        {nginx.Url("/Temp8.txt"), reserved + (Work / "Temp8.txt").string()},
        {nginx.Url("/Temp1.htm"), reserved + (Work / "Temp1.htm").string()},
        {nginx.Url("/get.php"), reserved + (Work / "Temp1.htm").string()},
        {nginx.Url("/evil.php"), control},
        {nginx.Url("/part.php"), part},
        {nginx.Url("/good.iso.part"), part},
        {nginx.Url("/a\x01"
                   "b.bin"),
         control},
    };
    std::vector<std::string> queue;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        queue.push_back(c.Url);
        std::string shown = c.Url;
        if (const auto at = shown.find('\x01'); at != std::string::npos)
            shown.replace(at, 1, "\\x01");
        expected.push_back("failed " + shown + ": " + c.Reason);
    }
    std::sort(expected.begin(), expected.end());

    const auto run = RunProgram(
        Batch({"-j", "1", "--content-disposition", "--queue", QueueFile(queue)}, Work), Work);

    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_EQ(SortedLines(run.Out), expected);
    EXPECT_EQ(Listing(Work), (std::vector<std::string>{"Temp2.txt", "queue.txt"}));
    EXPECT_EQ(qbtest::ReadFileBytes(Work / "Temp2.txt"), "mine");
}

// Two slow files at once, to which the server gives one name: the one that finishes first takes
// it, and the other the free name beside it, so that neither is lost.
TEST_F(BatchTest, TwoFilesTheServerGivesOneNameAreBothKept) {
    TNginxFixture nginx(
        R"(location /slow/ { limit_rate 1m; add_header Content-Disposition "attachment; filename=\"b.bin\""; })");
    const size_t size = 3 << 20;
    const std::vector<std::string> shas{nginx.WriteRandomFile("slow/one.bin", size, 1),
                                        nginx.WriteRandomFile("slow/two.bin", size, 2)};
    const std::vector<std::string> urls{nginx.Url("/slow/one.bin"), nginx.Url("/slow/two.bin")};

    const auto run =
        RunProgram(Batch({"-j", "2", "--content-disposition", urls[0], urls[1]}), Work);

    EXPECT_EQ(run.Status, 0) << run.Err;
    const std::vector<std::string> lines = SortedLines(run.Out);
    ASSERT_EQ(lines.size(), 2u) << run.Out;
    for (size_t i = 0; i < 2; ++i) {
        const bool first = lines[i] == OkLine(urls[i], "b.bin", size);
        EXPECT_TRUE(first || lines[i] == OkLine(urls[i], "b (1).bin", size)) << lines[i];
        // Each file under the name its line gives.
        EXPECT_EQ(qbtest::Sha256File(Dest / (first ? "b.bin" : "b (1).bin")), shas[i]);
    }
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"b (1).bin", "b.bin"}));
}

} // namespace
