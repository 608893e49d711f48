// What users and servers throw at an unattended run: addresses whose file names would leave
// the destination folder or cannot be files at all, a folder that fills up, vanishes or cannot
// be written, queue files with lines of every kind, and a huge page of binary junk to scan.
// Each entry either arrives whole or is reported with a clear reason; no other file is harmed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/batch_fixture.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;
using namespace std::string_literals;
using qbtest::BatchTest;
using qbtest::RunProgram;
using qbtest::Sha256File;
using qbtest::SortedLines;
using qbtest::TNginxFixture;

namespace {

std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A small tmpfs of its own, mounted over a folder for the test's lifetime. Mounting needs
// root; without it the test that asks for one is skipped and says why.
class TSmallFileSystem {
public:
    TSmallFileSystem(const fs::path& at, const char* options, unsigned long flags = 0) : At(at) {
        fs::create_directories(At);
        Mounted = mount("tmpfs", At.c_str(), "tmpfs", flags, options) == 0;
    }
    ~TSmallFileSystem() {
        if (Mounted) umount2(At.c_str(), MNT_DETACH);
    }
    TSmallFileSystem(const TSmallFileSystem&) = delete;
    TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;

    bool Mounted = false;

private:
    fs::path At;
};

// Makes a folder read-only while files in it are still open for writing. Permission bits stop
// only other users; for root the folder gets a read-only bind mount of itself, which refuses
// new files while the writers opened before it go on through the mount beneath.
class TReadOnlyFolder {
public:
    explicit TReadOnlyFolder(const fs::path& folder) : Folder(folder) {
        if (geteuid() != 0) {
            fs::permissions(Folder, fs::perms::owner_read | fs::perms::owner_exec);
            Done = true;
            return;
        }
        if (mount(Folder.c_str(), Folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
        Bound = true;
        Done =
            mount(nullptr, Folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~TReadOnlyFolder() {
        if (Bound) {
            umount2(Folder.c_str(), MNT_DETACH);
        } else if (Done) {
            fs::permissions(Folder, fs::perms::owner_all);
        }
    }
    TReadOnlyFolder(const TReadOnlyFolder&) = delete;
    TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

    bool Done = false;

private:
    fs::path Folder;
    bool Bound = false;
};

class HostileInputTest : public BatchTest {
protected:
    static std::string CannotCreate(const std::string& url, const fs::path& path) {
        return "failed " + url + ": Cannot create file " + path.string();
    }
    // The system's reason is taken from `line` when it begins as it should.
    static std::string CannotRename(const std::string& url, const fs::path& path,
                                    const std::string& line) {
        const std::string start = "failed " + url + ": Cannot rename " + path.string() + ": ";
        return line.rfind(start, 0) == 0 && line.size() > start.size() ? line : start + "?";
    }
};

TEST_F(HostileInputTest, FileNamesFromAddressesNeverLeaveTheDestinationFolder) {
    TNginxFixture nginx;
    const std::string goodSha = nginx.WriteRandomFile("files/good.bin", 7000);
    // nginx decodes "%2F" and then resolves the dots: it serves this file for the address
    // below, which must still be saved under the undecoded name inside the folder.
    const std::string outSha = nginx.WriteRandomFile("out.bin", 3000, 2);
    const fs::path inner = Dest / "inner";
    fs::create_directory(inner);
    const std::string longName(300, 'n');

    const struct {
        std::string path;
        std::string reason; // of a failed entry; "" for one that arrives
        size_t size = 0;
    } cases[] = {
        {"/files/a/..", "Cannot create file " + (inner / "..").string()},
        {"/files/.", "Cannot create file " + (inner / ".").string()},
        {"/files/", "Cannot create file " + inner.string() + "/"},
        // Too long for a file name: refused before it is asked for.
        {"/files/" + longName, "File name too long: 300 bytes (at most 255)"},
        {"/files/x%2F..%2F..%2Fout.bin", "", 3000},
        {"/files/a\\..\\..\\b.bin", "HTTP 404 Not Found"},
        {"/files/good.bin", "", 7000},
    };
    std::vector<std::string> queue;
    std::vector<std::string> expected;
    for (const auto& row : cases) {
        const std::string url = nginx.Url(row.path);
        const std::string name = row.path.substr(row.path.rfind('/') + 1);
        queue.push_back(url);
        expected.push_back(row.reason.empty() ? "ok " + url + " -> " + (inner / name).string() +
                                                    " (" + std::to_string(row.size) + " bytes)"
                                              : "failed " + url + ": " + row.reason);
    }
    std::sort(expected.begin(), expected.end());

    const auto result = RunProgram(Batch({"--queue", QueueFile(queue)}, inner), Work);

    EXPECT_EQ(result.Status, 1) << result.Err;
    EXPECT_EQ(SortedLines(result.Out), expected);
    // Nothing beside the folder, nothing left in the working folder but the queue file, and in
    // the folder only the names of the addresses that arrived (no error page, no stray .part).
    EXPECT_EQ(Listing(Dest), std::vector<std::string>{"inner"});
    EXPECT_EQ(Listing(Work), std::vector<std::string>{"queue.txt"});
    EXPECT_EQ(Listing(inner), (std::vector<std::string>{"good.bin", "x%2F..%2F..%2Fout.bin"}));
    EXPECT_EQ(Sha256File(inner / "good.bin"), goodSha);
    EXPECT_EQ(Sha256File(inner / "x%2F..%2F..%2Fout.bin"), outSha);
}

TEST_F(HostileInputTest, FullFolderFailsTheFileInTransferAndTheQueueGoesOn) {
    const fs::path small = Dest / "small";
    TSmallFileSystem disk(small, "size=1m");
    if (!disk.Mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
    TNginxFixture nginx;
    nginx.WriteRandomFile("big.bin", 3 << 20);
    nginx.WriteFile("empty1.bin", "");
    nginx.WriteFile("empty2.bin", "");
    nginx.WriteRandomFile("kept.bin", 5000);
    // A file that arrived earlier is skipped and stays as it is.
    const std::string kept = "an earlier download\n";
    std::ofstream(small / "kept.bin", std::ios::binary) << kept;
    const std::vector<std::string> queue{nginx.Url("/big.bin"), nginx.Url("/kept.bin"),
                                         nginx.Url("/empty1.bin"), nginx.Url("/empty2.bin")};

    const auto result = RunProgram(Batch({"--queue", QueueFile(queue)}, small), Work);

    // Empty files need no room, so they arrive however the two slots interleave.
    EXPECT_EQ(result.Status, 1) << result.Err;
    std::vector<std::string> expected{
        "failed " + queue[0] + ": Stream write error",
        "ok " + queue[2] + " -> " + (small / "empty1.bin").string() + " (0 bytes)",
        "ok " + queue[3] + " -> " + (small / "empty2.bin").string() + " (0 bytes)"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedLines(result.Out), expected);
    EXPECT_EQ(qbtest::ReadFileBytes(small / "kept.bin"), kept);
    // The cut-off file waits in its .part for a resume, and nothing is under its name.
    EXPECT_FALSE(fs::exists(small / "big.bin"));
    EXPECT_LT(fs::file_size(small / "big.bin.part"), 3u << 20);
}

TEST_F(HostileInputTest, FolderRemovedOrMadeReadOnlyDuringTheRun) {
    TNginxFixture nginx("location /slow/ { limit_rate 2m; }");
    const std::string big1Sha = nginx.WriteRandomFile("slow/big1.bin", 8 << 20, 1);
    const std::string big2Sha = nginx.WriteRandomFile("slow/big2.bin", 8 << 20, 2);
    nginx.WriteRandomFile("a.bin", 1000, 3);
    nginx.WriteRandomFile("b.bin", 2000, 4);
    const std::vector<std::string> queue{nginx.Url("/slow/big1.bin"), nginx.Url("/slow/big2.bin"),
                                         nginx.Url("/a.bin"), nginx.Url("/b.bin")};

    for (const bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "removed" : "made read-only");
        const fs::path folder = Dest / (removed ? "gone" : "locked");
        fs::create_directory(folder);
        qbtest::TProgram program(Batch({"--queue", QueueFile(queue)}, folder), Work);
        // Both slots hold a slow file; the small ones wait for a free slot. A .part with bytes
        // in it is being written: its transfer is past every step that opens or names a file.
        const auto writing = [&](const char* name) {
            std::error_code error;
            const auto size = fs::file_size(folder / name, error);
            return !error && size > 0;
        };
        for (int i = 0; i < 6000 && !(writing("big1.bin.part") && writing("big2.bin.part")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(writing("big1.bin.part") && writing("big2.bin.part"));
        std::optional<TReadOnlyFolder> readOnly;
        if (removed) {
            fs::remove_all(folder);
        } else {
            readOnly.emplace(folder);
            if (!readOnly->Done) {
                program.Signal(SIGTERM);
                program.Wait();
                GTEST_SKIP() << "cannot make a folder read-only for root without a bind mount";
            }
        }
        const auto result = program.Wait();

        // The slow files were open already and arrive whole, but cannot take their names: they
        // fail, and their .part files stay where the folder does. The small ones cannot be
        // made, and the folder is not made again.
        EXPECT_EQ(result.Status, 1) << result.Err;
        const std::vector<std::string> lines = SortedLines(result.Out);
        ASSERT_EQ(lines.size(), 4u) << result.Out;
        EXPECT_EQ(lines, (std::vector<std::string>{
                             CannotCreate(queue[2], folder / "a.bin.part"),
                             CannotCreate(queue[3], folder / "b.bin.part"),
                             CannotRename(queue[0], folder / "big1.bin.part", lines[2]),
                             CannotRename(queue[1], folder / "big2.bin.part", lines[3])}));
        if (removed) {
            EXPECT_FALSE(fs::exists(folder));
        } else {
            readOnly.reset();
            EXPECT_EQ(Listing(folder),
                      (std::vector<std::string>{"big1.bin.part", "big2.bin.part"}));
            EXPECT_EQ(Sha256File(folder / "big1.bin.part"), big1Sha);
            EXPECT_EQ(Sha256File(folder / "big2.bin.part"), big2Sha);
        }
    }
}

TEST_F(HostileInputTest, QueueFileLinesOfEveryKind) {
    TNginxFixture nginx;
    const std::string indexSha = nginx.WriteRandomFile("index.bin", 6000);
    const std::string latinSha = nginx.WriteRandomFile("caf\xe9.bin", 4000, 2);
    const std::string index = nginx.Url("/index.bin");
    const std::string latin = nginx.Url("/caf\xe9.bin");
    const std::string ftp = nginx.Url("/a.bin").replace(0, 4, "ftp");
    const std::string https = nginx.Url("/s.bin").replace(0, 4, "https");
    const std::string control = nginx.Url("/tab\there\x01\x1b[2J.bin");
    const std::string longLine = nginx.Url("/" + std::string(100 * 1024, 'a') + "/f.bin");

    const auto result =
        RunProgram(Batch({"--queue", QueueFile({"", index, index, ftp, "just some words", https,
                                                control, latin, longLine})}),
                   Work);

    EXPECT_EQ(result.Status, 1) << result.Err;
    std::vector<std::string> expected{
        "failed : Empty URL",
        // The duplicate waits for the first one's file, which is then there to skip.
        OkLine(index, "index.bin", 6000),
        // Any scheme is asked of the server over plain HTTP; nginx has no such file.
        "failed " + ftp + ": HTTP 404 Not Found",
        "failed just some words: Invalid host name: just some words",
        "failed " + https + ": TLS: wrong version number", // the server speaks plain http
        // Control characters reach the output as \xNN, and no file takes them in its name.
        "failed " + nginx.Url("/tab\\x09here\\x01\\x1b[2J.bin") +
            ": The file name holds a control character",
        OkLine(latin, "caf\xe9.bin", 4000),
        // A request line must fit the socket layer's 16-bit write length.
        "failed " + longLine + ": Range check error",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedLines(result.Out), expected);
    EXPECT_EQ(Sha256File(Dest / "index.bin"), indexSha);
    EXPECT_EQ(Sha256File(Dest / "caf\xe9.bin"), latinSha);
}

TEST_F(HostileInputTest, HugePageOfBinaryJunkIsScannedWhole) {
    TNginxFixture nginx;
    const std::string firstSha = nginx.WriteRandomFile("p/first.bin", 1000, 1);
    const std::string latinSha = nginx.WriteRandomFile("p/caf\xe9.bin", 2000, 2);
    const std::string lastSha = nginx.WriteRandomFile("p/last.bin", 3000, 3);

    // 50 MiB in lines of about 1 KiB of NULs, broken UTF-8, control characters and text, with
    // links at the start, in the middle (one name holding a NUL) and at the very end.
    std::string junkLine;
    for (int i = 0; i < 1000; ++i) junkLine += static_cast<char>((i * 37 + 11) % 256);
    junkLine += "\r\n";
    std::string page = "<a href=\"first.bin\">\n";
    const size_t lines = (50u << 20) / junkLine.size();
    page.reserve((50u << 20) + 4096);
    for (size_t i = 0; i < lines; ++i) {
        page += junkLine;
        if (i == lines / 2) page += "x href=\"caf\xe9.bin\" href=\"n\0ul.bin\"\r"s;
    }
    page += "<a href=\"last.bin\">";
    nginx.WriteFile("p/page.html", page);
    const std::string base = nginx.Url("/p/");

    const auto result =
        RunProgram(Batch({"--scan", nginx.Url("/p/page.html"), "--end", ".bin"}), Work);

    EXPECT_EQ(result.Status, 1) << result.Err;
    std::vector<std::string> expected{
        OkLine(base + "first.bin", "first.bin", 1000),
        OkLine(base + "caf\xe9.bin", "caf\xe9.bin", 2000),
        OkLine(base + "last.bin", "last.bin", 3000),
        // The system would cut the name and the request at the NUL: the entry fails before
        // either is made, and nothing named "n" is written.
        "failed " + base + "n\\x00ul.bin: The address holds a NUL byte",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedLines(result.Out), expected);
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"caf\xe9.bin", "first.bin", "last.bin"}));
    EXPECT_EQ(Sha256File(Dest / "first.bin"), firstSha);
    EXPECT_EQ(Sha256File(Dest / "caf\xe9.bin"), latinSha);
    EXPECT_EQ(Sha256File(Dest / "last.bin"), lastSha);
}

} // namespace
