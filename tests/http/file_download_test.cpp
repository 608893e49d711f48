// Downloads into NAME.part that only a whole success turns into NAME, and resumes of a .part:
// against a scripted peer for every answer a resume can meet, and against a real nginx, which
// honours Range and If-Range.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "http/file_download.h"
#include "platform/classes.h"
#include "platform/exceptions.h"
#include "sock/sock_errors.h"
#include "tests/http/client_fixture.h"
#include "tests/http/download_exchanges.h"
#include "tests/support/files.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/scripted_peer.h"

using namespace qbtest;

namespace {

std::string Validator(const std::string& path) {
    char value[256];
    const ssize_t size = ::getxattr(path.c_str(), ValidatorAttribute, value, sizeof value);
    return size > 0 ? std::string(value, static_cast<size_t>(size)) : std::string();
}

class FileDownload : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        // A call left waiting for an answer the script does not hold ends instead of hanging.
        Client->TimeOut = 20000;
    }

    std::string Target() const { return PathIn("file.bin"); }
    std::string Part() const { return Target() + ".part"; }

    void MakePart(const std::string& bytes, const std::string& validator = "") {
        platform::WriteFileBytes(Part(), bytes);
        if (!validator.empty()) {
            ASSERT_EQ(::setxattr(Part().c_str(), ValidatorAttribute, validator.data(),
                                 validator.size(), 0),
                      0);
        }
    }

    // The folder holds exactly these names: nothing beside the file and its .part.
    void ExpectFolder(const std::vector<std::string>& names) {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(Dir))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, names);
    }
};

// What a request carried: its Range and If-Range values, "" for none.
using TAsked = std::pair<std::string, std::string>;

// One answer (or two, when the first shows that the .part must start over) to a resume.
struct TResumeCase {
    std::string Name;
    std::string Part;      // the .part before the call ("" = none)
    std::string Validator; // kept beside it
    std::vector<TConn> Script;
    std::vector<TAsked> Asked; // by each request, in order
    bool Ok;
    std::string Reason;
    std::string File;  // NAME after the call (or the .part's content on a failure)
    int64_t ResumedAt; // -1: not resumed
    // The validator the finished file keeps for the next run's question.
    std::string Kept = "";
};

std::vector<TConn> Answers(const std::vector<std::string>& answers) {
    std::vector<TConn> script;
    for (const std::string& answer : answers) script.push_back(OneAnswer(answer));
    return script;
}

// A 206 answer with this range ("5-9/10"), further header lines and body.
std::string Partial(const std::string& range, const std::string& lines, const std::string& body) {
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + range + "\r\n" + lines +
           "\r\n" + body;
}

// The call ends with "whole file" under its own name.
TResumeCase Finished(std::string name, std::string part, std::string validator,
                     const std::vector<std::string>& answers, std::vector<TAsked> asked,
                     int64_t resumedAt, std::string kept = "") {
    return {std::move(name),
            std::move(part),
            std::move(validator),
            Answers(answers),
            std::move(asked),
            true,
            "",
            "whole file",
            resumedAt,
            std::move(kept)};
}

// The answer to the range does not continue the .part: the file starts over, once, with a
// request for all of it. When the whole file comes then, it is saved; when the same answer comes
// again, the entry fails and nothing is kept.
TResumeCase StartsOver(std::string name, std::string part, const std::string& answer,
                       bool sameAgain = false) {
    const std::string range = "bytes=" + std::to_string(part.size()) + "-";
    if (!sameAgain) {
        return Finished(std::move(name), std::move(part), "",
                        {answer, "HTTP/1.0 200 OK\r\n\r\nwhole file"}, {{range, ""}, {"", ""}}, -1);
    }
    return {std::move(name),
            std::move(part),
            "",
            Answers({answer, answer}),
            {{range, ""}, {"", ""}},
            false,
            "Content-Range does not match the request",
            "",
            -1};
}

// The call fails, and the .part holds "whole" afterwards.
TResumeCase Kept(std::string name, std::string part, std::string validator,
                 const std::string& answer, TAsked asked, std::string reason) {
    return {std::move(name),
            std::move(part),
            std::move(validator),
            Answers({answer}),
            {std::move(asked)},
            false,
            std::move(reason),
            "whole",
            -1};
}

class FileDownloadResume : public FileDownload {
protected:
    // Runs the cases one after the other on the same client, each from a folder that holds
    // only its .part.
    void ExpectAnswers(const std::vector<TResumeCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            std::filesystem::remove(Target());
            std::filesystem::remove(Part());
            if (!c.Part.empty()) MakePart(c.Part, c.Validator);
            TScriptedPeer peer(c.Script);
            const platform::TEntryOutcome result =
                DownloadFile(*Client, peer.Url("/file.bin"), Target());
            EXPECT_EQ(result.Ok(), c.Ok);
            EXPECT_EQ(result.Reason, c.Reason);
            EXPECT_EQ(result.ResumedAt, c.ResumedAt >= 0 ? c.ResumedAt : 0);
            ASSERT_EQ(peer.Accepted(), c.Asked.size());
            for (size_t i = 0; i < c.Asked.size(); ++i) {
                EXPECT_EQ(RequestHeaderLine(peer.Received(i), "Range"), c.Asked[i].first) << i;
                EXPECT_EQ(RequestHeaderLine(peer.Received(i), "If-Range"), c.Asked[i].second) << i;
            }
            if (c.Ok) {
                EXPECT_EQ(ReadFileBytes(Target()), c.File);
                EXPECT_EQ(result.Bytes, static_cast<int64_t>(c.File.size()));
                EXPECT_EQ(Validator(Target()), c.Kept);
                ExpectFolder({"file.bin"});
            } else if (c.File.empty()) {
                ExpectFolder({});
            } else {
                EXPECT_EQ(ReadFileBytes(Part()), c.File);
                ExpectFolder({"file.bin.part"});
            }
            // The client is left as it was found.
            EXPECT_FALSE(Client->InputFileMode);
            EXPECT_EQ(Client->HeaderInfo.Range, "");
            EXPECT_FALSE(Client->OnBodyStart);
        }
    }
};

TEST_F(FileDownloadResume, AnswersThatFinishTheFile) {
    const std::string etag = "ETag: \"v1\"\r\n";
    const std::string rest = Partial("5-9/10", "Content-Length: 5\r\n", " file");
    ExpectAnswers({
        Finished("FreshDownload", "", "", {"HTTP/1.0 200 OK\r\n" + etag + "\r\nwhole file"},
                 {{"", ""}}, -1, "\"v1\""),
        Finished("Appended", "whole", "\"v1\"", {rest}, {{"bytes=5-", "\"v1\""}}, 5),
        // The server sends all of it: the file starts over.
        Finished("WholeAnswerToARange", "stale", "\"v0\"",
                 {"HTTP/1.0 200 OK\r\n" + etag + "Content-Length: 10\r\n\r\nwhole file"},
                 {{"bytes=5-", "\"v0\""}}, -1, "\"v1\""),
        Finished("AlreadyWhole", "whole file", "",
                 {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\n\r\n"},
                 {{"bytes=10-", ""}}, 10),
        // The redirect's page never lands in the .part, and the range still asked for follows.
        Finished("ResumedBehindARedirect", "whole", "\"v1\"",
                 {"HTTP/1.0 302 Found\r\nLocation: /moved/file.bin\r\n\r\nmoved elsewhere", rest},
                 {{"bytes=5-", "\"v1\""}, {"bytes=5-", "\"v1\""}}, 5),
    });
}

// A range is only the rest of the file when it runs to the file's end and its body is as long:
// anything else starts over, once.
TEST_F(FileDownloadResume, AnswersThatDoNotContinueThePartStartOverOnce) {
    const std::string elsewhere = Partial("0-9/10", "", "whole file");
    ExpectAnswers({
        // A .part longer than the file it is meant to be the start of.
        StartsOver("RangeBeyondTheFile", "whole file and more",
                   "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\n\r\n"),
        StartsOver("RangeStartsElsewhere", "whole", elsewhere),
        StartsOver("RangeShortOfTheEnd", "whole", Partial("5-6/10", "Content-Length: 2\r\n", " f")),
        StartsOver("RangeLongerThanItsBody", "whole",
                   Partial("5-9/10", "Content-Length: 3\r\n", " fi")),
        StartsOver("RangeBodyCutWithoutLength", "whole", Partial("5-9/10", "", " f")),
        StartsOver("RangeNeverRight", "whole", elsewhere, true),
        StartsOver("RangeNeverTheRest", "0123456789",
                   Partial("10-19/1000", "Content-Length: 10\r\n", "0123456789"), true),
    });
}

// Failures keep the .part as it was: an error page never lands in it.
TEST_F(FileDownloadResume, FailuresKeepThePart) {
    ExpectAnswers({
        Kept("ErrorPage", "whole", "\"v1\"", "HTTP/1.0 404 Not Found\r\n\r\nerror page",
             {"bytes=5-", "\"v1\""}, "HTTP 404 Not Found"),
        Kept("CutBody", "", "",
             "HTTP/1.0 200 OK\r\nETag: \"v1\"\r\nContent-Length: 10\r\n\r\nwhole", {"", ""},
             "short body: 5 of 10 bytes"),
    });
}

// A cut transfer keeps its validator, and the next attempt finishes the file from there.
TEST_F(FileDownload, CutThenResumed) {
    const std::string head = "HTTP/1.0 200 OK\r\nETag: W/\"weak\"\r\n"
                             "Last-Modified: Mon, 14 Dec 2026 10:00:00 GMT\r\n"
                             "Content-Length: 10\r\n\r\n";
    TScriptedPeer peer({OneAnswer(head + "0123"),
                        OneAnswer("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\n"
                                  "Content-Length: 6\r\n\r\n456789")});
    EXPECT_FALSE(DownloadFile(*Client, peer.Url("/file.bin"), Target()).Ok());
    EXPECT_FALSE(std::filesystem::exists(Target()));
    // A weak tag may not guard a range; the date does.
    EXPECT_EQ(Validator(Part()), "Mon, 14 Dec 2026 10:00:00 GMT");

    const platform::TEntryOutcome result = DownloadFile(*Client, peer.Url("/file.bin"), Target());
    EXPECT_TRUE(result.Ok()) << result.Reason;
    EXPECT_EQ(result.ResumedAt, 4);
    EXPECT_EQ(ReadFileBytes(Target()), "0123456789");
    EXPECT_EQ(RequestHeaderLine(peer.Received(1), "Range"), "bytes=4-");
    EXPECT_EQ(RequestHeaderLine(peer.Received(1), "If-Range"), "Mon, 14 Dec 2026 10:00:00 GMT");
    ExpectFolder({"file.bin"});
}

// Nothing is asked and no file is touched for a name that is not what the system would use:
// one cut at a NUL byte names another file (whose size a resume would take as its offset, and
// which a 416 would then delete).
TEST_F(FileDownload, NamesWithANulByteAreRefusedBeforeAnything) {
    const std::string victim = PathIn("victim");
    platform::WriteFileBytes(victim, "an unrelated file");
    TScriptedPeer peer({OneAnswer("HTTP/1.1 416 Range Not Satisfiable\r\n\r\n")});
    const struct {
        std::string Url, Target, Reason;
    } cases[] = {
        {peer.Url("/victim") + std::string("\0.zip", 5), victim + std::string("\0.zip", 5),
         "The address holds a NUL byte"},
        {peer.Url("/file.zip"), victim + std::string("\0.zip", 5),
         "The file name holds a NUL byte"},
    };
    for (const auto& c : cases) {
        try {
            DownloadFile(*Client, c.Url, c.Target);
            ADD_FAILURE() << c.Reason;
        } catch (const platform::Exception& error) {
            EXPECT_EQ(error.message(), c.Reason);
        }
    }
    EXPECT_EQ(peer.Accepted(), 0u);
    EXPECT_EQ(ReadFileBytes(victim), "an unrelated file");
    ExpectFolder({"victim"});
}

// A link, a folder or a pipe where the file or its .part goes is left as it is, and so is the
// file a link points to: the entry fails before it asks for anything. The header file is never
// written through a link either.
TEST_F(FileDownload, WhatIsNotARegularFileIsLeftAlone) {
    const std::filesystem::path outside = MakeTempDir("qb_outside_");
    const std::string precious = (outside / "precious").string();
    platform::WriteFileBytes(precious, "keep me");
    TScriptedPeer peer({OneAnswer("HTTP/1.0 200 OK\r\n\r\nserver bytes")});
    const struct {
        std::string Name, Reason;
        std::function<void()> Plant;
    } cases[] = {
        {"link as .part", "Not a regular file: " + Part(),
         [&] { std::filesystem::create_symlink(precious, Part()); }},
        {"dangling link as .part", "Not a regular file: " + Part(),
         [&] { std::filesystem::create_symlink(outside / "new", Part()); }},
        {"folder as .part", "Cannot create file " + Part(),
         [&] { std::filesystem::create_directory(Part()); }},
        {"pipe as .part", "Not a regular file: " + Part(),
         [&] { ASSERT_EQ(::mkfifo(Part().c_str(), 0600), 0); }},
        {"link as the file", "Not a regular file: " + Target(),
         [&] { std::filesystem::create_symlink(precious, Target()); }},
        {"folder as the file", "Cannot create file " + Target(),
         [&] { std::filesystem::create_directory(Target()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Plant();
        try {
            DownloadFile(*Client, peer.Url("/file.bin"), Target());
            ADD_FAILURE() << "downloaded";
        } catch (const platform::Exception& error) {
            EXPECT_EQ(error.message(), c.Reason);
        }
        std::filesystem::remove(Part());
        std::filesystem::remove(Target());
    }
    EXPECT_EQ(peer.Accepted(), 0u);

    // The header file, and the page file a page download writes its body to.
    TScriptedPeer pages({OneAnswer("HTTP/1.0 200 OK\r\n\r\nserver bytes"),
                         OneAnswer("HTTP/1.0 200 OK\r\n\r\nserver bytes")});
    std::filesystem::create_symlink(precious, PathIn("Temp1.txt"));
    std::filesystem::create_symlink(precious, PathIn("Temp1.htm"));
    Client->OutputFileMode = true;
    Client->Header = PathIn("Temp1.txt");
    EXPECT_THROW(DownloadFile(*Client, pages.Url("/file.bin"), Target()), platform::EFCreateError);
    Client->OutputFileMode = false;
    Client->InputFileMode = true;
    Client->Body = PathIn("Temp1.htm");
    EXPECT_THROW(Client->Get(pages.Url("/page.html")), platform::EFCreateError);
    EXPECT_EQ(ReadFileBytes(precious), "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(PathIn("Temp1.txt")));
    EXPECT_TRUE(std::filesystem::is_symlink(PathIn("Temp1.htm")));
    std::filesystem::remove_all(outside);
}

// Every name the file system takes is saved, also where NAME.part would be too long for it: the
// .part then has a shortened name of its own, which a resume finds again. A longer name is
// refused before it is asked for.
TEST_F(FileDownload, NamesUpToTheLongestFit) {
    const std::string body = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n";
    TScriptedPeer peer({OneAnswer(body + "0123456789"), OneAnswer(body + "0123"),
                        OneAnswer("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\n"
                                  "Content-Length: 6\r\n\r\n456789")});
    const std::string fits(250, 'f');
    const std::string longest = std::string(252, 'l') + "\xc3\xa9"; // ends in a whole "é"
    for (const std::string& name : {fits, longest})
        EXPECT_LE(PartialPath(PathIn(name)).size() - Dir.string().size() - 1, 255u);
    EXPECT_EQ(PartialPath(PathIn(fits)), PathIn(fits) + ".part");
    EXPECT_NE(PartialPath(PathIn(longest)), PartialPath(PathIn(std::string(254, 'l'))));

    platform::TEntryOutcome result = DownloadFile(*Client, peer.Url("/a"), PathIn(fits));
    EXPECT_TRUE(result.Ok()) << result.Reason;
    // Cut, then resumed from the .part of the shortened name.
    result = DownloadFile(*Client, peer.Url("/b"), PathIn(longest));
    EXPECT_FALSE(result.Ok());
    ASSERT_TRUE(std::filesystem::exists(PartialPath(PathIn(longest))));
    result = DownloadFile(*Client, peer.Url("/b"), PathIn(longest));
    EXPECT_TRUE(result.Ok()) << result.Reason;
    EXPECT_EQ(result.ResumedAt, 4);
    EXPECT_EQ(ReadFileBytes(PathIn(longest)), "0123456789");
    ExpectFolder({fits, longest});

    try {
        DownloadFile(*Client, peer.Url("/c"), PathIn(std::string(256, 'x')));
        ADD_FAILURE() << "a name too long was asked for";
    } catch (const platform::Exception& error) {
        EXPECT_EQ(error.message(), "File name too long: 256 bytes (at most 255)");
    }
    EXPECT_EQ(peer.Accepted(), 3u);
}

// Ends the download at its first packet, as an abort or a closed window would.
void AbortAtFirstPacket(THttpClient& client, const std::string& url, const std::string& target) {
    client.OnPacketRecvd = [&client](platform::TComponent*) { client.Abort(); };
    EXPECT_THROW(DownloadFile(client, url, target), EAbortError);
    client.OnPacketRecvd = nullptr;
}

TEST_F(FileDownload, RealServerResumesByteForByte) {
    TNginxFixture nginx;
    const size_t size = 3 * 1024 * 1024 + 17;
    const std::string sha = nginx.WriteRandomFile("file.bin", size, 5);
    const std::string url = nginx.Url("/file.bin");

    AbortAtFirstPacket(*Client, url, Target());
    ASSERT_TRUE(std::filesystem::exists(Part()));
    const auto kept = static_cast<int64_t>(std::filesystem::file_size(Part()));
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, static_cast<int64_t>(size));
    EXPECT_FALSE(std::filesystem::exists(Target()));
    EXPECT_NE(Validator(Part()), "");

    platform::TEntryOutcome result = DownloadFile(*Client, url, Target());
    EXPECT_TRUE(result.Ok()) << result.Reason;
    EXPECT_EQ(result.ResumedAt, kept);
    EXPECT_EQ(Sha256File(Target()), sha);
    ExpectFolder({"file.bin"});

    // A .part that already holds all of the file: the server's 416 completes it.
    std::filesystem::rename(Target(), Part());
    result = DownloadFile(*Client, url, Target());
    EXPECT_TRUE(result.Ok()) << result.Reason;
    EXPECT_EQ(result.ResumedAt, static_cast<int64_t>(size));
    EXPECT_EQ(Sha256File(Target()), sha);

    // The error page of a missing file is no file.
    std::filesystem::remove(Target());
    result = DownloadFile(*Client, nginx.Url("/missing.bin"), Target());
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.Reason, "HTTP 404 Not Found");
    ExpectFolder({});
}

TEST_F(FileDownload, RealServerFileChangedBetweenAttempts) {
    TNginxFixture nginx;
    nginx.WriteRandomFile("file.bin", 3 * 1024 * 1024, 6);
    const std::string url = nginx.Url("/file.bin");
    AbortAtFirstPacket(*Client, url, Target());
    ASSERT_TRUE(std::filesystem::exists(Part()));

    // Another size gives nginx another entity tag, so If-Range no longer matches.
    const std::string sha = nginx.WriteRandomFile("file.bin", 3 * 1024 * 1024 + 999, 7);
    const platform::TEntryOutcome result = DownloadFile(*Client, url, Target());
    EXPECT_TRUE(result.Ok()) << result.Reason;
    EXPECT_EQ(result.ResumedAt, 0);
    EXPECT_EQ(Sha256File(Target()), sha);
    ExpectFolder({"file.bin"});
}

TEST(ContentRange, Values) {
    struct TCase {
        std::string Value;
        bool Valid;
        int64_t First, Last, Total;
    };
    const std::vector<TCase> cases = {
        {"bytes 5-9/10", true, 5, 9, 10},
        {"bytes 5-9/*", true, 5, 9, -1},
        {"bytes */10", true, -1, -1, 10},
        {"bytes 3000000000-3000000009/3000000010", true, 3000000000, 3000000009, 3000000010},
        {"bytes 9-5/10", false, -1, -1, -1},
        {"bytes */*", false, -1, -1, -1},
        {"items 5-9/10", false, -1, -1, -1},
        {"bytes 5-/10", false, -1, -1, -1},
        {"bytes -5-9/10", false, -1, -1, -1},
        // A range that cannot be part of its total, and numbers that are more than digits.
        {"bytes 5-9/9", false, -1, -1, -1},
        {"bytes 5-+9/10", false, -1, -1, -1},
        {"bytes 1-99999999999999999999/*", false, -1, -1, -1},
        {"Bytes 5-9/10", true, 5, 9, 10},
    };
    for (const auto& c : cases) {
        TContentRange range;
        EXPECT_EQ(ParseContentRange(c.Value, range), c.Valid) << c.Value;
        if (c.Valid) {
            EXPECT_EQ(range.First, c.First) << c.Value;
            EXPECT_EQ(range.Last, c.Last) << c.Value;
            EXPECT_EQ(range.Total, c.Total) << c.Value;
        }
    }
}

} // namespace
