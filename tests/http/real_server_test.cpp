// Against a real nginx and a real proxy on loopback, started by the tests themselves.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/http/client_fixture.h"
#include "tests/support/files.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/proxy_fixture.h"

using namespace qbtest;

namespace {

// Runs whole transfers against an nginx that each test starts for itself, once through a proxy,
// and checks the bytes, the reply and the events the client raised. RecordEvents comes before the
// Get whose events are compared. The size is 5,243,003 bytes, no multiple of 1024, so a lost
// partial block at the end would change the digest.
constexpr size_t FileSize = 5 * 1024 * 1024 + 123;

using RealServer = ClientTest;

TEST_F(RealServer, FileArrivesWholeInFileMode) {
    TNginxFixture nginx;
    const std::string sha = nginx.WriteRandomFile("data/file.bin", FileSize, 11);
    Client->InputFileMode = true;
    Client->OutputFileMode = true;
    // In file mode Body holds a path instead of the content, so it is set before the call and
    // hashed as a file after it.
    Client->Body = PathIn("file.bin");
    Client->Header = PathIn("Temp1.txt");
    RecordEvents();
    Client->Get(nginx.Url("/data/file.bin"));
    EXPECT_EQ(Sha256File(Client->Body), sha);
    EXPECT_EQ(Client->BytesExpected.load(), static_cast<int64_t>(FileSize));
    EXPECT_EQ(Client->BytesReceived.load(), static_cast<int64_t>(FileSize));
    // Searching backwards from position 0 can match only there, so this asks whether the header
    // file starts with the status line.
    EXPECT_EQ(ReadFileBytes(Client->Header).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    // nginx goes on after a whole answer, so the connection stays for a next request.
    const auto events = EventsWithoutPackets();
    EXPECT_EQ(events, (std::vector<std::string>{"about", "success 0"}));
    EXPECT_TRUE(Client->ConnectionKept());
}

TEST_F(RealServer, MissingFileIsAFailureWithItsErrorPage) {
    TNginxFixture nginx;
    RecordEvents();
    Client->Get(nginx.Url("/nothing/here.zip"));
    EXPECT_EQ(Client->ReplyNumber, 404);
    // A 404 does not raise: the call returns, and Body holds the error page.
    EXPECT_NE(Client->Body.find("404"), std::string::npos);
    EXPECT_EQ(EventsWithoutPackets(), (std::vector<std::string>{"about", "failure 0"}));
}

TEST_F(RealServer, RedirectChainAndItsCookie) {
    TNginxFixture nginx(R"(
        location = /one { return 302 /two; }
        location = /two { add_header Set-Cookie "step=two" always; return 302 /final.txt; }
        location = /echo { return 200 "cookie=[$http_cookie]"; }
    )");
    nginx.WriteFile("final.txt", "the end of the chain");
    RecordEvents();
    Client->Get(nginx.Url("/one"));
    EXPECT_EQ(Client->Body, "the end of the chain");
    EXPECT_EQ(Client->ReplyNumber, 200);
    const auto events = Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "redirect"), 2);
    // The cookie came with the second redirect, not with the final answer, so it has to outlast
    // the rest of the chain.
    EXPECT_EQ(Client->HeaderInfo.Cookie, "step=two");

    Client->Get(nginx.Url("/echo"));
    EXPECT_EQ(Client->Body, "cookie=[step=two]");
    // The same nginx under another host name counts as another host, so the cookie is not sent.
    // The brackets make the empty value visible.
    Client->Get(nginx.Url("/echo", "localhost"));
    EXPECT_EQ(Client->Body, "cookie=[]");
}

TEST_F(RealServer, GetThroughTheProxyArrivesWhole) {
    TNginxFixture nginx;
    TProxyFixture proxy;
    const std::string sha = nginx.WriteRandomFile("via/proxy.bin", FileSize, 5);
    Client->Proxy = "127.0.0.1";
    Client->ProxyPort = proxy.Port();
    Client->InputFileMode = true;
    Client->Body = PathIn("proxy.bin");
    RecordEvents();
    Client->Get(nginx.Url("/via/proxy.bin"));
    EXPECT_EQ(Client->ReplyNumber, 200);
    EXPECT_EQ(Sha256File(Client->Body), sha);
    // The connection is kept, but the proxy may close its end as soon as the answer is through,
    // and that close may be seen before the call returns.
    std::vector<std::string> events = EventsWithoutPackets();
    // Only a disconnect at the very end is dropped; an earlier one still fails the comparison. The
    // check for empty comes first because back() on an empty vector is undefined.
    if (!events.empty() && events.back() == "disconnect") events.pop_back();
    EXPECT_EQ(events, (std::vector<std::string>{"about", "success 0"}));
}

} // namespace
