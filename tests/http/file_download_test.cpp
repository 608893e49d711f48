// Downloads into NAME.part that only a whole success turns into NAME, and resumes of a .part:
// against a scripted peer for every answer a resume can meet, and against a real nginx, which
// honours Range and If-Range.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "http/file_download.h"
#include "http/part_ranges.h"
#include "platform/classes.h"
#include "platform/exceptions.h"
#include "sock/sock_errors.h"
#include "tests/http/client_fixture.h"
#include "tests/http/download_exchanges.h"
#include "tests/support/files.h"
#include "tests/support/kind_names.h"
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

    // A .part with what it was started from beside it ("" and -1: not kept).
    void MakePart(const std::string& bytes, const std::string& validator = "",
                  int64_t length = -1) {
        platform::WriteFileBytes(Part(), bytes);
        const std::string lengthText = length >= 0 ? std::to_string(length) : "";
        for (const auto& [attribute, value] :
             {std::pair(ValidatorAttribute, validator), std::pair(LengthAttribute, lengthText)}) {
            if (value.empty()) continue;
            ASSERT_EQ(::setxattr(Part().c_str(), attribute, value.data(), value.size(), 0), 0);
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
    int64_t Length;        // the file's length kept beside it; -1: none
    std::vector<TConn> Script;
    std::vector<TAsked> Asked; // by each request, in order
    bool Ok;
    std::string Reason;
    std::string File;  // NAME after the call (or the .part's content on a failure)
    int64_t ResumedAt; // -1: not resumed
    // The validator the finished file keeps for the next run's question.
    std::string Kept = "";
    // Of a failure: the answer's, or the download's own where the file does not fit.
    platform::TFailureKind Kind = platform::TFailureKind::None;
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
            -1,
            Answers(answers),
            std::move(asked),
            true,
            "",
            "whole file",
            resumedAt,
            std::move(kept)};
}

// The answer to the range does not continue the .part (kept with the validator "v1" and
// `length`): the file starts over, once, with a request for all of it. When the whole file
// comes then, it is saved; when the same answer comes again, the entry fails and nothing is
// kept.
TResumeCase StartsOver(std::string name, std::string part, const std::string& answer,
                       bool sameAgain = false, int64_t length = -1,
                       std::string validator = "\"v1\"") {
    // Without a validator, up to 64 KiB of the .part's end are asked for again.
    const size_t first =
        validator.empty() ? part.size() - std::min<size_t>(part.size(), 65536) : part.size();
    const std::vector<TAsked> asked{{"bytes=" + std::to_string(first) + "-", validator}, {"", ""}};
    TResumeCase c{std::move(name),
                  std::move(part),
                  std::move(validator),
                  length,
                  Answers({answer, sameAgain ? answer : "HTTP/1.0 200 OK\r\n\r\nwhole file"}),
                  asked,
                  !sameAgain,
                  sameAgain ? "Content-Range does not match the request" : "",
                  sameAgain ? "" : "whole file",
                  -1};
    if (sameAgain) c.Kind = platform::TFailureKind::Mismatch;
    return c;
}

// The call fails, and the .part holds "whole" afterwards.
TResumeCase Kept(std::string name, std::string part, std::string validator,
                 const std::string& answer, TAsked asked, std::string reason,
                 platform::TFailureKind kind) {
    TResumeCase c{
        std::move(name),    std::move(part), std::move(validator), -1,      Answers({answer}),
        {std::move(asked)}, false,           std::move(reason),    "whole", -1};
    c.Kind = kind;
    return c;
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
            if (!c.Part.empty()) MakePart(c.Part, c.Validator, c.Length);
            TScriptedPeer peer(c.Script);
            const platform::TEntryOutcome result =
                DownloadFile(*Client, peer.Url("/file.bin"), Target());
            EXPECT_EQ(result.Ok(), c.Ok);
            EXPECT_EQ(result.Reason, c.Reason);
            EXPECT_EQ(result.Kind, c.Kind);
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
        Finished("AlreadyWhole", "whole file", "\"v1\"",
                 {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\n\r\n"},
                 {{"bytes=10-", "\"v1\""}}, 10, "\"v1\""),
        // Without a validator, the .part's last bytes (here all of them) are asked for again,
        // and they are the same.
        Finished("OverlapOfAWholePart", "whole file", "",
                 {Partial("0-9/10", "Content-Length: 10\r\n", "whole file")}, {{"bytes=0-", ""}},
                 10),
        Finished("OverlapThenTheRest", "whole", "",
                 {Partial("0-9/10", "Content-Length: 10\r\n", "whole file")}, {{"bytes=0-", ""}},
                 5),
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
        // A body cut short of its own length, which is not the range's: nothing of it is kept.
        StartsOver("RangeShorterThanItsCutBody", "whole",
                   Partial("5-9/10", "Content-Length: 8\r\n", " fil")),
        // A server that does not honour If-Range sends the range of the file it has now.
        StartsOver("RangeOfAnotherEntityTag", "whole",
                   Partial("5-9/10", "ETag: \"v2\"\r\nContent-Length: 5\r\n", " file")),
        StartsOver("RangeOfAnotherDate", "whole",
                   Partial("5-9/10",
                           "ETag: W/\"weak\"\r\nLast-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n",
                           " file"),
                   false, -1, "Mon, 14 Dec 2026 10:00:00 GMT"),
        StartsOver("RangeOfAnotherLength", "whole",
                   Partial("5-11/12", "ETag: \"v1\"\r\nContent-Length: 7\r\n", " file!!"), false,
                   10),
        StartsOver("WholeAgainOfAnotherLength", "whole file",
                   "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\n\r\n", false,
                   20),
        // Without a validator, the .part's end that is asked for again must come back as it is.
        StartsOver("OverlapDiffers", "whole",
                   Partial("0-9/10", "Content-Length: 10\r\n", "WHOLE file"), false, -1, ""),
        StartsOver("OverlapNotAskedFor", "whole",
                   Partial("5-9/10", "Content-Length: 5\r\n", " file"), false, -1, ""),
    });
}

// Failures keep the .part as it was: an error page never lands in it.
TEST_F(FileDownloadResume, FailuresKeepThePart) {
    ExpectAnswers({
        Kept("ErrorPage", "whole", "\"v1\"", "HTTP/1.0 404 Not Found\r\n\r\nerror page",
             {"bytes=5-", "\"v1\""}, "HTTP 404 Not Found", platform::TFailureKind::HttpStatus),
        Kept("CutBody", "", "",
             "HTTP/1.0 200 OK\r\nETag: \"v1\"\r\nContent-Length: 10\r\n\r\nwhole", {"", ""},
             "short body: 5 of 10 bytes", platform::TFailureKind::CutShort),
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

// A .part that several connections wrote has ranges after gaps. Its record says where the
// resume begins, and a download over one connection writes the ranges after that again; a
// record that cannot be used (cut, past the file's length, of another file, past the .part's
// end) is dropped, and the .part is cut back to the start that its mark says is whole, so that
// nothing after a gap is ever taken for the file's.
TEST_F(FileDownload, ARecordTellsWhereTheResumeBegins) {
    const std::string file = "0123456789";
    const std::string holey = "0123..67";
    const std::string record = PathIn("file.bin.part.ranges");
    const struct {
        const char* Name;
        std::string Record;
        int64_t Mark;  // -1: none
        int64_t First; // of the range asked for; -1: the whole file, from nothing
    } rows[] = {
        {"the record", RangesText({"\"v1\"", 10, {{0, 4}, {6, 8}}}), 2, 4},
        {"from the file's start", RangesText({"\"v1\"", 10, {{6, 8}}}), -1, 0},
        {"cut", RangesText({"\"v1\"", 10, {{0, 4}, {6, 8}}}).substr(0, 40), 3, 3},
        {"past the total", RangesText({"\"v1\"", 12, {{0, 4}, {6, 12}}}), 2, 2},
        {"another file's", RangesText({"\"v0\"", 10, {{0, 4}, {6, 8}}}), 4, 4},
        {"past the .part", RangesText({"\"v1\"", 10, {{0, 4}, {6, 9}}}), 0, -1},
        {"none, with a mark", "", 4, 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        std::filesystem::remove(Target());
        MakePart(holey, "\"v1\"", 10);
        if (row.Mark >= 0) {
            const std::string mark = std::to_string(row.Mark);
            ASSERT_EQ(::setxattr(Part().c_str(), WholeStartAttribute, mark.data(), mark.size(), 0),
                      0);
        }
        if (!row.Record.empty()) platform::WriteFileBytes(record, row.Record);
        const std::string tag = "ETag: \"v1\"\r\n";
        const std::string rest = file.substr(static_cast<size_t>(std::max<int64_t>(row.First, 0)));
        TScriptedPeer peer({OneAnswer(
            row.First < 0
                ? "HTTP/1.1 200 OK\r\n" + tag + "Content-Length: 10\r\n\r\n" + file
                : Partial(std::to_string(row.First) + "-9/10",
                          tag + "Content-Length: " + std::to_string(rest.size()) + "\r\n", rest))});
        const platform::TEntryOutcome result =
            DownloadFile(*Client, peer.Url("/file.bin"), Target());
        EXPECT_TRUE(result.Ok()) << result.Reason;
        EXPECT_EQ(RequestHeaderLine(peer.Received(0), "Range"),
                  row.First < 0 ? "" : "bytes=" + std::to_string(row.First) + "-");
        EXPECT_EQ(ReadFileBytes(Target()), file);
        ExpectFolder({"file.bin"});
    }
}

// A server that does not honour If-Range, and whose file changes between two runs, answers the
// resume with a range of its new file. That is noticed by the range's entity tag, by the file's
// length, or, where the .part keeps no validator, by the .part's last 64 KiB asked for again and
// compared; the file then starts over. A file that stayed the same resumes.
TEST_F(FileDownload, ServerThatIgnoresIfRangeAfterTheFileChanged) {
    const int64_t cut = 100000;
    const std::string before = RandomBytes(200000, 1);
    const struct {
        std::string Name;
        std::string TagBefore, TagAfter; // "" for none
        std::string After;
        bool Changed;
    } cases[] = {
        {"another entity tag", "\"v1\"", "\"v2\"", RandomBytes(200000, 2), true},
        {"the same entity tag, another length", "\"v1\"", "\"v1\"", before + "more", true},
        {"no validator, other bytes", "", "", RandomBytes(200000, 3), true},
        {"no validator, another length", "", "", before + "more", true},
        {"no validator, the same file", "", "", before, false},
    };
    const auto tagLine = [](const std::string& tag) {
        return tag.empty() ? std::string() : "ETag: " + tag + "\r\n";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(Target());
        std::filesystem::remove(Part());
        const int64_t first = c.TagBefore.empty() ? cut - 65536 : cut;
        const std::string range = c.After.substr(static_cast<size_t>(first));
        const std::string size = std::to_string(c.After.size());
        TScriptedPeer peer({
            // Cut after its first 100000 bytes.
            OneAnswer("HTTP/1.1 200 OK\r\n" + tagLine(c.TagBefore) +
                      "Content-Length: 200000\r\n\r\n" + before.substr(0, cut)),
            {ExpectRequest,
             Send("HTTP/1.1 206 Partial Content\r\n" + tagLine(c.TagAfter) +
                      "Content-Range: bytes " + std::to_string(first) + "-" +
                      std::to_string(c.After.size() - 1) + "/" + size +
                      "\r\nContent-Length: " + std::to_string(range.size()) + "\r\n\r\n" + range,
                  {7000}),
             Close},
            OneAnswer("HTTP/1.1 200 OK\r\n" + tagLine(c.TagAfter) + "Content-Length: " + size +
                      "\r\n\r\n" + c.After),
        });
        EXPECT_FALSE(DownloadFile(*Client, peer.Url("/file.bin"), Target()).Ok());
        ASSERT_EQ(std::filesystem::file_size(Part()), static_cast<uintmax_t>(cut));

        const platform::TEntryOutcome result =
            DownloadFile(*Client, peer.Url("/file.bin"), Target());
        EXPECT_TRUE(result.Ok()) << result.Reason;
        EXPECT_EQ(result.ResumedAt, c.Changed ? 0 : cut);
        EXPECT_EQ(RequestHeaderLine(peer.Received(1), "Range"),
                  "bytes=" + std::to_string(first) + "-");
        EXPECT_EQ(RequestHeaderLine(peer.Received(1), "If-Range"), c.TagBefore);
        EXPECT_EQ(peer.Accepted(), c.Changed ? 3u : 2u);
        EXPECT_TRUE(ReadFileBytes(Target()) == c.After);
        ExpectFolder({"file.bin"});
    }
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

// Every byte as "%XX", as a server may write a name in an extended Content-Disposition.
std::string PercentEncoded(const std::string& name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        encoded += {'%', digits[byte >> 4], digits[byte & 15]};
    }
    return encoded;
}

// No download takes a name that would reach a terminal or a list as a command, pass for another
// entry's partial file, or be one of the program's own files (also where its folder is written
// another way): the address's name is refused before anything is asked, the server's before
// its body is read. Nothing is written.
TEST_F(FileDownload, NamesNoDownloadMayTakeAreRefused) {
    TDownloadOptions options;
    options.ProgramFiles = {PathIn("Temp1.txt")};
    std::filesystem::create_directory_symlink(Dir, PathIn("same"));
    const std::string control = "The file name holds a control character";
    const struct {
        std::string Name, Reason;
    } cases[] = {
        {"a\nb.bin", control},
        {"a\tb.bin", control},
        {"\x1b[2Jx.bin", control},
        {"a\x7f.bin", control},
        {"good.iso.part", "The file name ends in .part"},
        {"good.iso.part.ranges", "The file name ends in .part.ranges"},
        {"Temp1.txt", "Reserved for the program's own use: " + PathIn("same/Temp1.txt")},
    };
    std::vector<TConn> script{OneAnswer("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc")};
    for (const auto& c : cases) {
        script.push_back(OneAnswer("HTTP/1.1 200 OK\r\nContent-Disposition: attachment; "
                                   "filename*=UTF-8''" +
                                   PercentEncoded(c.Name) + "\r\nContent-Length: 3\r\n\r\nabc"));
    }
    TScriptedPeer peer(script);
    // In another folder, the name is the user's.
    std::filesystem::create_directory(PathIn("other"));
    const platform::TEntryOutcome elsewhere =
        DownloadFile(*Client, peer.Url("/Temp1.txt"), PathIn("other/Temp1.txt"), options);
    EXPECT_TRUE(elsewhere.Ok()) << elsewhere.Reason;
    std::filesystem::remove_all(PathIn("other"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reason + " for " + PercentEncoded(c.Name));
        try {
            DownloadFile(*Client, peer.Url("/x.bin"), PathIn("same/" + c.Name), options);
            ADD_FAILURE() << "asked for";
        } catch (const platform::Exception& error) {
            EXPECT_EQ(error.message(), c.Reason);
            EXPECT_EQ(FailureOf(error).Kind, platform::TFailureKind::LocalFile);
        }
    }
    EXPECT_EQ(peer.Accepted(), 1u);
    options.ServerNames = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reason + " from the server for " + PercentEncoded(c.Name));
        const platform::TEntryOutcome result =
            DownloadFile(*Client, peer.Url("/x.bin"), PathIn("same/file.bin"), options);
        EXPECT_FALSE(result.Ok());
        EXPECT_EQ(result.Reason, c.Reason);
        // The server's answer was a success; the name is what failed.
        EXPECT_EQ(result.Kind, platform::TFailureKind::LocalFile);
        EXPECT_EQ(result.StatusCode, 200);
    }
    ExpectFolder({"same"});
}

// A file that came under the name while the download ran (another entry's, to which the server
// gave the same name) stays, and the download takes the first free name beside it. A file that
// was there when the download began is the one it means to replace.
TEST_F(FileDownload, AFileThatCameMeanwhileIsNotReplaced) {
    using TFiles = std::map<std::string, std::string>;
    const struct {
        std::string Name;
        std::string ServerName; // "" for none: the name is the address's, file.bin
        TFiles Before, Meanwhile;
        std::string Saved; // the name the download took
        TFiles After;
    } cases[] = {
        {"server's name",
         "b.bin",
         {},
         {{"b.bin", "other"}},
         "b (1).bin",
         {{"b.bin", "other"}, {"b (1).bin", "new"}}},
        {"address's name",
         "",
         {},
         {{"file.bin", "other"}},
         "file (1).bin",
         {{"file.bin", "other"}, {"file (1).bin", "new"}}},
        {"the next free number",
         "b.bin",
         {{"b (1).bin", "old"}},
         {{"b.bin", "other"}},
         "b (2).bin",
         {{"b (1).bin", "old"}, {"b.bin", "other"}, {"b (2).bin", "new"}}},
        {"no extension",
         "README",
         {},
         {{"README", "other"}},
         "README (1)",
         {{"README", "other"}, {"README (1)", "new"}}},
        {"a dot at the start only",
         ".hidden",
         {},
         {{".hidden", "other"}},
         ".hidden (1)",
         {{".hidden", "other"}, {".hidden (1)", "new"}}},
        {"there before: replaced", "b.bin", {{"b.bin", "old"}}, {}, "b.bin", {{"b.bin", "new"}}},
        {"address's, there before",
         "",
         {{"file.bin", "old"}},
         {},
         "file.bin",
         {{"file.bin", "new"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const auto& entry : std::filesystem::directory_iterator(Dir))
            std::filesystem::remove(entry.path());
        for (const auto& [name, bytes] : c.Before) platform::WriteFileBytes(PathIn(name), bytes);
        const std::string named =
            c.ServerName.empty()
                ? ""
                : "Content-Disposition: attachment; filename=" + c.ServerName + "\r\n";
        TScriptedPeer peer(
            {OneAnswer("HTTP/1.1 200 OK\r\n" + named + "Content-Length: 3\r\n\r\nnew")});
        bool came = false;
        Client->OnPacketRecvd = [&](platform::TComponent*) {
            if (std::exchange(came, true)) return;
            for (const auto& [name, bytes] : c.Meanwhile)
                platform::WriteFileBytes(PathIn(name), bytes);
        };
        TDownloadOptions options;
        options.ServerNames = !c.ServerName.empty();
        const platform::TEntryOutcome result =
            DownloadFile(*Client, peer.Url("/get"), Target(), options);
        Client->OnPacketRecvd = nullptr;
        EXPECT_TRUE(result.Ok()) << result.Reason;
        EXPECT_EQ(result.TargetPath, PathIn(c.Saved));
        TFiles after;
        for (const auto& entry : std::filesystem::directory_iterator(Dir))
            after[entry.path().filename().string()] = ReadFileBytes(entry.path());
        EXPECT_EQ(after, c.After);
    }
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
            EXPECT_EQ(FailureOf(error).Kind, platform::TFailureKind::LocalFile);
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
    // The answers carry no validator, so the resume asks for the .part's bytes again.
    TScriptedPeer peer({OneAnswer(body + "0123456789"), OneAnswer(body + "0123"),
                        OneAnswer("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\n"
                                  "Content-Length: 10\r\n\r\n0123456789")});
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
