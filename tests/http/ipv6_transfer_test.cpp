// IPv6 from end to end, against a real nginx on ::1: an address with a bracketed literal, the
// name "localhost" when only one of its two addresses answers, and a redirect to a literal.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/winsock.h"
#include "tests/http/client_fixture.h"
#include "tests/support/files.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/scripted_peer.h"

using namespace qbtest;

namespace {

// Resolver hooks take no context. This one answers "localhost" as a host with both loopback
// addresses would, whatever this machine's hosts file lists.
platform::TResolveResult DualStackLocalhost(const char* name) {
    if (std::string(name) != "localhost") return {platform::WSAHOST_NOT_FOUND};
    return {0, 0, {"127.0.0.1", "::1"}};
}

// Echoes what the request's Host line and the connection's far end were.
const std::string EchoLocations = R"(
    location = /host { return 200 "$http_host"; }
    location = /from { return 200 "$remote_addr"; }
)";

class Ipv6Transfer : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        platform::SetResolverHook(&DualStackLocalhost);
        // Only a bound on a fallback that would otherwise hang: every call here ends long before,
        // and one that waited for it fails.
        Client->TimeOut = 20000;
    }
    void TearDown() override {
        platform::SetResolverHook(nullptr);
        ClientTest::TearDown();
    }

    // Fetches `url` into a file and returns its SHA-256, or "failed ..." with the reason.
    std::string FetchFile(const std::string& url) {
        Client->InputFileMode = true;
        Client->Body = PathIn("file.bin");
        Client->Get(url);
        Client->InputFileMode = false;
        if (!Client->LastOutcome.Ok()) return "failed " + Client->LastOutcome.Reason;
        return Sha256File(PathIn("file.bin"));
    }
    std::string FetchText(const std::string& url) {
        Client->Get(url);
        return Client->Body;
    }
};

TEST_F(Ipv6Transfer, BracketedLiteralArrivesWholeWithItsBracketsInTheHostLine) {
    TNginxFixture nginx(EchoLocations, TLoopback::Ipv6);
    const std::string sha = nginx.WriteRandomFile("file.bin", 3 << 20, 3);
    const std::string port = std::to_string(nginx.Port());
    ASSERT_EQ(nginx.Url("/file.bin"), "http://[::1]:" + port + "/file.bin");

    EXPECT_EQ(FetchFile(nginx.Url("/file.bin")), sha);
    EXPECT_EQ(Client->Host, "::1");
    EXPECT_EQ(FetchText(nginx.Url("/host")), "[::1]:" + port);
    EXPECT_EQ(FetchText(nginx.Url("/from")), "::1");
}

// "localhost" has both addresses here. Whichever of them has no server refuses, and the
// transfer goes on to the other without waiting for the time-out.
TEST_F(Ipv6Transfer, LocalhostReachesTheOnlyAddressThatAnswers) {
    for (const TLoopback listen : {TLoopback::Ipv6, TLoopback::Ipv4}) {
        const bool v6 = listen == TLoopback::Ipv6;
        SCOPED_TRACE(v6 ? "only ::1 answers" : "only 127.0.0.1 answers");
        // The other address holds the same port without listening, so that nothing else can
        // answer there.
        std::unique_ptr<TNginxFixture> nginx;
        std::unique_ptr<TRefusedPort> other;
        for (int tries = 1; !other; ++tries) {
            nginx = std::make_unique<TNginxFixture>(EchoLocations, listen);
            try {
                other = std::make_unique<TRefusedPort>(v6 ? "127.0.0.1" : "::1", nginx->Port());
            } catch (const std::runtime_error&) {
                if (tries == 20) throw;
            }
        }
        const std::string sha = nginx->WriteRandomFile("file.bin", 1 << 20, 4);

        EXPECT_EQ(FetchFile(nginx->Url("/file.bin", "localhost")), sha);
        EXPECT_FALSE(Client->TimedOut);
        EXPECT_EQ(FetchText(nginx->Url("/from", "localhost")), v6 ? "::1" : "127.0.0.1");
        EXPECT_EQ(FetchText(nginx->Url("/host", "localhost")),
                  "localhost:" + std::to_string(nginx->Port()));
    }
}

// A redirect from the IPv4 address to the IPv6 one of the same server is followed there.
TEST_F(Ipv6Transfer, RedirectToABracketedLiteral) {
    TNginxFixture nginx(
        EchoLocations + R"(location = /moved { return 302 http://[::1]:$server_port/file.bin; })",
        TLoopback::Both);
    const std::string sha = nginx.WriteRandomFile("file.bin", 1 << 20, 5);
    RecordEvents();
    EXPECT_EQ(FetchFile(nginx.Url("/moved")), sha);
    EXPECT_EQ(nginx.Url("/moved").rfind("http://127.0.0.1:", 0), 0u);
    const auto events = Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "redirect"), 1);
    EXPECT_EQ(Client->Host, "::1");
    EXPECT_EQ(Client->Port, nginx.Port());
}

} // namespace
