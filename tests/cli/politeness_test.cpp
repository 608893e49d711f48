// A run that keeps its distance from a server: the gaps a real nginx sees between the requests
// of --wait, the line that tells of a server slowed down after it kept answering that it is busy,
// and a signal that ends a run at once while its next request waits for its gap.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/cli/batch_fixture.h"
#include "tests/support/files.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/program.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/wait.h"

namespace {

using qbtest::BatchTest;
using qbtest::RunProgram;
using qbtest::TNginxFixture;

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// nginx writes into each file the time it took the request in (its $msec, in seconds to the
// millisecond, cut rather than rounded). Two slots could send the three requests at once; the
// wait spaces them a second apart, from start to start.
TEST_F(BatchTest, WaitSpacesTheRequestsAServerSees) {
    TNginxFixture nginx(R"(location /t/ { return 200 "$msec"; })");
    const double launched = WallSeconds();
    const auto result = RunProgram(Batch({"--wait", "1", nginx.Url("/t/[1-3]")}), Work);
    ASSERT_EQ(result.Status, 0) << result.Err;
    std::vector<double> arrived;
    for (const std::string name : {"1", "2", "3"})
        arrived.push_back(std::stod(qbtest::ReadFileBytes(Dest / name)) + 0.001);
    for (size_t request = 1; request < arrived.size(); ++request) {
        SCOPED_TRACE(request);
        // Each request reaches the server a moment after it started, the first one after its
        // connection is made as well: measured from the program's launch, the starts add up to
        // a wait each, and no gap is even near none.
        EXPECT_GE(arrived[request] - launched, static_cast<double>(request));
        EXPECT_GE(arrived[request] - arrived[request - 1], 0.5);
    }
}

// Three 429 answers in a row, one entry's tries, slow the server down: a line says so among
// the entries' lines, and the next entry for that server waits its gap.
TEST_F(BatchTest, BusyAnswersInARowSlowTheServerDownWithALine) {
    using qbtest::Send;
    const qbtest::TConn busy{
        qbtest::ExpectRequest,
        Send("HTTP/1.0 429 Too Many Requests\r\nRetry-After: 0\r\nContent-Length: 0\r\n\r\n"),
        qbtest::Close};
    qbtest::TScriptedPeer peer(
        {busy,
         busy,
         busy,
         {qbtest::ExpectRequest, Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"),
          qbtest::Close}});
    const std::string server = "127.0.0.1:" + std::to_string(peer.Port());

    const auto result = RunProgram(
        Batch({"-j", "1", "--retries", "2", peer.Url("/a.bin"), peer.Url("/b.bin")}), Work);

    EXPECT_EQ(result.Status, 1) << result.Err;
    EXPECT_EQ(result.Out, "Slowing down requests to " + server +
                              ": 3 answers in a row were 429 or 503; one every 1 s from now "
                              "on\nfailed " +
                              peer.Url("/a.bin") + ": HTTP 429 Too Many Requests (3 tries)\n" +
                              OkLine(peer.Url("/b.bin"), "b.bin", 5) + "\n");
    EXPECT_EQ(peer.Accepted(), 4u);
}

// A signal while the next request waits for its server's gap ends the run at once: the wait is
// an hour, and the program is over with the signal's status, the waiting entry never asked for.
TEST_F(BatchTest, ASignalEndsTheWaitForAServersGap) {
    TNginxFixture nginx;
    nginx.WriteFile("a.bin", "a");
    nginx.WriteFile("b.bin", "b");
    qbtest::TProgram program(Batch({"--wait", "3600", nginx.Url("/a.bin"), nginx.Url("/b.bin")}),
                             Work);
    ASSERT_TRUE(qbtest::WaitUntil([&] { return !program.OutSoFar().empty(); }));
    program.Signal(SIGINT);
    const auto result = program.Wait();

    EXPECT_EQ(result.Status, 130) << result.Err;
    EXPECT_EQ(result.Out, OkLine(nginx.Url("/a.bin"), "a.bin", 1) + "\n");
    EXPECT_EQ(DestFiles(), std::vector<std::string>{"a.bin"});
}

} // namespace
