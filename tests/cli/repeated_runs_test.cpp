// The runs that come back every night, run as a script runs them against a real nginx: only
// what changed on the server is fetched, listed files are checked, the slots share one speed
// limit, and the server may name the files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/batch_fixture.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;
using qbtest::BatchTest;
using qbtest::RunProgram;
using qbtest::SortedLines;
using qbtest::TNginxFixture;
using qbtest::TProgram;

namespace {

// Gives -1 when the file cannot be read, so a missing file fails the comparison with an expected
// time and the test goes on.
int64_t ModifiedSeconds(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : -1;
}

// Sets access and modification time alike. A failed ASSERT leaves only this helper, so the calling
// test runs on, marked as failed.
void SetModifiedSeconds(const fs::path& path, int64_t seconds) {
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                      {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The last line of the output, which --summary makes the totals.
std::string LastLine(std::string out) {
    // A line end left in place would be the last one found below, and the result would be empty.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    // Without any line end rfind gives npos, and npos + 1 wraps to 0: the whole text is the last
    // line.
    return out.substr(out.rfind('\n') + 1);
}

// The lines before the totals, one per entry, in whichever order the entries ended.
std::vector<std::string> EntryLines(std::string out) {
    if (!out.empty() && out.back() == '\n') out.pop_back();
    const auto last = out.rfind('\n');
    return SortedLines(last == std::string::npos ? "" : out.substr(0, last + 1));
}

TEST_F(BatchTest, NewerFetchesOnlyWhatChangedAndKeepsTheOldFileUntilThen) {
    // The first MiB of every connection comes fast, the rest slowly: a changed file that is
    // larger is caught in the slow stretch.
    TNginxFixture nginx("location /slow/ { limit_rate_after 1m; limit_rate 40k; }");
    const std::string firstSha = nginx.WriteRandomFile("slow/a.bin", 100000, 1);
    nginx.WriteRandomFile("b.bin", 5000, 2);
    const int64_t firstTime = 1700000000;
    SetModifiedSeconds(nginx.Root() / "slow/a.bin", firstTime);
    const std::string urlA = nginx.Url("/slow/a.bin");
    const std::string urlB = nginx.Url("/b.bin");
    const std::string queue = QueueFile({urlA, urlB});

    auto run = RunProgram(Batch({"--newer", "--queue", queue}), Work);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(ModifiedSeconds(Dest / "a.bin"), firstTime);

    // Each file that the server had no newer copy of tells so; --quiet keeps to the failures.
    const std::string unchangedA = "unchanged " + urlA + " (" + Target("a.bin") + ")";
    const std::string unchangedB = "unchanged " + urlB + " (" + Target("b.bin") + ")";
    run = RunProgram(Batch({"-N", "--summary", "--queue", queue}), Work);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(LastLine(run.Out).rfind("0 ok, 0 failed, 0 skipped, 2 unchanged, 0 bytes in ", 0), 0u)
        << run.Out;
    EXPECT_EQ(EntryLines(run.Out), SortedLines(unchangedA + "\n" + unchangedB + "\n")) << run.Out;
    run = RunProgram(Batch({"-N", "--quiet", "--queue", queue}), Work);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(qbtest::Sha256File(Dest / "a.bin"), firstSha);

    const size_t size = (1 << 20) + (512 << 10);
    const std::string secondSha = nginx.WriteRandomFile("slow/a.bin", size, 3);
    SetModifiedSeconds(nginx.Root() / "slow/a.bin", firstTime + 3600);
    {
        TProgram program(Batch({"--newer", "--queue", queue}), Work);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit && PartSize("a.bin") < (1 << 20))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(PartSize("a.bin"), 1 << 20);
        program.Signal(SIGKILL);
        EXPECT_EQ(program.Wait(60000).Status, 128 + SIGKILL);
    }
    EXPECT_EQ(qbtest::Sha256File(Dest / "a.bin"), firstSha);
    const int64_t kept = PartSize("a.bin");

    run = RunProgram(Batch({"--newer", "--summary", "--queue", queue}), Work);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(LastLine(run.Out).rfind("1 ok, 0 failed, 0 skipped, 1 unchanged, ", 0), 0u)
        << run.Out;
    EXPECT_EQ(EntryLines(run.Out),
              SortedLines("ok " + urlA + " -> " + Target("a.bin") + " (" + std::to_string(size) +
                          " bytes, resumed at " + std::to_string(kept) + ")\n" + unchangedB + "\n"))
        << run.Out;
    EXPECT_EQ(qbtest::Sha256File(Dest / "a.bin"), secondSha);
    EXPECT_EQ(ModifiedSeconds(Dest / "a.bin"), firstTime + 3600);
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"a.bin", "b.bin"}));
}

TEST_F(BatchTest, ChecksumListChecksTheListedFiles) {
    TNginxFixture nginx;
    const std::string good = nginx.WriteRandomFile("good.bin", 70000, 1);
    nginx.WriteRandomFile("bad.bin", 70000, 2);
    nginx.WriteFile("abc.txt", "abc");
    nginx.WriteFile("free.txt", "not listed");
    const fs::path list = Work / "SHA256SUMS";
    // bad.bin is listed with the sum of good.bin, so it must fail. The sum for abc.txt has 32 hex
    // digits where SHA-256 has 64, and the file is still expected to be checked: one list may mix
    // kinds of sums.
    std::ofstream(list) << "# the folder's list\n"
                        << good << "  good.bin\n"
                        << good << " *bad.bin\n"
                        << "900150983cd24fb0d6963f7d28e17f72  abc.txt\n";
    const std::vector<std::string> urls{nginx.Url("/good.bin"), nginx.Url("/bad.bin"),
                                        nginx.Url("/abc.txt"), nginx.Url("/free.txt")};
    std::vector<std::string> arguments{"--checksums", list.string(), "-j", "1"};
    arguments.insert(arguments.end(), urls.begin(), urls.end());

    const auto run = RunProgram(Batch(arguments), Work);

    // One failed entry makes the status 1, though the other three files arrive.
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_EQ(SortedLines(run.Out),
              (std::vector<std::string>{
                  "failed " + urls[1] + ": Checksum mismatch (sha256)",
                  "ok " + urls[2] + " -> " + Target("abc.txt") + " (3 bytes, checked)",
                  "ok " + urls[3] + " -> " + Target("free.txt") + " (10 bytes)",
                  "ok " + urls[0] + " -> " + Target("good.bin") + " (70000 bytes, checked)",
              }));
    // The file that failed its check leaves nothing behind, not even a partial file.
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"abc.txt", "free.txt", "good.bin"}));
}

// Two slots at once keep to the one limit together: 20 MiB at 2 MiB/s take about ten seconds.
// The band is wide, as the point is the limit, not its precision on a busy machine.
TEST_F(BatchTest, SpeedLimitIsSharedByTheSlots) {
    TNginxFixture nginx;
    nginx.WriteRandomFile("one.bin", 10 << 20, 1);
    nginx.WriteRandomFile("two.bin", 10 << 20, 2);
    const auto start = std::chrono::steady_clock::now();
    const auto run = RunProgram(
        Batch({"-j", "2", "--limit-rate", "2M", nginx.Url("/one.bin"), nginx.Url("/two.bin")}),
        Work);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(run.Status, 0) << run.Err;
    // Two slots that each kept to the limit alone would bring twice as much. How far below the
    // limit a run stays is the machine's to say, so only the limit is held to.
    const double rate = (20 << 20) / seconds;
    EXPECT_LT(rate, 2.5e6);
}

TEST_F(BatchTest, ContentDispositionNamesTheFileWhenAsked) {
    // The header carries two names: a plain one with folder parts and an encoded one. The encoded
    // one is expected to win, and the file must land directly in the destination folder.
    TNginxFixture nginx(
        R"(location = /get.php { add_header Content-Disposition "attachment; filename=\"../../x/plain.txt\"; filename*=UTF-8''r%C3%A9sum%C3%A9.txt"; })");
    nginx.WriteFile("get.php", "the report");
    const std::string url = nginx.Url("/get.php");

    auto run = RunProgram(Batch({"--content-disposition", url}), Work);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "ok " + url + " -> " + Target("r\xc3\xa9sum\xc3\xa9.txt") + " (10 bytes)\n");

    // The file of that name is there: skipped, as any other.
    run = RunProgram(Batch({"--content-disposition", "--summary", url}), Work);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out.rfind("0 ok, 0 failed, 1 skipped, ", 0), 0u) << run.Out;

    // Without the option the address names the file, so get.php is fetched although the same
    // content is already there under the other name.
    run = RunProgram(Batch({url}), Work);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"get.php", "r\xc3\xa9sum\xc3\xa9.txt"}));
}

} // namespace
