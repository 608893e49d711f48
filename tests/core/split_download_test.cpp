// One file over two connections, against a scripted peer that breaks on the second connection
// what such a download relies on: the file goes on over the connection that works and arrives
// whole, the server is told as refusing where it refused, a range cut short is asked again, a
// range of another file starts the file over on one connection, a record that cannot be used
// leaves only the .part's whole start, and the abort stops every connection and keeps the
// .part with its record. The peer holds the first answer back until the second connection has
// ended, so that what each connection sees follows from what the others did.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/client_transfer.h"
#include "http/part_file.h"
#include "http/part_ranges.h"
#include "platform/classes.h"
#include "platform/messages.h"
#include "tests/support/files.h"
#include "tests/support/range_peer.h"
#include "tests/support/window_thread.h"

namespace {

namespace fs = std::filesystem;
using namespace qbtest;

constexpr size_t Kib = 1024;
constexpr size_t Size = 512 * Kib;
const std::string Half = "bytes=" + std::to_string(Size / 2) + "-";

// Grants every further connection asked for, as the slot does, by the slot's thread's queue;
// and keeps what it is told.
class THost : public core::TConnectionHost {
public:
    void Want(int count) override {
        const bool more = count > FWanted;
        FWanted = count;
        if (more && FGranted) platform::PostThreadTask(platform::GetCurrentThreadId(), FGranted);
    }
    int Granted() const override { return FWanted; }
    void OnGranted(std::function<void()> granted) override { FGranted = std::move(granted); }
    void Using(int count) override { MostUsed = std::max(MostUsed, count); }
    void Refused(const std::string& why) override { Refusals.push_back(why); }

    int MostUsed = 0;
    std::vector<std::string> Refusals;

private:
    int FWanted = 0;
    std::function<void()> FGranted;
};

class SplitDownload : public testing::Test {
protected:
    void SetUp() override {
        Dir = MakeTempDir("qb_split_");
        core::TConnectionSettings settings;
        settings.TimeOutSeconds = 20;
        settings.ConnectionsPerFile = 2;
        settings.MinSplitSize = 64 * Kib;
        Settings->Set(settings);
        Transfer = Window.Run([this] {
            return new core::TClientTransfer((Dir / "Temp1.htm").string(),
                                             (Dir / "Temp1.txt").string(), Settings);
        });
    }
    void TearDown() override {
        Window.Run([this] { delete Transfer; });
        std::error_code ignored;
        fs::remove_all(Dir, ignored);
    }

    core::TEntryOutcome Run(const TRangePeer& peer) {
        Transfer->OfferConnections(&Host);
        const core::TEntryOutcome outcome =
            Transfer->Run(peer.Url(), Target(),
                          [](int64_t expected, int64_t received) { return expected >= received; });
        Transfer->OfferConnections(nullptr);
        return outcome;
    }
    std::string Target() const { return (Dir / "file.bin").string(); }
    std::string Part() const { return Target() + ".part"; }
    std::string Record() const { return Target() + ".part.ranges"; }

    // The file arrived whole, and nothing of its parts is left beside it.
    void ExpectWhole(const core::TEntryOutcome& outcome, const std::string& content) {
        EXPECT_TRUE(outcome.Ok()) << outcome.Reason;
        EXPECT_EQ(ReadFileBytes(Target()), content);
        EXPECT_FALSE(fs::exists(Part()));
        EXPECT_FALSE(fs::exists(Record()));
    }

    // A .part of `bytes`, started from the peer's file, marked whole up to `whole`.
    void MakePart(const std::string& bytes, int64_t whole) {
        platform::WriteFileBytes(Part(), bytes);
        const std::string tag = "\"v1\"";
        const std::string length = std::to_string(Size);
        const std::string mark = std::to_string(whole);
        ASSERT_EQ(::setxattr(Part().c_str(), ValidatorAttribute, tag.data(), tag.size(), 0), 0);
        ASSERT_EQ(::setxattr(Part().c_str(), LengthAttribute, length.data(), length.size(), 0), 0);
        ASSERT_EQ(::setxattr(Part().c_str(), WholeStartAttribute, mark.data(), mark.size(), 0), 0);
    }

    fs::path Dir;
    const std::string Content = RandomBytes(Size, 7);
    std::shared_ptr<core::TSharedConnectionSettings> Settings =
        std::make_shared<core::TSharedConnectionSettings>();
    TWindowThread Window;
    core::TClientTransfer* Transfer = nullptr;
    THost Host;
};

// Whatever the server does on the second connection instead of its range, the file comes whole
// over the first, which reads on into the half it was meant to leave; the server is told as
// refusing once.
TEST_F(SplitDownload, ASecondConnectionWithoutItsRangeLeavesTheFileToTheFirst) {
    using A = TRangeAnswer;
    const struct {
        const char* Name;
        TRangeConn Second;
        std::string Refusal;
    } rows[] = {
        {"the whole file for a range", {A::Whole}, "it sent the whole file for a range"},
        {"busy", {A::Status, 503}, "HTTP 503 Busy"},
        {"too many", {A::Status, 429}, "HTTP 429 Busy"},
        {"no such range", {A::Status, 416}, "HTTP 416 Busy"},
        {"dropped before an answer", {A::Drop}, "Empty reply from server"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Host = THost();
        TRangePeer peer(Content, {{A::Serve, 0, 0, 64 * Kib, 1}, row.Second});
        ExpectWhole(Run(peer), Content);
        // Whether the first connection's answer runs to the end or stops where the second's
        // half began, and so asks for the rest again on a connection of its own, is up to
        // the timing of the two.
        EXPECT_GE(peer.Accepted(), 2u);
        EXPECT_LE(peer.Accepted(), 3u);
        EXPECT_EQ(peer.RangeAsked(0), "");
        EXPECT_EQ(peer.RangeAsked(1), Half);
        EXPECT_EQ(Host.Refusals, std::vector<std::string>{row.Refusal});
        EXPECT_EQ(Host.MostUsed, 2);
        fs::remove(Target());
    }
}

// A range cut short after some of it came is asked again from where it stopped, and the server
// is no refuser for it.
TEST_F(SplitDownload, ACutRangeIsAskedAgain) {
    using A = TRangeAnswer;
    TRangePeer peer(Content, {{A::Serve, 0, 0, 64 * Kib, 2}, {A::Cut, 0, 10000}});
    ExpectWhole(Run(peer), Content);
    EXPECT_EQ(peer.RangeAsked(1), Half);
    EXPECT_EQ(peer.RangeAsked(2), "bytes=" + std::to_string(Size / 2 + 10000) + "-");
    EXPECT_TRUE(Host.Refusals.empty());
}

// A range of another file (another entity tag) stops both connections; the file starts over
// from nothing, once, on one connection, and arrives as the server has it now.
TEST_F(SplitDownload, ARangeOfAnotherFileStartsOverOnOneConnection) {
    TRangePeer peer(Content, {{TRangeAnswer::Serve, 0, 0, 64 * Kib, 1}});
    const std::string now = RandomBytes(Size, 8);
    peer.ChangeFrom(1, now);
    ExpectWhole(Run(peer), now);
    EXPECT_EQ(peer.Accepted(), 3u);
    EXPECT_EQ(peer.RangeAsked(1), Half);
    EXPECT_EQ(peer.RangeAsked(2), "");
}

// A record goes on with each range it leaves out, and the ranges it names are not asked for
// again; one that is cut, hostile or past the file's length counts for nothing: the .part is
// cut to the start its mark says is whole, and nothing beyond the file is ever written.
TEST_F(SplitDownload, ARecordResumesItsRangesAndABadOneOnlyTheWholeStart) {
    using A = TRangeAnswer;
    const std::string junk(Size, 'x');
    const std::string part = Content.substr(0, 100 * Kib) + junk.substr(0, 200 * Kib) +
                             Content.substr(300 * Kib, 100 * Kib);
    {
        SCOPED_TRACE("a record");
        MakePart(part, 100 * Kib);
        ASSERT_TRUE(WriteRanges(
            Record(),
            {"\"v1\"", static_cast<int64_t>(Size), {{0, 100 * Kib}, {300 * Kib, 400 * Kib}}}));
        // The second connection takes the last gap, then half of the first one's.
        TRangePeer peer(Content, {{A::Serve, 0, 0, 0, 2}});
        const core::TEntryOutcome outcome = Run(peer);
        ExpectWhole(outcome, Content);
        EXPECT_EQ(outcome.ResumedAt, static_cast<int64_t>(200 * Kib));
        EXPECT_EQ(peer.RangeAsked(0), "bytes=" + std::to_string(100 * Kib) + "-");
        EXPECT_EQ(peer.RangeAsked(1), "bytes=" + std::to_string(400 * Kib) + "-");
        EXPECT_EQ(peer.RangeAsked(2), "bytes=" + std::to_string(200 * Kib) + "-");
        EXPECT_EQ(peer.Accepted(), 3u);
        fs::remove(Target());
    }
    const std::string good = RangesText(
        {"\"v1\"", static_cast<int64_t>(Size), {{0, 100 * Kib}, {300 * Kib, 400 * Kib}}});
    const struct {
        const char* Name;
        std::string Record;
    } rows[] = {
        {"cut", good.substr(0, good.size() - 5)},
        {"hostile", "quillbatch-ranges 1\nvalidator \"v1\"\ntotal 524288\ndone 0 524288\n"
                    "done 600000 700000\nend\n"},
        {"past the total",
         RangesText(
             {"\"v1\"", 2 * static_cast<int64_t>(Size), {{0, 100 * Kib}, {300 * Kib, 2 * Size}}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        MakePart(part, 100 * Kib);
        platform::WriteFileBytes(Record(), row.Record);
        TRangePeer peer(Content, {});
        const core::TEntryOutcome outcome = Run(peer);
        ExpectWhole(outcome, Content);
        EXPECT_EQ(outcome.ResumedAt, static_cast<int64_t>(100 * Kib));
        EXPECT_EQ(peer.RangeAsked(0), "bytes=" + std::to_string(100 * Kib) + "-");
        fs::remove(Target());
    }
}

// The abort stops both connections at once, however long their server keeps them waiting; what
// arrived stays in the .part, and its record says where.
TEST_F(SplitDownload, TheAbortStopsEveryConnectionAndKeepsTheRecord) {
    using A = TRangeAnswer;
    TRangePeer peer(Content, {{A::Serve, 0, 0, 64 * Kib, 9}, {A::Serve, 0, 0, 32 * Kib, 9}});
    std::future<core::TEntryOutcome> outcome =
        std::async(std::launch::async, [&] { return Run(peer); });
    while (!fs::exists(Record()) || peer.Accepted() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Once both connections' first bytes are in the .part, they are in the record at the stop.
    const auto arrived = [&] {
        const std::string bytes = ReadFileBytes(Part());
        return bytes.size() >= Size / 2 + 32 * Kib &&
               bytes.substr(0, 64 * Kib) == Content.substr(0, 64 * Kib) &&
               bytes.substr(Size / 2, 32 * Kib) == Content.substr(Size / 2, 32 * Kib);
    };
    while (!arrived()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Transfer->Abort();
    EXPECT_EQ(outcome.get().Kind, core::TFailureKind::Aborted);
    EXPECT_FALSE(fs::exists(Target()));
    const std::optional<TPartRanges> record = ReadRanges(Record());
    ASSERT_TRUE(record);
    const std::vector<TByteRange> both{{0, 64 * Kib}, {Size / 2, Size / 2 + 32 * Kib}};
    EXPECT_EQ(record->Arrived, both);
}

} // namespace
