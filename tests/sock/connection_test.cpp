// Resolving and connecting: dotted addresses, lookups through the window's thread, failures,
// cancellation from another thread and time-outs.
#include <gtest/gtest.h>

// The platform's socket names are also macros of the system's headers, so these come after.
#include "sock_fixture.h"
#include "tests/support/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qbtest;

namespace {

const std::string LongLabel(70, 'q'); // longer than a DNS label may be: fails before any query

// Resolver hooks take no context, so their knobs are globals.
std::atomic<bool> ResolverReleased{false};
std::atomic<int> ResolverCalls{0};

platform::TResolveResult FailingResolver(const char*) {
    ++ResolverCalls;
    return {platform::WSAHOST_NOT_FOUND, 0};
}

// Answers only after the test releases it (or after a generous limit, so it never hangs).
platform::TResolveResult HeldResolver(const char*) {
    ++ResolverCalls;
    WaitUntil([] { return ResolverReleased.load(); });
    return {platform::WSAHOST_NOT_FOUND, 0};
}

// Every name is 127.0.0.1, after a second.
platform::TResolveResult SlowLoopbackResolver(const char*) {
    ++ResolverCalls;
    std::this_thread::sleep_for(1s);
    return {0, htonl(INADDR_LOOPBACK)};
}

class ConnectionTest : public TSockTest {
protected:
    void SetUp() override {
        TSockTest::SetUp();
        ResolverReleased = false;
        ResolverCalls = 0;
        Client->OnHostResolved = [this](platform::TComponent* sender) {
            EXPECT_EQ(sender, Client);
            ++Resolved;
        };
        Client->OnConnectionFailed = [this](platform::TComponent*) {
            EXPECT_FALSE(Client->Connected);
            ++Failed;
        };
    }
    void TearDown() override {
        ResolverReleased = true;
        TSockTest::TearDown();
    }

    std::atomic<int> Resolved{0};
    std::atomic<int> Failed{0};
};

TEST_F(ConnectionTest, DottedAddressConnectsWithoutLookup) {
    TScriptedPeer peer({TConn{Silent}});
    ConnectTo(peer.Port());
    EXPECT_TRUE(Client->Connected);
    EXPECT_EQ(Resolved, 0);
    EXPECT_EQ(Client->LookupHandle, 0u);
    EXPECT_EQ(Client->RemoteAddress.si_family, AF_INET);
    EXPECT_EQ(Client->RemoteAddress.Ipv4.sin_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(Client->RemoteAddress.Ipv4.sin_port, htons(peer.Port()));
    EXPECT_TRUE(WaitUntil([&] { return peer.Accepted() == 1; }));
}

TEST_F(ConnectionTest, HostNameIsResolvedThroughTheWindowThread) {
    TScriptedPeer peer({TConn{Silent}});
    Client->Host = "localhost";
    Client->Port = peer.Port();
    Client->Connect();
    EXPECT_TRUE(Client->Connected);
    EXPECT_EQ(Resolved, 1);
    EXPECT_NE(Client->LookupHandle, 0u);
    EXPECT_EQ(Client->RemoteAddress.Ipv4.sin_addr, htonl(INADDR_LOOPBACK));
}

TEST_F(ConnectionTest, PortAbove65535UsesItsLow16Bits) {
    TScriptedPeer peer({TConn{Silent}});
    Client->Host = "127.0.0.1";
    Client->Port = 65536 + peer.Port();
    Client->Connect();
    EXPECT_TRUE(WaitUntil([&] { return peer.Accepted() == 1; }));
    EXPECT_EQ(Client->RemoteAddress.Ipv4.sin_port, htons(peer.Port()));
}

TEST_F(ConnectionTest, ProxyReplacesHostAndPort) {
    TScriptedPeer peer({TConn{Silent}});
    Client->Host = LongLabel; // would fail if it were looked up
    Client->Port = 1;
    Client->Proxy = "127.0.0.1";
    Client->ProxyPort = peer.Port();
    Client->Connect();
    EXPECT_TRUE(WaitUntil([&] { return peer.Accepted() == 1; }));
    EXPECT_EQ(Resolved, 0);
}

// A failed lookup calls OnInvalidHost once; a handler that claims to have handled it gets one
// more lookup, and a second failure ends the call without asking it again.
struct TBadHostCase {
    const char* Label;
    std::string Host;
    bool UseFailingResolver;
};

class BadHostTest : public ConnectionTest, public ::testing::WithParamInterface<TBadHostCase> {};

TEST_P(BadHostTest, FailsFastWithNullRemoteAddress) {
    if (GetParam().UseFailingResolver) platform::SetResolverHook(&FailingResolver);
    Client->Host = GetParam().Host;
    Client->Port = 80;
    int invalidHostCalls = 0;
    Client->OnInvalidHost = [&](bool& handled) {
        ++invalidHostCalls;
        handled = true;
    };
    EXPECT_EQ(Raised([&] { Client->Connect(); }),
              (TRaised{"Null Remote Address", platform::TFailureKind::LookupFailed}));
    EXPECT_EQ(invalidHostCalls, 1);
    EXPECT_EQ(Client->RemoteAddress.si_family, 0);
    EXPECT_FALSE(Client->Connected);
    if (GetParam().UseFailingResolver) {
        EXPECT_EQ(ResolverCalls, 2);
    }

    Client->OnInvalidHost = nullptr;
    EXPECT_EQ(RaisedText<ESockError>([&] { Client->Connect(); }), "Null Remote Address");
}

INSTANTIATE_TEST_SUITE_P(
    Names, BadHostTest,
    ::testing::Values(TBadHostCase{"LabelTooLong", LongLabel + ".test", false},
                      TBadHostCase{"Name70000Chars", std::string(70000, 'h'), false},
                      TBadHostCase{"ResolverSaysNotFound", "nowhere.test", true}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST_F(ConnectionTest, InvalidHostHandlerMayCorrectTheHost) {
    TScriptedPeer peer({TConn{Silent}});
    Client->Host = LongLabel;
    Client->Port = peer.Port();
    Client->OnInvalidHost = [&](bool& handled) {
        Client->Host = "127.0.0.1";
        handled = true;
    };
    Client->Connect();
    EXPECT_TRUE(Client->Connected);
}

TEST_F(ConnectionTest, RefusedConnectionFiresConnectionFailedThenRaises) {
    TRefusedPort refused;
    Client->Host = "127.0.0.1";
    Client->Port = refused.Port();
    // Refused, as the notification's error number tells.
    EXPECT_EQ(Raised([&] { Client->Connect(); }),
              (TRaised{"Connection Failed", platform::TFailureKind::Refused, 10061}));
    EXPECT_EQ(Failed, 1);
    EXPECT_FALSE(Client->NotifyOK);
    EXPECT_FALSE(Client->Connected);
}

TEST_F(ConnectionTest, SecondConnectWithoutDisconnectIsRefused) {
    TScriptedPeer peer({TConn{Silent}, TConn{Silent}});
    ConnectTo(peer.Port());
    EXPECT_EQ(Raised([&] { Client->Connect(); }),
              (TRaised{"Already connected", platform::TFailureKind::Other}));
    // After a disconnect the fresh socket connects again.
    Client->Disconnect();
    ConnectTo(peer.Port());
    EXPECT_TRUE(WaitUntil([&] { return peer.Accepted() == 2; }));
}

TEST_F(ConnectionTest, DisconnectWithoutConnectionPutsAFreshSocketInPlace) {
    int disconnects = 0;
    Client->OnDisconnect = [&](platform::TComponent*) { ++disconnects; };
    platform::SOCKET before = Client->SocketHandle;
    Client->Disconnect();
    EXPECT_EQ(disconnects, 1);
    EXPECT_NE(Client->SocketHandle, before);
    EXPECT_NE(Client->SocketHandle, platform::INVALID_SOCKET);
}

// Abort pressed on another thread while Connect waits: with the window's thread held up, the
// lookup reply and the connect notification wait in its queue, and only the abort can end
// the wait.
TEST_F(ConnectionTest, AbortDuringLookupRaisesHostLookupCanceled) {
    int invalidHostCalls = 0;
    Client->OnInvalidHost = [&](bool&) { ++invalidHostCalls; };
    Client->Host = "localhost";
    Client->Port = 1;
    {
        TWindowBlock block(Window);
        TActWhen abort([&] { return Client->LookupHandle != 0; }, [&] { Client->Abort(); });
        EXPECT_EQ(Raised([&] { Client->Connect(); }),
                  (TRaised{"Host Lookup Canceled", platform::TFailureKind::Aborted}));
    }
    EXPECT_EQ(invalidHostCalls, 0);
    EXPECT_EQ(Resolved, 0);

    // The abandoned lookup's reply is dispatched now and must change nothing: the next connect
    // waits for its own notification.
    TScriptedPeer peer({TConn{Silent}});
    Window.Run([] {});
    ConnectTo(peer.Port());
    EXPECT_TRUE(Client->Connected);
}

TEST_F(ConnectionTest, AbortDuringConnectRaisesConnectionCanceled) {
    TScriptedPeer peer({TConn{Silent}});
    {
        TWindowBlock block(Window);
        TActWhen abort([&] { return peer.Accepted() == 1; }, [&] { Client->Abort(); });
        EXPECT_EQ(Raised([&] { ConnectTo(peer.Port()); }),
                  (TRaised{"Connection Canceled", platform::TFailureKind::Aborted}));
    }
    EXPECT_EQ(Failed, 1);
    // The cancel is forgotten by the next Connect: an abort from before it does not stop it.
    Client->Disconnect();
    Client->Abort();
    TScriptedPeer second({TConn{Silent}});
    ConnectTo(second.Port());
    EXPECT_TRUE(Client->Connected);
}

TEST_F(ConnectionTest, LookupTimesOut) {
    platform::SetResolverHook(&HeldResolver);
    Client->TimeOut = 300;
    Client->Host = "held.test";
    Client->Port = 1;
    EXPECT_EQ(Raised([&] { Client->Connect(); }),
              (TRaised{"Host Lookup Timed Out", platform::TFailureKind::LookupTimedOut}));
    EXPECT_TRUE(Client->TimedOut);
    EXPECT_FALSE(Client->TimeOutTimer()->Running());

    // The late reply of the timed-out lookup is ignored by the next connection.
    ResolverReleased = true;
    TScriptedPeer peer({TConn{Silent}});
    ConnectTo(peer.Port());
    EXPECT_TRUE(Client->Connected);
}

// A listening socket whose accept queue is full: the kernel drops further SYNs, so a connect
// to it neither succeeds nor fails for seconds.
class TFullBacklog {
public:
    TFullBacklog() {
        Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(Listener, 0);
        socklen_t length = sizeof address;
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length);
        PortNumber = ntohs(address.sin_port);
        for (int& filler : Fillers) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        std::this_thread::sleep_for(50ms);
    }
    ~TFullBacklog() {
        for (int filler : Fillers) ::close(filler);
        ::close(Listener);
    }
    uint16_t Port() const { return PortNumber; }

private:
    int Listener = -1;
    int Fillers[3] = {-1, -1, -1};
    uint16_t PortNumber = 0;
};

TEST_F(ConnectionTest, ConnectTimesOut) {
    TFullBacklog backlog;
    Client->TimeOut = 300;
    EXPECT_EQ(Raised([&] { ConnectTo(backlog.Port()); }),
              (TRaised{"Connection Timed out", platform::TFailureKind::ConnectTimedOut}));
    EXPECT_EQ(Failed, 1);
    EXPECT_TRUE(Client->TimedOut);
    EXPECT_FALSE(Client->Connected);
}

// Each wait has its own countdown: a one-second lookup and a one-second connect both fit
// under a time-out of 1.5 seconds, although together they take longer.
TEST_F(ConnectionTest, LookupAndConnectEachGetTheirOwnTimeOut) {
    platform::SetResolverHook(&SlowLoopbackResolver);
    TScriptedPeer peer({TConn{Silent}});
    Client->TimeOut = 1500;
    Client->Host = "slow.test";
    Client->Port = peer.Port();
    // Hold the window thread up for a second once the lookup is over, so the connect
    // notification comes a second late.
    std::atomic<bool> holding{false};
    Client->OnHostResolved = [&](platform::TComponent*) {
        ++Resolved;
        Window.Post([&] {
            holding = true;
            std::this_thread::sleep_for(1s);
        });
        WaitUntil([&] { return holding.load(); });
    };
    Client->Connect();
    EXPECT_TRUE(Client->Connected);
    EXPECT_EQ(ResolverCalls, 1);
}

TEST_F(ConnectionTest, TimeOutZeroArmsNoWindowTimer) {
    TScriptedPeer peer({TConn{Silent}});
    Client->TimeOut = 0;
    Client->TimerOn();
    EXPECT_EQ(Client->TimeOutTimer()->Interval(), 0u);
    EXPECT_TRUE(Client->TimeOutTimer()->Enabled());
    EXPECT_FALSE(Client->TimeOutTimer()->Running());
    Client->TimerOff();
    ConnectTo(peer.Port());
    EXPECT_TRUE(Client->Connected);
}

TEST_F(ConnectionTest, NegativeTimeOutIsARangeError) {
    TScriptedPeer peer({TConn{Silent}});
    ConnectTo(peer.Port());
    Client->TimeOut = -1;
    std::string line;
    EXPECT_EQ(RaisedText<platform::ERangeError>([&] { Client->ReadLn(line); }),
              "Range check error");
}

// A peer that accepts and closes while the window's thread is held: both notifications wait in
// its queue and are handled back to back once it runs again. The connect did succeed, so Connect
// returns, and the first read meets the end of the data.
TEST_F(ConnectionTest, AcceptThenCloseDuringTheConnectWait) {
    // Non-blocking, so the peer thread polls for the connection instead of hanging on it.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    TWindowBlock block(Window);
    std::atomic<bool> closed{false};
    TActWhen peer(
        [&] {
            int accepted = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (accepted < 0) return false;
            ::close(accepted);
            return true;
        },
        [&] {
            closed = true;
            block.Release();
        });
    EXPECT_EQ(RaisedText<ESockError>([&] { ConnectTo(ntohs(address.sin_port)); }),
              "<no exception>");
    EXPECT_TRUE(closed);
    EXPECT_EQ(Failed, 0);
    std::string text = "untouched";
    Client->CaptureString(text);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(WaitUntil([&] { return !Client->Connected; }));
    ::close(listener);
}

// Every name is 127.0.0.1, once the test releases it.
platform::TResolveResult HeldLoopbackResolver(const char*) {
    ++ResolverCalls;
    WaitUntil([] { return ResolverReleased.load(); });
    return {0, htonl(INADDR_LOOPBACK)};
}

// An abandoned lookup that answers later, while nothing waits for it, changes no flag; had it
// counted, its success would read as the answer to whatever lookup came next.
TEST_F(ConnectionTest, LateReplyOfAnAbandonedLookupChangesNothing) {
    platform::SetResolverHook(&HeldLoopbackResolver);
    Client->Host = "held.test";
    Client->Port = 1;
    {
        TActWhen abort([&] { return ResolverCalls == 1; }, [&] { Client->Abort(); });
        EXPECT_EQ(RaisedText<ESockError>([&] { Client->Connect(); }), "Host Lookup Canceled");
    }
    const bool notifyOK = Client->NotifyOK;
    const bool lookupDone = Client->LookupDone;
    ResolverReleased = true;
    // The reply is posted as soon as the resolver returns; a task posted after that pause is
    // handled after the reply, so by then the reply has had whatever effect it has.
    std::this_thread::sleep_for(200ms);
    Window.Run([] {});
    EXPECT_EQ(Client->NotifyOK, notifyOK);
    EXPECT_EQ(Client->LookupDone, lookupDone);
    EXPECT_FALSE(Client->Connected);
    EXPECT_EQ(Resolved, 0);
}

} // namespace
