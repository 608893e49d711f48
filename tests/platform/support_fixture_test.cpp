// Checks of the test support itself: the scripted peer, and the nginx and proxy fixtures, each
// driven by a plain blocking POSIX client so that a fault here is not mistaken for one in the
// socket layer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/proxy_fixture.h"
#include "tests/support/scripted_peer.h"

namespace qbtest {
namespace {

// A blocking loopback connection with a generous receive time-out, so that a broken fixture
// fails the test instead of hanging it.
class TPlainClient {
public:
    explicit TPlainClient(uint16_t port) {
        Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval limit{20, 0};
        setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        ConnectError =
            connect(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    }
    ~TPlainClient() { Close(); }

    void Close() {
        if (Fd >= 0) close(Fd);
        Fd = -1;
    }
    void SendAll(const std::string& bytes) {
        ASSERT_EQ(send(Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    void SetReceiveLimit(int ms) {
        timeval limit{ms / 1000, (ms % 1000) * 1000};
        setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    // Reads until the server closes or `size` bytes came; the error that ended it, or 0.
    int ReadAll(std::string& into, size_t size = std::string::npos) {
        char buffer[65536];
        while (into.size() < size) {
            ssize_t n = recv(Fd, buffer, std::min(sizeof buffer, size - into.size()), 0);
            if (n == 0) return 0;
            if (n < 0) return errno;
            into.append(buffer, static_cast<size_t>(n));
        }
        return 0;
    }

    int ConnectError = 0;

private:
    int Fd = -1;
};

std::string Body(const std::string& response) {
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

TEST(ScriptedPeer, ServesItsConnectionsInOrderAndRecordsWhatArrived) {
    const std::string response = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
    TScriptedPeer peer({
        TConn{ExpectRequest, Send(response, {1, 7, 3}), Pause(20), Close},
        TConn{ExpectBytes(5), Send("x"), ExpectBytes(1), Reset},
    });

    // The request is followed by bytes the peer must record but not treat as part of it.
    TPlainClient first(peer.Port());
    ASSERT_EQ(first.ConnectError, 0);
    first.SendAll("GET /a.bin HTTP/1.0\r\nHost: localhost\r\n\r\nextra");
    std::string got;
    EXPECT_EQ(first.ReadAll(got), 0); // a clean close after the whole answer
    EXPECT_EQ(got, response);
    first.Close();
    ASSERT_TRUE(peer.WaitClientClosed(0));
    EXPECT_EQ(peer.Received(0), "GET /a.bin HTTP/1.0\r\nHost: localhost\r\n\r\nextra");

    TPlainClient second(peer.Port());
    second.SendAll("hello");
    std::string x;
    EXPECT_EQ(second.ReadAll(x, 1), 0);
    EXPECT_EQ(x, "x");
    second.SendAll("!");
    std::string rest;
    EXPECT_EQ(second.ReadAll(rest), ECONNRESET);
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Received(1), "hello!");
    EXPECT_EQ(peer.Accepted(), 2u);
}

TEST(ScriptedPeer, StopsAtOnceWhateverTheClientDoes) {
    // Nobody ever connects: the destructor must not wait for a client.
    { TScriptedPeer unused({TConn{ExpectRequest, Close}}); }

    // A silent connection stays open, unanswered, until the peer stops; then the client sees the
    // end of the stream.
    auto peer = std::make_unique<TScriptedPeer>(std::vector<TConn>{TConn{ExpectRequest, Silent}});
    TPlainClient client(peer->Port());
    client.SendAll("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(peer->Wait());
    client.SetReceiveLimit(100);
    std::string got;
    EXPECT_EQ(client.ReadAll(got), EAGAIN);
    client.SetReceiveLimit(20'000);
    peer.reset();
    EXPECT_EQ(client.ReadAll(got), 0);
    EXPECT_EQ(got, "");
}

TEST(ScriptedPeer, RefusedPortAndSilentServer) {
    TRefusedPort refused;
    EXPECT_EQ(TPlainClient(refused.Port()).ConnectError, ECONNREFUSED);

    TSilentServer silent;
    TPlainClient a(silent.Port()), b(silent.Port());
    ASSERT_EQ(a.ConnectError, 0);
    ASSERT_EQ(b.ConnectError, 0);
    a.SendAll("GET / HTTP/1.0\r\n\r\n");
    a.SetReceiveLimit(100);
    std::string got;
    EXPECT_EQ(a.ReadAll(got), EAGAIN);
    EXPECT_EQ(got, "");
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(Sha256Hex(std::string(1'000'000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(NginxFixture, ServesFilesAndTheTestsOwnLocations) {
    uint16_t port;
    {
        TNginxFixture nginx(
            R"(location = /moved { add_header Set-Cookie "id=7; path=/"; return 302 /a.bin; })");
        port = nginx.Port();
        const size_t size = 3 * 1024 * 1024 + 5;
        std::string sha = nginx.WriteRandomFile("a.bin", size, 42);
        EXPECT_EQ(sha, Sha256Hex(RandomBytes(size, 42)));
        EXPECT_EQ(Sha256File(nginx.Root() / "a.bin"), sha);

        TPlainClient get(nginx.Port());
        get.SendAll("GET /a.bin HTTP/1.0\r\nHost: localhost\r\n\r\n");
        std::string response;
        EXPECT_EQ(get.ReadAll(response), 0);
        EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response.substr(0, 200);
        EXPECT_EQ(Sha256Hex(Body(response)), sha);

        TPlainClient moved(nginx.Port());
        moved.SendAll("GET /moved HTTP/1.0\r\nHost: localhost\r\n\r\n");
        std::string redirect;
        EXPECT_EQ(moved.ReadAll(redirect), 0);
        EXPECT_EQ(redirect.rfind("HTTP/1.1 302", 0), 0u) << redirect;
        EXPECT_NE(redirect.find("\r\nSet-Cookie: id=7; path=/\r\n"), std::string::npos) << redirect;
        EXPECT_NE(redirect.find("/a.bin\r\n"), std::string::npos) << redirect;
    }
    // The fixture took its server with it.
    EXPECT_FALSE(PortAnswers(port));
}

TEST(ProxyFixture, ForwardsAGetToNginx) {
    TNginxFixture nginx;
    nginx.WriteFile("dir/page.htm", "<a href=\"x.zip\">x</a>");
    TProxyFixture proxy;

    TPlainClient client(proxy.Port());
    client.SendAll("GET " + nginx.Url("/dir/page.htm") + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    std::string response;
    EXPECT_EQ(client.ReadAll(response), 0);
    EXPECT_EQ(response.rfind("HTTP/1.", 0), 0u) << response;
    EXPECT_NE(response.find(" 200 "), std::string::npos) << response;
    EXPECT_EQ(Body(response), "<a href=\"x.zip\">x</a>") << proxy.Log();
}

} // namespace
} // namespace qbtest
