// What a run that comes back needs of a download: the server's name for a file, a file checked
// against a checksum list as its bytes arrive, and the question whether the server's copy is
// newer, asked of a real nginx.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "http/checksum_list.h"
#include "http/content_disposition.h"
#include "http/file_download.h"
#include "platform/classes.h"
#include "tests/http/client_fixture.h"
#include "tests/http/download_exchanges.h"
#include "tests/support/files.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/scripted_peer.h"

using namespace qbtest;

namespace {

const std::string Sha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(ContentDisposition, NameTheServerGives) {
    const struct {
        std::string Value, Name;
    } cases[] = {
        {"attachment; filename=\"report.pdf\"", "report.pdf"},
        {"attachment; filename=report.pdf", "report.pdf"},
        {"ATTACHMENT; FILENAME = \"report.pdf\" ; size=10", "report.pdf"},
        {"inline; filename=\"a \\\"quoted\\\" name.txt\"", "a \"quoted\" name.txt"},
        // The extended name comes first, wherever it stands.
        {"attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.txt; filename=\"resume.txt\"",
         "r\xc3\xa9sum\xc3\xa9.txt"},
        {"attachment; filename=\"resume.txt\"; filename*=utf-8'en'r%C3%A9sum%C3%A9.txt",
         "r\xc3\xa9sum\xc3\xa9.txt"},
        {"attachment; filename*=iso-8859-1''caf%E9.txt", "caf\xc3\xa9.txt"},
        // An extended value that cannot be read gives way to the plain one.
        {"attachment; filename*=UTF-8''bad%C3; filename=\"plain.txt\"", "plain.txt"},
        {"attachment; filename*=UTF-8''%C0%AF.txt; filename=\"plain.txt\"", "plain.txt"},
        {"attachment; filename*=koi8-r''x.txt; filename=\"plain.txt\"", "plain.txt"},
        {"attachment; filename*=UTF-8''x%2", ""},
        // Only the last component of a path, whichever separator it uses.
        {"attachment; filename=\"../../etc/passwd\"", "passwd"},
        {"attachment; filename=\"C:\\\\Windows\\\\evil.exe\"", "evil.exe"},
        {"attachment; filename*=UTF-8''..%2F..%2Fevil.txt", "evil.txt"},
        {"attachment; filename=\"dir/\"", ""},
        {"attachment; filename=\"..\"", ""},
        {"attachment; filename=\".\"", ""},
        {"attachment", ""},
        {"attachment; filename=\"never closed", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ContentDispositionName(c.Value), c.Name) << c.Value;
}

int64_t ModifiedSeconds(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : -1;
}

void SetModifiedSeconds(const std::filesystem::path& path, int64_t seconds) {
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                      {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class RepeatedRun : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        Client->TimeOut = 20000;
        Client->OnAboutToSend = [this](platform::TComponent*) { ++Requests; };
    }

    std::string Target() const { return PathIn("file.bin"); }
    std::string Part() const { return Target() + ".part"; }

    std::vector<std::string> Folder() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(Dir))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    TDownloadOptions Listing(const std::string& list) const {
        TDownloadOptions options;
        options.Checksums = std::make_shared<const TChecksumList>(TChecksumList::Parse(list));
        return options;
    }

    int Requests = 0;
};

// A listed file is checked over all its bytes, those a resume found in the .part too; one
// that does not match is fetched once more from zero, and then nothing of it stays.
TEST_F(RepeatedRun, ListedFilesAreCheckedBeforeTheyTakeTheirName) {
    const std::string whole = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n";
    const std::string rest = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1-2/3\r\n"
                             "Content-Length: 2\r\n\r\n";
    const struct {
        std::string Name;
        std::string Part;
        std::vector<TConn> Script;
        std::vector<std::string> Ranges; // asked by each request
        bool Ok;
        std::string Reason;
        int64_t ResumedAt;
    } cases[] = {
        {"matches", "", {OneAnswer(whole + "abc")}, {""}, true, "", 0},
        {"resumed matches", "a", {OneAnswer(rest + "bc")}, {"bytes=1-"}, true, "", 1},
        {"bad, then good from zero",
         "",
         {OneAnswer(whole + "abd"), OneAnswer(whole + "abc")},
         {"", ""},
         true,
         "",
         0},
        // The start in the .part was the wrong one: it is not kept for the second fetch.
        {"bad resume, then good from zero",
         "x",
         {OneAnswer(rest + "bc"), OneAnswer(whole + "abc")},
         {"bytes=1-", ""},
         true,
         "",
         0},
        {"bad twice",
         "",
         {OneAnswer(whole + "abd"), OneAnswer(whole + "abd")},
         {"", ""},
         false,
         "Checksum mismatch (sha256)",
         0},
        // A .part that already holds all of it is checked from the disk.
        {"whole .part",
         "abc",
         {OneAnswer("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */3\r\n\r\n")},
         {"bytes=3-"},
         true,
         "",
         3},
    };
    const TDownloadOptions options = Listing(Sha256Abc + "  file.bin\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(Target());
        // Kept with a validator, so that a resume appends the range that is asked for.
        if (!c.Part.empty()) {
            platform::WriteFileBytes(Part(), c.Part);
            ASSERT_EQ(::setxattr(Part().c_str(), ValidatorAttribute, "\"v1\"", 4, 0), 0);
        }
        TScriptedPeer peer(c.Script);
        const platform::TEntryOutcome result =
            DownloadFile(*Client, peer.Url("/file.bin"), Target(), options);
        EXPECT_EQ(result.Ok(), c.Ok);
        EXPECT_EQ(result.Reason, c.Reason);
        EXPECT_EQ(result.Checked, c.Ok);
        EXPECT_EQ(result.ResumedAt, c.ResumedAt);
        ASSERT_EQ(peer.Accepted(), c.Ranges.size());
        for (size_t i = 0; i < c.Ranges.size(); ++i)
            EXPECT_EQ(RequestHeaderLine(peer.Received(i), "Range"), c.Ranges[i]) << i;
        if (c.Ok) {
            EXPECT_EQ(ReadFileBytes(Target()), "abc");
            EXPECT_EQ(Folder(), std::vector<std::string>{"file.bin"});
        } else {
            EXPECT_TRUE(Folder().empty());
        }
    }

    // An unlisted file is not checked.
    TScriptedPeer peer({OneAnswer(whole + "xyz")});
    const platform::TEntryOutcome result =
        DownloadFile(*Client, peer.Url("/other.bin"), PathIn("other.bin"), options);
    EXPECT_TRUE(result.Ok()) << result.Reason;
    EXPECT_FALSE(result.Checked);
}

// nginx answers both questions: the file that is there is not sent again until the server's
// copy changes, and then the new one replaces it only once it is whole.
TEST_F(RepeatedRun, RealServerSendsOnlyWhatChanged) {
    TNginxFixture nginx;
    const std::filesystem::path served = nginx.Root() / "file.bin";
    const std::string first = nginx.WriteRandomFile("file.bin", 100000, 1);
    const int64_t firstTime = 1700000000;
    SetModifiedSeconds(served, firstTime);
    const std::string url = nginx.Url("/file.bin");
    TDownloadOptions newer;
    newer.OnlyIfNewer = true;

    // Asked nothing for a file that is not there; it takes the server's time.
    platform::TEntryOutcome result = DownloadFile(*Client, url, Target(), newer);
    ASSERT_TRUE(result.Ok()) << result.Reason;
    EXPECT_EQ(ModifiedSeconds(Target()), firstTime);
    struct stat before {};
    ASSERT_EQ(::stat(Target().c_str(), &before), 0);

    result = DownloadFile(*Client, url, Target(), newer);
    EXPECT_EQ(result.State, platform::TEntryState::Unchanged);
    EXPECT_EQ(result.StatusCode, 304);
    EXPECT_EQ(Client->LastOutcome.Bytes, 0);
    struct stat after {};
    ASSERT_EQ(::stat(Target().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(Sha256File(Target()), first);
    // The client is left as it was found.
    EXPECT_EQ(Client->HeaderInfo.IfNoneMatch, "");
    EXPECT_EQ(Client->HeaderInfo.IfModifiedSince, "");

    // Either question alone tells nginx that the file is the same: the tag kept on it, and
    // its time.
    ::removexattr(Target().c_str(), ValidatorAttribute);
    EXPECT_EQ(DownloadFile(*Client, url, Target(), newer).State, platform::TEntryState::Unchanged);

    // Changed on the server: the old file stays whole while the new one arrives beside it.
    const std::string second = nginx.WriteRandomFile("file.bin", 3 * 1024 * 1024, 2);
    const int64_t secondTime = firstTime + 3600;
    SetModifiedSeconds(served, secondTime);
    Client->OnPacketRecvd = [this](platform::TComponent*) { Client->Abort(); };
    EXPECT_ANY_THROW(DownloadFile(*Client, url, Target(), newer));
    Client->OnPacketRecvd = nullptr;
    EXPECT_EQ(Sha256File(Target()), first);
    EXPECT_TRUE(std::filesystem::exists(Part()));

    result = DownloadFile(*Client, url, Target(), newer);
    EXPECT_TRUE(result.Ok()) << result.Reason;
    EXPECT_GT(result.ResumedAt, 0);
    EXPECT_EQ(Sha256File(Target()), second);
    EXPECT_EQ(ModifiedSeconds(Target()), secondTime);
    EXPECT_EQ(Folder(), std::vector<std::string>{"file.bin"});

    // Without the question, the file is fetched again whatever it is.
    result = DownloadFile(*Client, url, Target());
    EXPECT_TRUE(result.Ok()) << result.Reason;
    EXPECT_EQ(Client->LastOutcome.Bytes, 3 * 1024 * 1024);
}

// With the server's names, the file is known only once the answer names it, so the answer
// itself is compared with the file there: its entity tag with the one kept on the file, and
// its date with the file's time. Either one that differs makes it a new copy.
TEST_F(RepeatedRun, ServerNamedFileIsUnchangedOnlyWhenTagAndDateAgree) {
    const int64_t fileTime = 1700000000;
    const std::string earlier = "Mon, 13 Nov 2023 00:00:00 GMT"; // before the file's time
    const std::string later = "Wed, 15 Nov 2023 00:00:00 GMT";
    const struct {
        std::string Name, ETag, LastModified;
        bool Unchanged;
    } cases[] = {
        {"same tag, no later date", "\"v1\"", earlier, true},
        {"another tag, no later date", "\"v2\"", earlier, false},
        {"same tag, a later date", "\"v1\"", later, false},
        {"no tag, no later date", "", earlier, true},
    };
    TDownloadOptions options;
    options.OnlyIfNewer = true;
    options.ServerNames = true;
    const std::string named = PathIn("named.bin");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        platform::WriteFileBytes(named, "old");
        ASSERT_EQ(::setxattr(named.c_str(), ValidatorAttribute, "\"v1\"", 4, 0), 0);
        SetModifiedSeconds(named, fileTime);
        TScriptedPeer peer({OneAnswer(
            "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=named.bin\r\n" +
            (c.ETag.empty() ? "" : "ETag: " + c.ETag + "\r\n") +
            "Last-Modified: " + c.LastModified + "\r\nContent-Length: 3\r\n\r\nnew")});
        const platform::TEntryOutcome result =
            DownloadFile(*Client, peer.Url("/get.php"), Target(), options);
        EXPECT_EQ(result.State,
                  c.Unchanged ? platform::TEntryState::Unchanged : platform::TEntryState::Done)
            << result.Reason;
        EXPECT_EQ(result.TargetPath, named);
        EXPECT_EQ(ReadFileBytes(named), c.Unchanged ? "old" : "new");
        EXPECT_EQ(Folder(), std::vector<std::string>{"named.bin"});
    }
}

// The server's name replaces the address's only when asked for, and follows every rule a
// name from an address follows.
TEST_F(RepeatedRun, RealServerNamesTheFile) {
    TNginxFixture nginx(
        R"(location = /utf8.bin { add_header Content-Disposition "attachment; filename=\"plain.txt\"; filename*=UTF-8''r%C3%A9sum%C3%A9.txt"; }
           location = /path.bin { add_header Content-Disposition "attachment; filename=\"../../outside/evil.txt\""; }
           location = /long.bin { add_header Content-Disposition "attachment; filename=\")" +
        std::string(300, 'n') + R"(\""; })");
    for (const char* name : {"utf8.bin", "path.bin", "long.bin"}) nginx.WriteFile(name, "abc");
    TDownloadOptions named;
    named.ServerNames = true;
    named.SkipExisting = true;
    named.Checksums = Listing(Sha256Abc.substr(0, 63) + "0  evil.txt\n").Checksums;

    platform::TEntryOutcome result = DownloadFile(*Client, nginx.Url("/utf8.bin"), Target(), named);
    EXPECT_TRUE(result.Ok()) << result.Reason;
    EXPECT_EQ(result.TargetPath, PathIn("r\xc3\xa9sum\xc3\xa9.txt"));
    EXPECT_EQ(ReadFileBytes(result.TargetPath), "abc");

    // The list's digest follows the name the file takes.
    result = DownloadFile(*Client, nginx.Url("/path.bin"), Target(), named);
    EXPECT_EQ(result.Reason, "Checksum mismatch (sha256)");
    named.Checksums = nullptr;
    result = DownloadFile(*Client, nginx.Url("/path.bin"), Target(), named);
    EXPECT_TRUE(result.Ok()) << result.Reason;
    EXPECT_EQ(result.TargetPath, PathIn("evil.txt"));

    result = DownloadFile(*Client, nginx.Url("/long.bin"), Target(), named);
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.Reason, "File name too long: 300 bytes (at most 255)");

    // A file already under the server's name is skipped, and its body is not read.
    platform::WriteFileBytes(PathIn("evil.txt"), "mine");
    result = DownloadFile(*Client, nginx.Url("/path.bin"), Target(), named);
    EXPECT_EQ(result.State, platform::TEntryState::Skipped);
    EXPECT_EQ(ReadFileBytes(PathIn("evil.txt")), "mine");

    // Off, the name comes from the address.
    result = DownloadFile(*Client, nginx.Url("/utf8.bin"), Target());
    EXPECT_EQ(result.TargetPath, Target());
    EXPECT_EQ(Folder(),
              (std::vector<std::string>{"evil.txt", "file.bin", "r\xc3\xa9sum\xc3\xa9.txt"}));
}

} // namespace
