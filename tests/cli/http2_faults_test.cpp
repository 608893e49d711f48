// What a broken or unkind HTTP/2 server does to a run: a scripted peer commits each fault on
// one stream while the others are whole, and only the entry it hit fails, with its reason;
// nothing of one stream ever reaches another's file.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/batch_fixture.h"
#include "tests/support/h2_peer.h"
#include "tests/support/program.h"

using qbtest::H2PeerBody;
using qbtest::NetworkEnvironment;
using qbtest::RunProgram;
using qbtest::SortedLines;
using qbtest::TH2Peer;

namespace {

class Http2FaultsTest : public qbtest::CertifiedBatchTest {
protected:
    // Runs the program on the peer's addresses, one try each unless told.
    qbtest::TProgramResult Fetch(const TH2Peer& peer, const std::vector<std::string>& paths,
                                 std::vector<std::string> options = {}) {
        options.insert(options.end(), {"--ca-file", CaFile()});
        if (std::find(options.begin(), options.end(), "--retries") == options.end())
            options.insert(options.end(), {"--retries", "0"});
        for (const std::string& path : paths) options.push_back(peer.Url(path));
        return RunProgram(Batch(options), Work, NetworkEnvironment());
    }

    // The whole files /ok/N/NAME brings, each under NAME.
    void ExpectWhole(const std::vector<std::pair<size_t, std::string>>& files) const {
        for (const auto& [size, name] : files) {
            EXPECT_EQ(qbtest::ReadFileBytes(Dest / name), H2PeerBody(size, name)) << name;
        }
    }
};

// Each fault fails its own entry with what happened, and the entries beside it arrive whole.
TEST_F(Http2FaultsTest, AFaultyStreamFailsOnlyItsEntry) {
    struct TCase {
        std::string Path;
        std::string Reason;
    };
    const std::vector<TCase> cases = {
        {"/reset/300000/r.bin", "The server reset the stream (HTTP/2 INTERNAL_ERROR)"},
        {"/long/50000/l.bin", "More data than its Content-Length of 50000 bytes"},
        {"/header/h.bin", "Header block larger than 64 KiB"},
        {"/status/s.bin", "The server's answer breaks the rules of HTTP/2 (PROTOCOL_ERROR)"},
        {"/upper/u.bin", "The server's answer breaks the rules of HTTP/2 (PROTOCOL_ERROR)"},
    };
    for (const TCase& fault : cases) {
        SCOPED_TRACE(fault.Path);
        TH2Peer peer(Certificates->Server);
        const auto result =
            Fetch(peer, {"/ok/70000/a.bin", fault.Path, "/ok/1000/b.bin", "/ok/200000/c.bin"});
        EXPECT_EQ(result.Status, 1) << result.Err;
        const std::string name = fault.Path.substr(fault.Path.rfind('/') + 1);
        EXPECT_EQ(SortedLines(result.Out),
                  SortedLines(OkLine(peer.Url("/ok/70000/a.bin"), "a.bin", 70000) + "\n" +
                              OkLine(peer.Url("/ok/1000/b.bin"), "b.bin", 1000) + "\n" +
                              OkLine(peer.Url("/ok/200000/c.bin"), "c.bin", 200000) + "\n" +
                              "failed " + peer.Url(fault.Path) + ": " + fault.Reason + "\n"));
        ExpectWhole({{70000, "a.bin"}, {1000, "b.bin"}, {200000, "c.bin"}});
        EXPECT_FALSE(std::filesystem::exists(Dest / name));
        // What a cut body brought stays for the next run, and never more than the file holds.
        const int64_t part = PartSize(name);
        if (fault.Path.rfind("/reset/", 0) == 0) {
            EXPECT_GT(part, 0);
            EXPECT_EQ(qbtest::ReadFileBytes(Dest / (name + ".part")),
                      H2PeerBody(300000, name).substr(0, static_cast<size_t>(part)));
        }
        if (fault.Path.rfind("/long/", 0) == 0) {
            EXPECT_LE(part, 50000);
        }
        for (const char* other : {"a.bin", "b.bin", "c.bin"}) std::filesystem::remove(Dest / other);
        std::filesystem::remove(Dest / (name + ".part"));
    }
}

// A server that goes away after a few requests has never taken the ones above its last stream:
// they are asked again on a new connection without counting a try, so none is lost even when
// no retry is allowed.
TEST_F(Http2FaultsTest, GoawayAsksTheUntakenAgainOnANewConnection) {
    TH2Peer peer(Certificates->Server, {"--goaway-after", "3"});
    std::vector<std::string> paths;
    std::vector<std::pair<size_t, std::string>> files;
    std::string expected;
    for (int index = 0; index < 8; ++index) {
        const std::string name = "g" + std::to_string(index) + ".bin";
        const size_t size = 5000 + static_cast<size_t>(index) * 3000;
        paths.push_back("/ok/" + std::to_string(size) + "/" + name);
        files.push_back({size, name});
        expected += OkLine(peer.Url(paths.back()), name, size) + "\n";
    }
    const auto result = Fetch(peer, paths);
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(SortedLines(result.Out), SortedLines(expected));
    ExpectWhole(files);
    EXPECT_GT(peer.Connections(), 1u);
}

// Every byte in a send of its own, the frames of the streams interleaved: each file is whole.
TEST_F(Http2FaultsTest, InterleavedStreamsSplitAtEveryByteArriveWhole) {
    TH2Peer peer(Certificates->Server, {"--byte-by-byte"});
    const auto result =
        Fetch(peer, {"/ok/20000/a.bin", "/ok/1/b.bin", "/ok/0/c.bin", "/ok/33333/d.bin"});
    EXPECT_EQ(result.Status, 0) << result.Err;
    ExpectWhole({{20000, "a.bin"}, {1, "b.bin"}, {0, "c.bin"}, {33333, "d.bin"}});
    EXPECT_EQ(peer.Connections(), 1u);
}

// A stream that stays silent is ended by the time-out, and only what was still in flight with
// it; a server that chose HTTP/2 and then speaks something else fails every entry at once
// rather than being waited out.
TEST_F(Http2FaultsTest, SilenceTimesOutAndAServerThatDoesNotSpeakItFails) {
    {
        TH2Peer peer(Certificates->Server);
        const auto result = Fetch(peer, {"/ok/5000/a.bin", "/silent/s.bin"}, {"--timeout", "1"});
        EXPECT_EQ(result.Status, 1) << result.Err;
        EXPECT_EQ(SortedLines(result.Out),
                  SortedLines(OkLine(peer.Url("/ok/5000/a.bin"), "a.bin", 5000) + "\nfailed " +
                              peer.Url("/silent/s.bin") + ": Timed out: no data for 1 s\n"));
    }
    {
        TH2Peer peer(Certificates->Server, {"--http1"});
        const auto result = Fetch(peer, {"/ok/5000/h.bin"}, {"--retries", "2"});
        EXPECT_EQ(result.Status, 1) << result.Err;
        EXPECT_EQ(result.Out, "failed " + peer.Url("/ok/5000/h.bin") +
                                  ": The server chose HTTP/2 and does not speak it\n");
        EXPECT_EQ(DestFiles(), (std::vector<std::string>{"a.bin", "s.bin.part"}));
    }
}

// The slot's header file gets each answer's header as HTTP/1.1-style lines, while it waits.
TEST_F(Http2FaultsTest, TheHeaderFileHoldsTheAnswersHeaderAsLines) {
    TH2Peer peer(Certificates->Server);
    qbtest::TProgram program(
        Batch({"--ca-file", CaFile(), "--timeout", "60", peer.Url("/silent/s.bin")}), Work,
        NetworkEnvironment());
    const std::string expected = "HTTP/2 200\r\ncontent-length: 10\r\n\r\n";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string header;
    while (std::chrono::steady_clock::now() < limit && header != expected) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::error_code missing;
        if (std::filesystem::exists(Work / "Temp1.txt", missing))
            header = qbtest::ReadFileBytes(Work / "Temp1.txt");
    }
    EXPECT_EQ(header, expected);
    program.Signal(SIGINT);
    EXPECT_NE(program.Wait(60000).Status, -1);
}

} // namespace
