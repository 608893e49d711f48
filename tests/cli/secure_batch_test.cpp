// The program fetching https addresses and going through proxies, as a user behind a company
// proxy or with a private server would run it: a real nginx serving TLS with certificates made
// for the test, and a real proxy, both on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/batch_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/program.h"
#include "tests/support/proxy_fixture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/tls_fixture.h"

namespace fs = std::filesystem;
using qbtest::NetworkEnvironment;
using qbtest::RunProgram;
using qbtest::SortedLines;
using qbtest::TNginxFixture;
using qbtest::TProxyFixture;
using qbtest::TTestCertificates;

namespace {

class SecureBatchTest : public qbtest::CertifiedBatchTest {};

TEST_F(SecureBatchTest, HttpsQueueArrivesWithTheCaFileAndFailsWithoutIt) {
    TNginxFixture nginx("", Certificates->Server);
    const std::string bigSha = nginx.WriteRandomFile("big.bin", 3 << 20, 3);
    const std::string smallSha = nginx.WriteRandomFile("small.bin", 1000, 4);
    const std::string big = nginx.Url("/big.bin", "localhost");
    const std::string small = nginx.Url("/small.bin");
    const std::string queue = QueueFile({big, small});

    const auto trusted =
        RunProgram(Batch({"--ca-file", CaFile(), "-i", queue}), Work, NetworkEnvironment());
    EXPECT_EQ(trusted.Status, 0) << trusted.Err;
    EXPECT_EQ(SortedLines(trusted.Out), SortedLines(OkLine(big, "big.bin", 3 << 20) + "\n" +
                                                    OkLine(small, "small.bin", 1000) + "\n"));
    EXPECT_EQ(qbtest::Sha256File(Dest / "big.bin"), bigSha);
    EXPECT_EQ(qbtest::Sha256File(Dest / "small.bin"), smallSha);

    // The same server without its CA is a stranger, whatever the system trusts.
    const fs::path strangerDest = qbtest::MakeTempDir("qb-cli-stranger-");
    const auto stranger =
        RunProgram(Batch({"-i", queue}, strangerDest), Work, NetworkEnvironment());
    fs::remove_all(strangerDest);
    EXPECT_EQ(stranger.Status, 1) << stranger.Err;
    // It says what to do about it, in the words of the command line.
    const std::string hint = " (add its authority with --ca-file)";
    EXPECT_EQ(SortedLines(stranger.Out),
              SortedLines("failed " + big + ": TLS: certificate is not valid for localhost" + hint +
                          "\nfailed " + small + ": TLS: certificate is not valid for 127.0.0.1" +
                          hint + "\n"));
}

TEST_F(SecureBatchTest, ProxyOptionCarriesPlainAndHttpsAndWinsOverTheEnvironment) {
    TNginxFixture plain;
    TNginxFixture secure("", Certificates->Server);
    TProxyFixture proxy;
    // The environment names a proxy that refuses: only the chosen one can carry the files.
    qbtest::TRefusedPort refused;
    const std::string refusedProxy = "http://127.0.0.1:" + std::to_string(refused.Port());
    const std::string plainSha = plain.WriteRandomFile("p.bin", 100000, 5);
    const std::string secureSha = secure.WriteRandomFile("s.bin", 200000, 6);
    const std::string plainUrl = plain.Url("/p.bin");
    const std::string secureUrl = secure.Url("/s.bin", "localhost");

    const auto result = RunProgram(
        Batch({"--proxy", "127.0.0.1:" + std::to_string(proxy.Port()), "--ca-file", CaFile(),
               plainUrl, secureUrl}),
        Work, NetworkEnvironment({{"http_proxy", refusedProxy}, {"https_proxy", refusedProxy}}));

    EXPECT_EQ(result.Status, 0) << result.Err << result.Out;
    EXPECT_EQ(qbtest::Sha256File(Dest / "p.bin"), plainSha);
    EXPECT_EQ(qbtest::Sha256File(Dest / "s.bin"), secureSha);
    const std::string log = proxy.Log();
    EXPECT_NE(log.find(plainUrl), std::string::npos) << log;
    EXPECT_NE(log.find("CONNECT localhost:" + std::to_string(secure.Port())), std::string::npos)
        << log;
}

TEST_F(SecureBatchTest, EnvironmentProxyForEachAddressAndNoProxyHostsGoDirect) {
    TNginxFixture plain;
    TNginxFixture secure("", Certificates->Server);
    TProxyFixture proxy;
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/";
    plain.WriteRandomFile("e.bin", 50000, 7);
    secure.WriteRandomFile("s.bin", 60000, 8);
    const std::string directSha = plain.WriteRandomFile("direct.bin", 70000, 9);
    const std::string viaProxy = plain.Url("/e.bin");
    const std::string secureViaProxy = secure.Url("/s.bin");
    const std::string direct = plain.Url("/direct.bin", "localhost");

    const auto result = RunProgram(
        Batch({"--ca-file", CaFile(), viaProxy, secureViaProxy, direct}), Work,
        NetworkEnvironment(
            {{"http_proxy", proxyUrl}, {"https_proxy", proxyUrl}, {"no_proxy", "localhost"}}));

    EXPECT_EQ(result.Status, 0) << result.Err << result.Out;
    EXPECT_EQ(qbtest::Sha256File(Dest / "direct.bin"), directSha);
    const std::string log = proxy.Log();
    EXPECT_NE(log.find(viaProxy), std::string::npos) << log;
    EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(secure.Port())), std::string::npos)
        << log;
    EXPECT_EQ(log.find("direct.bin"), std::string::npos) << log;
}

// A proxy that wants a login gets it from every way of naming the proxy, for plain addresses and
// for the tunnels of https ones; a wrong login or none fails with what to do about it, and a
// password is never printed.
TEST_F(SecureBatchTest, ProxyLoginFromTheOptionAndTheVariables) {
    TNginxFixture plain;
    TNginxFixture secure("", Certificates->Server);
    qbtest::TProxyFixture proxy(qbtest::TLoopback::Ipv4, qbtest::TProxyLogin{"user", "pw.1"});
    const std::string at = "127.0.0.1:" + std::to_string(proxy.Port());
    const std::string plainSha = plain.WriteRandomFile("p.bin", 100000, 5);
    const std::string secureSha = secure.WriteRandomFile("s.bin", 200000, 6);
    const std::string plainUrl = plain.Url("/p.bin");
    const std::string secureUrl = secure.Url("/s.bin", "localhost");
    const auto variables = [](const std::string& http, const std::string& https) {
        return NetworkEnvironment({{"http_proxy", http}, {"https_proxy", https}});
    };
    const std::string refused = " (the proxy refused the login)";
    const std::string wanted = " (the proxy asks for a login: http://USER:PASSWORD@HOST:PORT)";
    struct TRow {
        std::string Name;
        std::vector<std::string> Options;
        qbtest::TEnvironment Environment;
        // The reasons of the plain and the https entry; "" for a file that arrives.
        std::string PlainReason, SecureReason;
    };
    for (const TRow& row : std::vector<TRow>{
             {"option", {"--proxy", "http://user:pw.1@" + at}, NetworkEnvironment(), "", ""},
             {"variables", {}, variables("user:pw.1@" + at, "http://user:pw%2E1@" + at), "", ""},
             // This proxy answers a wrong login with 401, and a missing one with 407.
             {"wrong password",
              {},
              variables("http://user:p/w#1@" + at, "user:p/w#1@" + at),
              "HTTP 401 Unauthorized",
              "Proxy refused the tunnel: HTTP/1.0 401 Unauthorized" + refused},
             // A login without its password, as the window keeps it, sends none.
             {"no password",
              {"--proxy", "user@" + at},
              NetworkEnvironment(),
              "HTTP 407 Proxy Authentication Required" + wanted,
              "Proxy refused the tunnel: HTTP/1.0 407 Proxy Authentication Required" + wanted},
             {"unusable variable",
              {},
              variables("socks5h://user:p/w#1@" + at, "user:pw.1@" + at),
              "http_proxy: \"socks5h://user:***@" + at + "\" is not an http:// proxy",
              ""},
         }) {
        fs::remove_all(Dest);
        fs::create_directory(Dest);
        const size_t logBefore = proxy.Log().size();
        std::vector<std::string> options = row.Options;
        options.insert(options.end(), {"--ca-file", CaFile(), plainUrl, secureUrl});
        const auto result = RunProgram(Batch(options), Work, row.Environment);

        const auto line = [&](const std::string& url, const std::string& name, size_t size,
                              const std::string& reason) {
            return (reason.empty() ? OkLine(url, name, size) : "failed " + url + ": " + reason) +
                   "\n";
        };
        EXPECT_EQ(SortedLines(result.Out),
                  SortedLines(line(plainUrl, "p.bin", 100000, row.PlainReason) +
                              line(secureUrl, "s.bin", 200000, row.SecureReason)))
            << row.Name << "\n"
            << result.Err;
        EXPECT_EQ(result.Out.find("p/w"), std::string::npos) << row.Name;
        if (row.PlainReason.empty()) {
            EXPECT_EQ(qbtest::Sha256File(Dest / "p.bin"), plainSha) << row.Name;
        }
        if (row.SecureReason.empty()) {
            EXPECT_EQ(qbtest::Sha256File(Dest / "s.bin"), secureSha) << row.Name;
        }
        // What arrived came through the proxy.
        const std::string log = proxy.Log();
        EXPECT_NE(log.find("CONNECT localhost:" + std::to_string(secure.Port()), logBefore),
                  std::string::npos)
            << row.Name << "\n"
            << log;
    }
}

// A proxy variable that cannot be used fails the entries that would go through it, with the
// reason, instead of sending them direct behind the user's back.
TEST_F(SecureBatchTest, UnusableProxyVariableFailsItsEntries) {
    TNginxFixture plain;
    plain.WriteRandomFile("a.bin", 1000, 1);
    const std::string directSha = plain.WriteRandomFile("b.bin", 2000, 2);
    const std::string viaProxy = plain.Url("/a.bin");
    const std::string direct = plain.Url("/b.bin", "localhost");

    const auto result = RunProgram(Batch({viaProxy, direct}), Work,
                                   NetworkEnvironment({{"http_proxy", "socks5h://127.0.0.1:1080"},
                                                       {"no_proxy", "localhost"}}));

    EXPECT_EQ(result.Status, 1) << result.Err;
    EXPECT_EQ(SortedLines(result.Out),
              SortedLines("failed " + viaProxy +
                          ": http_proxy: \"socks5h://127.0.0.1:1080\" is not an http:// proxy\n" +
                          OkLine(direct, "b.bin", 2000) + "\n"));
    EXPECT_EQ(qbtest::Sha256File(Dest / "b.bin"), directSha);
    EXPECT_FALSE(fs::exists(Dest / "a.bin"));
}

// A TLS stream cut without its end, and without a length to tell, may go well the next time:
// it is tried again like a cut plain body.
TEST_F(SecureBatchTest, StreamCutWithoutLengthIsTriedAgain) {
    qbtest::TTlsPeer peer(Certificates->Server, "HTTP/1.0 200 OK\r\n\r\nsome of it",
                          qbtest::TTlsPeer::TEnd::Cut, 2);
    const std::string url = peer.Url("/cut.bin");
    const auto result = RunProgram(Batch({"--ca-file", CaFile(), "--retries", "1", url}), Work,
                                   NetworkEnvironment());
    EXPECT_EQ(result.Status, 1) << result.Err;
    EXPECT_EQ(result.Out,
              "failed " + url + ": TLS: connection cut before the end of the data (2 tries)\n");
    // What arrived waits for a resume; nothing is under the file's own name.
    EXPECT_EQ(DestFiles(), std::vector<std::string>{"cut.bin.part"});
}

TEST_F(SecureBatchTest, PageScanOfAnHttpsPage) {
    TNginxFixture nginx("", Certificates->Server);
    nginx.WriteFile("dir/index.html", "<a href=\"one.zip\">1</a> <a href=\"two.zip\">2</a>");
    const std::string oneSha = nginx.WriteRandomFile("dir/one.zip", 30000, 10);
    const std::string twoSha = nginx.WriteRandomFile("dir/two.zip", 40000, 11);

    const auto result = RunProgram(
        Batch({"--ca-file", CaFile(), "--scan", nginx.Url("/dir/index.html", "localhost")}), Work,
        NetworkEnvironment());

    EXPECT_EQ(result.Status, 0) << result.Err << result.Out;
    EXPECT_EQ(SortedLines(result.Out),
              SortedLines(OkLine(nginx.Url("/dir/one.zip", "localhost"), "one.zip", 30000) + "\n" +
                          OkLine(nginx.Url("/dir/two.zip", "localhost"), "two.zip", 40000) + "\n"));
    EXPECT_EQ(qbtest::Sha256File(Dest / "one.zip"), oneSha);
    EXPECT_EQ(qbtest::Sha256File(Dest / "two.zip"), twoSha);
}

} // namespace
