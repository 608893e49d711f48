// The program fetching from an https server that speaks HTTP/2, as most of today's do: a real
// nginx with http2 on, serving TLS with certificates made for the test, on loopback. What the
// user sees is what HTTP/1.1 shows; the server's log tells how the files came.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/batch_fixture.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/program.h"
#include "tests/support/proxy_fixture.h"
#include "tests/support/tls_fixture.h"

using qbtest::NetworkEnvironment;
using qbtest::RunProgram;
using qbtest::SortedLines;
using qbtest::TNginxFixture;

namespace {

class Http2BatchTest : public qbtest::CertifiedBatchTest {
protected:
    // The first MiB of every request comes fast, the rest of /slow/ slowly: a run is caught in
    // the slow stretch.
    TNginxFixture Server{"location /slow/ { limit_rate_after 1m; limit_rate 40k; }",
                         Certificates->Server, qbtest::TLoopback::Ipv4, qbtest::TProtocols::Http2};

    qbtest::TProgramResult Fetch(std::vector<std::string> arguments,
                                 const qbtest::TEnvironment& environment = NetworkEnvironment()) {
        arguments.insert(arguments.begin(), {"--ca-file", CaFile()});
        return RunProgram(Batch(arguments), Work, environment);
    }

    // Runs the program until NAME.part holds at least `bytes`, and kills it there.
    void KillOnceThePartHas(const std::vector<std::string>& arguments, const std::string& name,
                            int64_t bytes) {
        std::vector<std::string> all = {"--ca-file", CaFile()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        qbtest::TProgram program(Batch(all), Work, NetworkEnvironment());
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit && PartSize(name) < bytes)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(PartSize(name), bytes);
        program.Signal(SIGKILL);
        EXPECT_EQ(program.Wait(60000).Status, 128 + SIGKILL);
    }

    // The connections the server's log names, and whether every request came over HTTP/2.
    std::set<std::string> Connections(bool& allHttp2) const {
        std::set<std::string> connections;
        allHttp2 = true;
        for (const std::string& line : Server.AccessLog()) {
            connections.insert(line.substr(0, line.find(' ')));
            if (line.find(" h2 ") == std::string::npos) allHttp2 = false;
        }
        return connections;
    }
};

// A series of several hundred files of several sizes, one of them larger than what the server
// may send ahead of our reading, comes whole over one connection.
TEST_F(Http2BatchTest, ASeriesComesWholeOverOneConnection) {
    std::vector<std::string> urls;
    std::map<std::string, std::string> digests;
    std::string expected;
    for (int index = 0; index < 300; ++index) {
        const std::string name = "f" + std::to_string(index) + ".bin";
        const size_t size =
            index == 7 ? (20 << 20) : static_cast<size_t>(100 + index * 997 % 40000);
        digests[name] = Server.WriteRandomFile("s/" + name, size, static_cast<uint32_t>(index));
        urls.push_back(Server.Url("/s/" + name, "localhost"));
        expected += OkLine(urls.back(), name, size) + "\n";
    }
    const auto result = RunProgram(Batch({"--ca-file", CaFile(), "-i", QueueFile(urls)}), Work,
                                   NetworkEnvironment());
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(SortedLines(result.Out), SortedLines(expected));
    for (const auto& [name, digest] : digests)
        EXPECT_EQ(qbtest::Sha256File(Dest / name), digest) << name;
    bool allHttp2 = false;
    EXPECT_EQ(Connections(allHttp2).size(), 1u);
    EXPECT_TRUE(allHttp2);
    EXPECT_EQ(Server.AccessLog().size(), urls.size());
}

// Turned off, the same server is asked over HTTP/1.1.
TEST_F(Http2BatchTest, Http11OptionKeepsToHttp11) {
    Server.WriteRandomFile("a.bin", 5000, 1);
    Server.WriteRandomFile("b.bin", 6000, 2);
    const auto result =
        RunProgram(Batch({"--http1.1", "--ca-file", CaFile(), Server.Url("/a.bin", "localhost"),
                          Server.Url("/b.bin", "localhost")}),
                   Work, NetworkEnvironment());
    EXPECT_EQ(result.Status, 0) << result.Err;
    bool allHttp2 = true;
    Connections(allHttp2);
    EXPECT_FALSE(allHttp2);
    for (const std::string& line : Server.AccessLog())
        EXPECT_EQ(line.find(" h2 "), std::string::npos) << line;
}

// A killed run's .part goes on over HTTP/2 with its range; a file that is there is asked about
// and not fetched when the server has no newer copy (304); listed files are checked.
TEST_F(Http2BatchTest, ResumeNewerAndChecksumsKeepTheirRules) {
    const size_t size = (1 << 20) + (512 << 10);
    const std::string bigSha = Server.WriteRandomFile("slow/big.bin", size, 9);
    const std::string smallSha = Server.WriteRandomFile("small.bin", 4000, 10);
    Server.WriteRandomFile("bad.bin", 3000, 11);
    const std::string big = Server.Url("/slow/big.bin", "localhost");
    const std::string small = Server.Url("/small.bin", "localhost");
    const std::string bad = Server.Url("/bad.bin", "localhost");
    KillOnceThePartHas({big}, "big.bin", 1 << 20);
    const int64_t kept = PartSize("big.bin");
    ASSERT_LT(kept, static_cast<int64_t>(size));

    const std::filesystem::path list = Work / "SHA256SUMS";
    std::ofstream(list) << bigSha << "  big.bin\n"
                        << smallSha << "  small.bin\n"
                        << smallSha << "  bad.bin\n";
    auto result = Fetch({"--checksums", list.string(), big, small, bad});
    EXPECT_EQ(result.Status, 1) << result.Err;
    EXPECT_EQ(SortedLines(result.Out),
              SortedLines("ok " + big + " -> " + Target("big.bin") + " (" + std::to_string(size) +
                          " bytes, resumed at " + std::to_string(kept) + ", checked)\nok " + small +
                          " -> " + Target("small.bin") + " (4000 bytes, checked)\nfailed " + bad +
                          ": Checksum mismatch (sha256)\n"));
    EXPECT_EQ(qbtest::Sha256File(Dest / "big.bin"), bigSha);
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"big.bin", "small.bin"}));

    result = Fetch({"--newer", big, small});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(SortedLines(result.Out),
              SortedLines("unchanged " + big + " (" + Target("big.bin") + ")\nunchanged " + small +
                          " (" + Target("small.bin") + ")\n"));
    bool allHttp2 = false;
    Connections(allHttp2);
    EXPECT_TRUE(allHttp2);
    const std::vector<std::string> log = Server.AccessLog();
    EXPECT_NE(log.back().find(" 304"), std::string::npos) << log.back();
}

// A redirect to another server, which speaks only HTTP/1.1, is followed there; the entries that
// stay on the HTTP/2 server still come on its one connection.
TEST_F(Http2BatchTest, RedirectToAnHttp11ServerIsFollowedThere) {
    TNginxFixture old("", Certificates->Server);
    const std::string movedSha = old.WriteRandomFile("moved.bin", 9000, 3);
    TNginxFixture server("location = /moved.bin { return 302 " +
                             old.Url("/moved.bin", "localhost") + "; }",
                         Certificates->Server, qbtest::TLoopback::Ipv4, qbtest::TProtocols::Http2);
    const std::string hereSha = server.WriteRandomFile("here.bin", 7000, 4);
    const std::string moved = server.Url("/moved.bin", "localhost");
    const std::string here = server.Url("/here.bin", "localhost");
    const auto result = Fetch({"-j", "1", moved, here});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(SortedLines(result.Out), SortedLines(OkLine(moved, "moved.bin", 9000) + "\n" +
                                                   OkLine(here, "here.bin", 7000) + "\n"));
    EXPECT_EQ(qbtest::Sha256File(Dest / "moved.bin"), movedSha);
    EXPECT_EQ(qbtest::Sha256File(Dest / "here.bin"), hereSha);
}

// Through a proxy's tunnel the server still chooses HTTP/2, and the files share the tunnel.
TEST_F(Http2BatchTest, TheProxysTunnelCarriesHttp2) {
    qbtest::TProxyFixture proxy;
    std::vector<std::string> urls;
    std::string expected;
    for (int index = 0; index < 20; ++index) {
        const std::string name = "t" + std::to_string(index) + ".bin";
        Server.WriteRandomFile(name, 3000 + static_cast<size_t>(index),
                               static_cast<uint32_t>(index));
        urls.push_back(Server.Url("/" + name, "localhost"));
        expected += OkLine(urls.back(), name, 3000 + static_cast<size_t>(index)) + "\n";
    }
    std::vector<std::string> arguments = {"--proxy", "127.0.0.1:" + std::to_string(proxy.Port())};
    arguments.insert(arguments.end(), urls.begin(), urls.end());
    const auto result = Fetch(arguments);
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(SortedLines(result.Out), SortedLines(expected));
    bool allHttp2 = false;
    EXPECT_EQ(Connections(allHttp2).size(), 1u);
    EXPECT_TRUE(allHttp2);
    const std::string log = proxy.Log();
    EXPECT_NE(log.find("CONNECT localhost:" + std::to_string(Server.Port())), std::string::npos)
        << log;
}

// A wait between two requests to one server holds for the streams of its connection too: one
// request goes out per gap, and the connection stays the one.
TEST_F(Http2BatchTest, TheWaitHoldsTheStreamsApart) {
    std::vector<std::string> arguments = {"--wait", "0.3"};
    for (int index = 0; index < 4; ++index) {
        const std::string name = "w" + std::to_string(index) + ".bin";
        Server.WriteRandomFile(name, 2000, static_cast<uint32_t>(index));
        arguments.push_back(Server.Url("/" + name, "localhost"));
    }
    const auto result = Fetch(arguments);
    EXPECT_EQ(result.Status, 0) << result.Err;
    const std::vector<std::string> log = Server.AccessLog();
    ASSERT_EQ(log.size(), 4u);
    std::vector<double> times;
    for (const std::string& line : log)
        times.push_back(std::stod(line.substr(line.rfind(' ') + 1)));
    // Loosely, as the server logs an answer when it has sent it: half the wait at least.
    for (size_t index = 1; index < times.size(); ++index)
        EXPECT_GE(times[index] - times[index - 1], 0.15) << index;
    bool allHttp2 = false;
    EXPECT_EQ(Connections(allHttp2).size(), 1u);
    EXPECT_TRUE(allHttp2);
}

// Over HTTP/2 each entry's requests carry what they carry over HTTP/1.1: the cookies the run's
// answers set and its cookies file, the Referer and the User-Agent.
TEST_F(Http2BatchTest, CookiesRefererAndUserAgentGoOnTheStreams) {
    TNginxFixture server(R"(
        location = /login { add_header Set-Cookie "sid=1; Path=/"; return 204; }
        location /private/ {
            if ($http_cookie !~ "sid=1") { return 403; }
            if ($http_referer != "https://pages.example/gallery") { return 403; }
            if ($http_user_agent != "Gallery fetcher") { return 403; }
        }
    )",
                         Certificates->Server, qbtest::TLoopback::Ipv4, qbtest::TProtocols::Http2);
    server.WriteFile("login", "");
    server.WriteRandomFile("private/p.bin", 3000, 1);
    const std::string jar = (Work / "cookies.txt").string();
    auto result = Fetch({"--save-cookies", jar, server.Url("/login", "localhost")});
    EXPECT_EQ(result.Status, 0) << result.Err << result.Out;

    const std::string privateUrl = server.Url("/private/p.bin", "localhost");
    result = Fetch({"--load-cookies", jar, "--referer", "https://pages.example/gallery",
                    "--user-agent", "Gallery fetcher", privateUrl});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Out, OkLine(privateUrl, "p.bin", 3000) + "\n");
    bool allHttp2 = false;
    Connections(allHttp2);
    EXPECT_TRUE(allHttp2);
}

} // namespace
