// One large file over several connections from a real nginx that holds each connection back:
// it arrives whole over the connections asked for, a run killed halfway leaves every range for
// the next one to go on with, and a file that changes on the server while its ranges come is
// fetched again from its start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/batch_fixture.h"
#include "tests/support/holding_relay.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;
using qbtest::BatchTest;
using qbtest::RunProgram;
using qbtest::TNginxFixture;
using qbtest::TProgram;
using qbtest::TServedRequest;

namespace {

constexpr size_t Mib = 1024 * 1024;

// The bytes the .part's record names as arrived; -1 while there is no record.
int64_t RecordedBytes(const fs::path& record) {
    std::error_code error;
    if (!fs::exists(record, error)) return -1;
    std::istringstream text(qbtest::ReadFileBytes(record));
    int64_t bytes = 0;
    for (std::string kind; text >> kind;) {
        if (kind != "done") continue;
        int64_t first = 0;
        int64_t end = 0;
        text >> first >> end;
        bytes += end - first;
    }
    return bytes;
}

std::set<uint64_t> ConnectionsOf(const std::vector<TServedRequest>& served) {
    std::set<uint64_t> connections;
    for (const TServedRequest& request : served) connections.insert(request.Connection);
    return connections;
}

class SplitBatchTest : public BatchTest {
protected:
    // The same file with the same time, and so the same entity tag, on any nginx.
    static std::string ServeAsBefore(TNginxFixture& nginx, size_t size) {
        const std::string sha = nginx.WriteRandomFile("slow/big.bin", size, 4);
        SetTime(nginx.Root() / "slow/big.bin", 1500000000);
        return sha;
    }
    static void SetTime(const fs::path& file, time_t seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }

    // The options of a run with up to `connections` per file, the server allowing as many.
    std::vector<std::string> Split(const std::string& url, int connections) const {
        return Batch({"-x", std::to_string(connections), "--per-host", std::to_string(connections),
                      "--min-split-size", "1M", url});
    }
};

// Four connections each carry a quarter: the first asks for the file, the three others for the
// ranges from each quarter on, and the file arrives as the server has it. (nginx logs each
// request as it ends.)
TEST_F(SplitBatchTest, AFileArrivesWholeOverFourConnections) {
    TNginxFixture nginx("location /slow/ { limit_rate 4m; }");
    const size_t size = 32 * Mib;
    const std::string sha = nginx.WriteRandomFile("slow/big.bin", size, 3);
    const std::string url = nginx.Url("/slow/big.bin");

    const auto result = RunProgram(Split(url, 4), Work);

    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Out, OkLine(url, "big.bin", size) + "\n");
    EXPECT_EQ(DestFiles(), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(qbtest::Sha256File(Dest / "big.bin"), sha);
    const std::vector<TServedRequest> served = nginx.RangeLog();
    std::set<std::string> ranges;
    int whole = 0;
    for (const TServedRequest& request : served) {
        if (request.Range.empty()) {
            ++whole;
            continue;
        }
        EXPECT_EQ(request.Status, 206) << request.Range;
        ranges.insert(request.Range);
    }
    EXPECT_EQ(whole, 1);
    for (const size_t quarter : {1, 2, 3})
        EXPECT_EQ(ranges.count("bytes=" + std::to_string(quarter * size / 4) + "-"), 1u) << quarter;
    EXPECT_EQ(ConnectionsOf(served).size(), 4u);
}

// kill -9 halfway: the .part keeps what each connection wrote and its record says where; the
// next run asks only for what is missing, every request a range, and the file is whole. It
// runs against a second nginx with the same file, whose log holds its requests alone.
TEST_F(SplitBatchTest, AKilledRunGoesOnWithEveryRange) {
    const size_t size = 16 * Mib;
    const fs::path record = Dest / "big.bin.part.ranges";
    std::string sha;
    {
        TNginxFixture nginx("location /slow/ { limit_rate 2m; }");
        sha = ServeAsBefore(nginx, size);
        TProgram program(Split(nginx.Url("/slow/big.bin"), 4), Work);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit &&
               RecordedBytes(record) < static_cast<int64_t>(size / 2))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(RecordedBytes(record), static_cast<int64_t>(size / 2));
        program.Signal(SIGKILL);
        EXPECT_EQ(program.Wait(60000).Status, 128 + SIGKILL);
    }
    const int64_t kept = RecordedBytes(record);
    ASSERT_LT(kept, static_cast<int64_t>(size));
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"big.bin.part", "big.bin.part.ranges"}));

    TNginxFixture nginx("location /slow/ { limit_rate 2m; }");
    ServeAsBefore(nginx, size);
    const auto result = RunProgram(Split(nginx.Url("/slow/big.bin"), 4), Work);

    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(DestFiles(), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(qbtest::Sha256File(Dest / "big.bin"), sha);
    int64_t sent = 0;
    for (const TServedRequest& request : nginx.RangeLog()) {
        EXPECT_EQ(request.Status, 206) << request.Range;
        EXPECT_NE(request.Range, "");
        EXPECT_NE(request.Range, "bytes=0-");
        sent += request.BodyBytes;
    }
    // What a connection read past its range's end may have been sent twice; never the file.
    EXPECT_LT(sent, static_cast<int64_t>(size));
}

// The file is replaced on the server after the first answer and before a further connection
// asks for its range: that range comes from another file, and the file is fetched again from
// its start, over one connection, as the server has it now.
TEST_F(SplitBatchTest, AFileChangedBetweenItsRangesStartsOver) {
    TNginxFixture nginx("location /slow/ { limit_rate 2m; }");
    const size_t size = 4 * Mib;
    nginx.WriteRandomFile("slow/big.bin", size, 5);
    qbtest::THoldingRelay relay(nginx.Port());
    const std::string url = relay.Url("/slow/big.bin");
    TProgram program(Split(url, 2), Work);
    ASSERT_TRUE(relay.WaitHeld(1));
    // Another file under the name, with another time, so nginx tells another entity tag.
    const std::string sha = nginx.WriteRandomFile("slow/big.bin", size, 6);
    SetTime(nginx.Root() / "slow/big.bin", 1000000000);
    relay.Release();

    const auto result = program.Wait();

    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(DestFiles(), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(qbtest::Sha256File(Dest / "big.bin"), sha);
    // The range of the other file came whole, and the whole file once more after it.
    const std::vector<TServedRequest> served = nginx.RangeLog();
    const auto whole = [&](bool ranged) {
        return std::count_if(served.begin(), served.end(), [&](const TServedRequest& request) {
            return request.Range.empty() != ranged && request.Status == 200;
        });
    };
    EXPECT_EQ(whole(true), 1);
    EXPECT_GE(whole(false), 1);
    EXPECT_EQ(std::count_if(served.begin(), served.end(),
                            [&](const TServedRequest& request) {
                                return request.Range.empty() &&
                                       request.BodyBytes == static_cast<int64_t>(size);
                            }),
              1);
}

} // namespace
