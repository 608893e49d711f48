// The download sink fed as a stream of a multiplexed connection feeds it: the header, then the
// body handed over in pieces, then the end, with no client in between. Every byte arrives alone,
// so no rule may depend on how the body is cut.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "http/download_sink.h"
#include "platform/classes.h"
#include "tests/support/files.h"
#include "tests/support/kind_names.h"

using namespace qbtest;

namespace {

const std::string Sha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TResponseHeaderParser Parsed(const std::string& head) {
    TResponseHeaderParser answer;
    std::string::size_type start = 0;
    for (auto end = head.find("\r\n"); end != std::string::npos; end = head.find("\r\n", start)) {
        answer.TakeLine(head.substr(start, end + 2 - start));
        start = end + 2;
    }
    answer.TakeLine("\r\n");
    return answer;
}

std::string Attribute(const std::string& path, const char* name) {
    char value[256];
    const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    return size > 0 ? std::string(value, static_cast<size_t>(size)) : std::string();
}

// One exchange: the Range its request must carry, the answer, and its body.
struct TExchange {
    std::string Range;
    std::string Head;
    std::string Body;
};

struct TCase {
    std::string Name;
    std::string Part; // the .part before the download, "" for none; kept without validator
    std::string File; // the file already under the name, "" for none
    TDownloadOptions Options;
    std::vector<TExchange> Exchanges;
    platform::TEntryState State;
    std::string Reason;
    std::string After; // the file under the name afterwards ("" for none)
    int64_t ResumedAt = 0;
    platform::TFailureKind Kind = platform::TFailureKind::None;
};

class DownloadSink : public ::testing::Test {
protected:
    void SetUp() override { Dir = MakeTempDir("qb_sink_"); }
    void TearDown() override { std::filesystem::remove_all(Dir); }
    std::string Target() const { return (Dir / "file.bin").string(); }

    // Feeds the sink as a stream would, and checks what each request had to carry.
    platform::TEntryOutcome Run(const TCase& c) {
        TDownloadSink sink(LookAtTarget("http://127.0.0.1/file.bin", Target(), {}), c.Options);
        for (size_t i = 0; i < c.Exchanges.size(); ++i) {
            const TExchange& exchange = c.Exchanges[i];
            EXPECT_EQ(sink.Prepare().Range, exchange.Range) << i;
            const TResponseHeaderParser answer = Parsed(exchange.Head);
            const TBodyRoute route = sink.Header(answer);
            int64_t delivered = 0;
            bool stopped = false;
            if (route.Where == TBodyRoute::TWhere::Into) {
                for (const char byte : exchange.Body) {
                    if (!sink.Bytes(&byte, 1)) {
                        stopped = true;
                        break;
                    }
                    ++delivered;
                }
            }
            platform::TEntryOutcome outcome;
            outcome.StatusCode = answer.ReplyNumber;
            const bool success = answer.ReplyNumber >= 200 && answer.ReplyNumber <= 298;
            outcome.State =
                success && !stopped ? platform::TEntryState::Done : platform::TEntryState::Failed;
            outcome.Reason = "HTTP " + std::to_string(answer.ReplyNumber);
            outcome.Bytes = delivered;
            const TSinkStep step = sink.End({outcome, answer, delivered});
            EXPECT_EQ(step.AskAgain, i + 1 < c.Exchanges.size()) << i;
            if (!step.AskAgain) return step.Outcome;
        }
        return {};
    }

    std::filesystem::path Dir;
};

TEST_F(DownloadSink, BodiesHandedOverByteByByte) {
    const std::string part = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\n";
    const std::string whole = "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 10\r\n";
    TDownloadOptions listed;
    listed.Checksums =
        std::make_shared<const TChecksumList>(TChecksumList::Parse(Sha256Abc + "  file.bin\n"));
    TDownloadOptions newer;
    newer.OnlyIfNewer = true;
    const std::vector<TCase> cases = {
        {"fresh",
         "",
         "",
         {},
         {{"", whole, "whole file"}},
         platform::TEntryState::Done,
         "",
         "whole file"},
        {"resumed after its end compared",
         "whole",
         "",
         {},
         {{"bytes=0-", part, "whole file"}},
         platform::TEntryState::Done,
         "",
         "whole file",
         5},
        // The first byte that differs ends that body; the file starts over from zero.
        {"its end differs",
         "whole",
         "",
         {},
         {{"bytes=0-", part, "WHOLE file"}, {"", whole, "whole file"}},
         platform::TEntryState::Done,
         "",
         "whole file"},
        {"not modified",
         "",
         "old",
         newer,
         {{"", "HTTP/1.1 304 Not Modified\r\n", ""}},
         platform::TEntryState::Unchanged,
         "",
         "old"},
        {"checked",
         "",
         "",
         listed,
         {{"", "HTTP/1.1 200 OK\r\n", "abc"}},
         platform::TEntryState::Done,
         "",
         "abc"},
        {"no match, twice",
         "",
         "",
         listed,
         {{"", "HTTP/1.1 200 OK\r\n", "abd"}, {"", "HTTP/1.1 200 OK\r\n", "abd"}},
         platform::TEntryState::Failed,
         "Checksum mismatch (sha256)",
         "",
         0,
         platform::TFailureKind::Mismatch},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const auto& entry : std::filesystem::directory_iterator(Dir))
            std::filesystem::remove(entry.path());
        if (!c.Part.empty()) platform::WriteFileBytes(Target() + ".part", c.Part);
        if (!c.File.empty()) platform::WriteFileBytes(Target(), c.File);
        const platform::TEntryOutcome result = Run(c);
        EXPECT_EQ(result.State, c.State);
        EXPECT_EQ(result.Reason, c.Reason);
        EXPECT_EQ(result.Kind, c.Kind);
        EXPECT_EQ(result.ResumedAt, c.ResumedAt);
        EXPECT_FALSE(std::filesystem::exists(Target() + ".part"));
        EXPECT_EQ(std::filesystem::exists(Target()), !c.After.empty());
        if (c.After.empty()) continue;
        EXPECT_EQ(ReadFileBytes(Target()), c.After);
        if (result.Ok()) {
            EXPECT_EQ(result.Bytes, static_cast<int64_t>(c.After.size()));
            EXPECT_EQ(result.TargetPath, Target());
        }
    }
    // The validator of the answer the file came from stays with it.
    std::filesystem::remove(Target());
    Run({"fresh", "", "", {}, {{"", whole, "whole file"}}, platform::TEntryState::Done, "", ""});
    EXPECT_EQ(Attribute(Target(), ValidatorAttribute), "\"v1\"");
}

} // namespace
