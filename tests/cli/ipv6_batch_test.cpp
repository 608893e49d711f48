// The program with IPv6 addresses, as a user on a network that has them would run it: bracketed
// literals over http and https, a proxy on an IPv6 address named by the option and by the
// variables, a network in no_proxy, and literals that cannot be used. Every server is a real
// nginx or proxy on ::1 (and 127.0.0.1), with certificates made for the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/batch_fixture.h"
#include "tests/support/files.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/program.h"
#include "tests/support/proxy_fixture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/tls_fixture.h"

namespace fs = std::filesystem;
using qbtest::NetworkEnvironment;
using qbtest::RunProgram;
using qbtest::Sha256File;
using qbtest::SortedLines;
using qbtest::TLoopback;
using qbtest::TNginxFixture;
using qbtest::TProxyFixture;
using qbtest::TTestCertificates;

namespace {

class Ipv6BatchTest : public qbtest::CertifiedBatchTest {};

// The brackets stay in the Host line, and an https server's certificate must name ::1 itself.
TEST_F(Ipv6BatchTest, BracketedLiteralsOverHttpAndHttps) {
    TNginxFixture plain(R"(location = /host { return 200 "$http_host"; })", TLoopback::Ipv6);
    TNginxFixture secure("", Certificates->Server, TLoopback::Ipv6);
    TNginxFixture withoutIpv6("", Certificates->Ipv4Only, TLoopback::Ipv6);
    const std::string plainSha = plain.WriteRandomFile("p.bin", 300000, 1);
    const std::string secureSha = secure.WriteRandomFile("s.bin", 200000, 2);
    withoutIpv6.WriteRandomFile("w.bin", 1000, 3);
    const std::string hostLine = "[::1]:" + std::to_string(plain.Port());
    const std::string p = plain.Url("/p.bin");
    const std::string host = plain.Url("/host");
    const std::string s = secure.Url("/s.bin");
    const std::string w = withoutIpv6.Url("/w.bin");
    ASSERT_EQ(p, "http://" + hostLine + "/p.bin");

    const auto result =
        RunProgram(Batch({"--ca-file", CaFile(), p, host, s, w}), Work, NetworkEnvironment());

    EXPECT_EQ(result.Status, 1) << result.Err;
    EXPECT_EQ(
        SortedLines(result.Out),
        SortedLines(OkLine(p, "p.bin", 300000) + "\n" + OkLine(host, "host", hostLine.size()) +
                    "\n" + OkLine(s, "s.bin", 200000) + "\nfailed " + w +
                    ": TLS: certificate is not valid for ::1 (it is made out to other names)\n"));
    EXPECT_EQ(Sha256File(Dest / "p.bin"), plainSha);
    EXPECT_EQ(Sha256File(Dest / "s.bin"), secureSha);
    EXPECT_EQ(qbtest::ReadFileBytes(Dest / "host"), hostLine);
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"host", "p.bin", "s.bin"}));
}

// A proxy on ::1, named by the option or by the variables, carries plain http and an https
// tunnel to servers on ::1.
TEST_F(Ipv6BatchTest, ProxyOnTheIpv6Loopback) {
    TNginxFixture plain("", TLoopback::Ipv6);
    TNginxFixture secure("", Certificates->Server, TLoopback::Ipv6);
    const std::string plainSha = plain.WriteRandomFile("p.bin", 100000, 5);
    const std::string secureSha = secure.WriteRandomFile("s.bin", 200000, 6);
    const std::string plainUrl = plain.Url("/p.bin");
    const std::string secureUrl = secure.Url("/s.bin");
    for (const bool byOption : {true, false}) {
        SCOPED_TRACE(byOption ? "--proxy" : "http_proxy and https_proxy");
        TProxyFixture proxy(TLoopback::Ipv6);
        const std::string address = "[::1]:" + std::to_string(proxy.Port());
        std::vector<std::string> options{"--ca-file", CaFile(), plainUrl, secureUrl};
        qbtest::TEnvironment variables;
        if (byOption) {
            options.insert(options.begin(), {"--proxy", address});
        } else {
            variables = {{"http_proxy", "http://" + address}, {"https_proxy", "http://" + address}};
        }
        const fs::path dest = qbtest::MakeTempDir("qb-cli-v6proxy-");

        const auto result = RunProgram(Batch(options, dest), Work, NetworkEnvironment(variables));

        EXPECT_EQ(result.Status, 0) << result.Err << result.Out;
        EXPECT_EQ(Sha256File(dest / "p.bin"), plainSha);
        EXPECT_EQ(Sha256File(dest / "s.bin"), secureSha);
        fs::remove_all(dest);
        const std::string log = proxy.Log();
        EXPECT_NE(log.find("GET " + plainUrl), std::string::npos) << log;
        EXPECT_NE(log.find("CONNECT [::1]:" + std::to_string(secure.Port())), std::string::npos)
            << log;
    }
}

// An IPv6 network in no_proxy sends the addresses within it direct; the others still go
// through the proxy.
TEST_F(Ipv6BatchTest, NoProxyNetworkSendsItsAddressesDirect) {
    TNginxFixture nginx("", TLoopback::Both);
    TProxyFixture proxy;
    const std::string proxiedSha = nginx.WriteRandomFile("proxied.bin", 50000, 7);
    const std::string directSha = nginx.WriteRandomFile("direct.bin", 70000, 8);
    const std::string proxied = nginx.Url("/proxied.bin", "127.0.0.1");
    const std::string direct = nginx.Url("/direct.bin", "[::1]");

    const auto result = RunProgram(
        Batch({proxied, direct}), Work,
        NetworkEnvironment({{"http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port())},
                            {"no_proxy", "::/64"}}));

    EXPECT_EQ(result.Status, 0) << result.Err << result.Out;
    EXPECT_EQ(Sha256File(Dest / "proxied.bin"), proxiedSha);
    EXPECT_EQ(Sha256File(Dest / "direct.bin"), directSha);
    const std::string log = proxy.Log();
    EXPECT_NE(log.find("GET " + proxied), std::string::npos) << log;
    EXPECT_EQ(log.find("direct.bin"), std::string::npos) << log;
}

// Literals that cannot be used fail with their reason before anything is asked, and the rest of
// the queue goes on.
TEST_F(Ipv6BatchTest, MalformedLiteralsAndZoneIdsAreRefused) {
    TNginxFixture nginx("", TLoopback::Ipv6);
    const std::string sha = nginx.WriteRandomFile("a.bin", 1000, 9);
    const std::string good = nginx.Url("/a.bin");
    const std::string port = std::to_string(nginx.Port());
    const std::string unclosed = "http://[::1/x.bin";
    const std::string notHex = "http://[zz::1]:" + port + "/x.bin";
    const std::string zone = "http://[fe80::1%25lo]:" + port + "/x.bin";

    const auto result =
        RunProgram(Batch({unclosed, notHex, zone, good}), Work, NetworkEnvironment());

    EXPECT_EQ(result.Status, 1) << result.Err;
    EXPECT_EQ(SortedLines(result.Out),
              SortedLines("failed " + unclosed + ": Malformed IPv6 address: [::1\nfailed " +
                          notHex + ": Malformed IPv6 address: [zz::1]\nfailed " + zone +
                          ": IPv6 zone ids are not supported: [fe80::1%25lo]\n" +
                          OkLine(good, "a.bin", 1000) + "\n"));
    EXPECT_EQ(Sha256File(Dest / "a.bin"), sha);
    EXPECT_EQ(DestFiles(), std::vector<std::string>{"a.bin"});
}

} // namespace
