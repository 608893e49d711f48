// The program fetching from an https server that speaks HTTP/2, as most of today's do: a real
// nginx with http2 on, serving TLS with certificates made for the test, on loopback. What the
// user sees is what HTTP/1.1 shows; the server's log tells how the files came.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/batch_fixture.h"
#include "tests/cli/program.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/tls_fixture.h"

using qbtest::NetworkEnvironment;
using qbtest::RunProgram;
using qbtest::SortedLines;
using qbtest::TNginxFixture;

namespace {

class Http2BatchTest : public qbtest::CertifiedBatchTest {
protected:
    TNginxFixture Server{"", Certificates->Server, qbtest::TLoopback::Ipv4,
                         qbtest::TProtocols::Http2};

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
        const size_t size = index == 7 ? (20 << 20) : static_cast<size_t>(100 + index * 997 % 40000);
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

} // namespace
