// Hosts with addresses of both families: IPv6 addresses as Host, the race between the families
// over real loopback sockets, and TLS to an IPv6 address.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sock_fixture.h"
#include "tests/support/full_listener.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/tls_fixture.h"

using namespace qbtest;

namespace {

// Resolver hooks take no context. This one answers "localhost" as a host with both loopback
// addresses would, whatever this machine's hosts file lists.
platform::TResolveResult DualStackLocalhost(const char* name) {
    if (std::string(name) != "localhost") return {platform::WSAHOST_NOT_FOUND};
    return {0, 0, {"127.0.0.1", "::1"}};
}

// What one loopback address of a test host does with a connect.
enum class TBehaviour { Answers, Refuses, Silent };

// A host at one port on both ::1 and 127.0.0.1. An answering address greets with its name.
class TDualHost {
public:
    TDualHost(TBehaviour v6, TBehaviour v4) {
        // The port the system picks for ::1 may be taken on 127.0.0.1; another pick will do.
        for (int tries = 0;; ++tries) {
            try {
                V6 = TEnd();
                V4 = TEnd();
                PortNumber = Start(V6, "::1", v6, 0);
                Start(V4, "127.0.0.1", v4, PortNumber);
                return;
            } catch (const std::runtime_error&) {
                if (tries == 20) throw;
            }
        }
    }
    uint16_t Port() const { return PortNumber; }
    // Connects still waiting for an answer on each silent address.
    size_t Pending() const {
        return (V6.Full ? V6.Full->PendingConnects() : 0) +
               (V4.Full ? V4.Full->PendingConnects() : 0);
    }

private:
    struct TEnd {
        std::unique_ptr<TScriptedPeer> Peer;
        std::unique_ptr<TRefusedPort> Refused;
        std::unique_ptr<TFullListener> Full;
    };
    static uint16_t Start(TEnd& end, const std::string& address, TBehaviour behaviour,
                          uint16_t port) {
        switch (behaviour) {
        case TBehaviour::Answers:
            end.Peer = std::make_unique<TScriptedPeer>(
                std::vector<TConn>{{Send(address + "\r\n"), Silent}}, address, port);
            return end.Peer->Port();
        case TBehaviour::Refuses:
            end.Refused = std::make_unique<TRefusedPort>(address, port);
            return end.Refused->Port();
        case TBehaviour::Silent:
            end.Full = std::make_unique<TFullListener>(address, port);
            return end.Full->Port();
        }
        return 0;
    }

    TEnd V6, V4;
    uint16_t PortNumber = 0;
};

class DualStackTest : public TSockTest {
protected:
    void SetUp() override {
        TSockTest::SetUp();
        platform::SetResolverHook(&DualStackLocalhost);
        // Only a bound on a broken fallback, which would otherwise hang: every connect here
        // ends long before.
        Client->TimeOut = 20000;
        Client->OnHostResolved = [this](platform::TComponent*) { ++Resolved; };
        Client->OnConnectionFailed = [this](platform::TComponent*) { ++Failed; };
    }

    // The greeting of the address that the connection reached.
    std::string Greeting() {
        std::string line;
        Client->ReadLn(line);
        return line;
    }
    bool NoDelay() {
        int value = 0;
        int length = sizeof value;
        platform::getsockopt(Client->SocketHandle, platform::IPPROTO_TCP, platform::TCP_NODELAY,
                             &value, &length);
        return value != 0;
    }

    std::atomic<int> Resolved{0};
    std::atomic<int> Failed{0};
};

// An address as Host is taken as it is, without a lookup, and every connection sends at once.
TEST_F(DualStackTest, AddressesOfEitherFamilyConnectWithoutLookup) {
    for (const std::string address : {"::1", "127.0.0.1"}) {
        SCOPED_TRACE(address);
        TScriptedPeer peer({{Send(address + "\r\n"), Silent}}, address);
        Client->Host = address;
        Client->Port = peer.Port();
        Client->Connect();
        EXPECT_EQ(Greeting(), address + "\r\n");
        EXPECT_TRUE(NoDelay());
        EXPECT_TRUE(SameAddress(Client->RemoteAddress, Address(address)));
        EXPECT_EQ(Client->RemoteAddress.Ipv4.sin_port, platform::htons(peer.Port()));
        Client->Disconnect();
    }
    EXPECT_EQ(Resolved, 0);
    EXPECT_EQ(Client->LookupHandle, 0u);
}

struct THostCase {
    const char* Label;
    TBehaviour V6;
    TBehaviour V4;
    std::string Reached;
};

class DualStackHostTest : public DualStackTest, public ::testing::WithParamInterface<THostCase> {};

// Whichever family answers is reached, without a wait for the time-out; an address that does
// not answer at all is left behind after a moment, and its attempt is closed.
TEST_P(DualStackHostTest, ReachesTheFamilyThatAnswers) {
    TDualHost host(GetParam().V6, GetParam().V4);
    const size_t pendingBefore = host.Pending();
    Client->Host = "localhost";
    Client->Port = host.Port();
    Client->Connect();
    EXPECT_EQ(Greeting(), GetParam().Reached + "\r\n");
    EXPECT_TRUE(SameAddress(Client->RemoteAddress, Address(GetParam().Reached)));
    EXPECT_TRUE(NoDelay());
    EXPECT_EQ(Resolved, 1);
    EXPECT_EQ(host.Pending(), pendingBefore);
    Client->Disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, DualStackHostTest,
    ::testing::Values(
        THostCase{"BothAnswerIPv6First", TBehaviour::Answers, TBehaviour::Answers, "::1"},
        THostCase{"OnlyIPv6Answers", TBehaviour::Answers, TBehaviour::Refuses, "::1"},
        THostCase{"OnlyIPv4Answers", TBehaviour::Refuses, TBehaviour::Answers, "127.0.0.1"},
        THostCase{"IPv6Silent", TBehaviour::Silent, TBehaviour::Answers, "127.0.0.1"},
        THostCase{"IPv4Silent", TBehaviour::Answers, TBehaviour::Silent, "::1"}),
    [](const auto& info) { return std::string(info.param.Label); });

// The race is one more wait of Connect: it fails when every address refuses, and the time-out
// and an abort end it while both attempts are under way. Nothing of it is left behind.
TEST_F(DualStackTest, RaceEndsByRefusalTimeOutAndAbort) {
    Client->Host = "localhost";
    {
        TDualHost host(TBehaviour::Refuses, TBehaviour::Refuses);
        Client->Port = host.Port();
        EXPECT_EQ(Raised([&] { Client->Connect(); }),
                  (TRaised{"Connection Failed", platform::TFailureKind::Refused, 10061}));
        EXPECT_FALSE(Client->NotifyOK);
    }
    {
        TDualHost host(TBehaviour::Silent, TBehaviour::Silent);
        const size_t pendingBefore = host.Pending();
        Client->Port = host.Port();
        Client->TimeOut = 600;
        EXPECT_EQ(RaisedText<ESockError>([&] { Client->Connect(); }), "Connection Timed out");
        EXPECT_TRUE(Client->TimedOut);
        EXPECT_FALSE(Client->TimeOutTimer()->Running());
        EXPECT_EQ(host.Pending(), pendingBefore);

        Client->TimeOut = 0;
        TActWhen abort([&] { return host.Pending() == pendingBefore + 2; },
                       [&] { Client->Abort(); });
        EXPECT_EQ(RaisedText<ESockError>([&] { Client->Connect(); }), "Connection Canceled");
        EXPECT_EQ(host.Pending(), pendingBefore);
    }
    EXPECT_EQ(Failed, 3);
    EXPECT_FALSE(Client->Connected);

    // The component connects as before afterwards.
    TDualHost host(TBehaviour::Refuses, TBehaviour::Answers);
    Client->Port = host.Port();
    Client->Connect();
    EXPECT_EQ(Greeting(), "127.0.0.1\r\n");
}

// An IPv6 address is matched against the certificate's IP entries and never sent as the server
// name; a name is sent.
TEST_F(DualStackTest, TlsChecksAnIPv6AddressAgainstTheCertificate) {
    TTestCertificates certificates;
    Client->Secure = true;
    Client->CaFile = certificates.CaFile().string();
    struct TCase {
        std::string Host;
        const TCertificatePair* Certificate;
        std::string Raised;
        std::string ServerName;
    };
    const TCase cases[] = {
        {"::1", &certificates.Server, "<no exception>", ""},
        {"localhost", &certificates.Server, "<no exception>", "localhost"},
        {"::1", &certificates.OtherName, "TLS: certificate is not valid for ::1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Host);
        TTlsPeer peer(*c.Certificate, "secure\r\n", TTlsPeer::TEnd::Closed, 1, "::1");
        Client->Host = c.Host;
        Client->Port = peer.Port();
        EXPECT_EQ(RaisedText<ESockError>([&] { Client->Connect(); }), c.Raised);
        if (c.Raised == "<no exception>") {
            Client->Write("hello\r\n\r\n");
            EXPECT_EQ(Greeting(), "secure\r\n");
            EXPECT_EQ(peer.ServerName(), c.ServerName);
        }
        Client->Disconnect();
    }
}

TEST_F(DualStackTest, TunnelToAnIPv6AddressBracketsIt) {
    TScriptedPeer proxy({{ExpectRequest, Send("HTTP/1.0 403 Forbidden\r\n\r\n"), Close}});
    Client->Secure = true;
    Client->Host = "::1";
    Client->Port = 443;
    Client->Proxy = "127.0.0.1";
    Client->ProxyPort = proxy.Port();
    EXPECT_EQ(Raised([&] { Client->Connect(); }),
              (TRaised{"Proxy refused the tunnel: HTTP/1.0 403 Forbidden",
                       platform::TFailureKind::ProxyRefused}));
    EXPECT_EQ(proxy.Received(0), "CONNECT [::1]:443 HTTP/1.0\r\nHost: [::1]:443\r\n\r\n");
    Client->Disconnect();
}

} // namespace
