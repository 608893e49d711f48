// The component itself: Winsock start-up count, status levels and what the notification handler
// does with each notification.
#include <gtest/gtest.h>

#include "sock_fixture.h"
#include "tests/support/scripted_peer.h"

using namespace qbtest;

namespace {

// The test sets the thread's last Winsock error by hand and then calls CheckSocketError, so no
// network is involved. The argument names the one error the caller is ready to tolerate.
TEST_F(TSockTest, CheckSocketErrorRaisesOnlyRealErrors) {
    std::vector<std::string> reported;
    Client->OnSocketError = [&](platform::TComponent* sender, uint16_t number,
                                const std::string& text) {
        EXPECT_EQ(sender, Client);
        reported.push_back(std::to_string(number) + " " + text);
    };
    // WSAEWOULDBLOCK passes because it is the argument; 10000, 42 and 0 pass because numbers up to
    // 10000 are not treated as socket errors. LastErrorCode is updated even when nothing is
    // raised.
    for (int tolerated : {platform::WSAEWOULDBLOCK, 10000, 42, 0}) {
        platform::WSASetLastError(tolerated);
        EXPECT_NO_THROW(Client->CheckSocketError(platform::WSAEWOULDBLOCK)) << tolerated;
        EXPECT_EQ(Client->LastErrorCode, tolerated);
    }
    platform::WSASetLastError(platform::WSAECONNRESET);
    EXPECT_EQ(RaisedText<ESockError>([&] { Client->CheckSocketError(platform::WSAEWOULDBLOCK); }),
              "10054:Connection reset by peer");
    EXPECT_EQ(Client->LastErrorCode, platform::WSAECONNRESET);
    // A single entry shows that the four tolerated numbers never reached the handler. 10054
    // appears twice because the handler puts the number before a text that already starts with it.
    EXPECT_EQ(reported, std::vector<std::string>{"10054 10054:Connection reset by peer"});
}

// The error raised carries its number, and the kind the number stands for: a refusal, a
// connection that broke, or another failed call.
TEST_F(TSockTest, CheckSocketErrorRaisesTheKindOfItsNumber) {
    using platform::TFailureKind;
    // The last row has a number without a known text: 10100 gives "Unknown Error No. 10100", with
    // no "10100:" in front, and falls into the general SocketError kind.
    const struct {
        int Number;
        TRaised Expected;
    } rows[] = {
        {platform::WSAECONNREFUSED, {"10061:Connection refused", TFailureKind::Refused, 10061}},
        {platform::WSAECONNRESET,
         {"10054:Connection reset by peer", TFailureKind::ConnectionLost, 10054}},
        {platform::WSAECONNABORTED,
         {"10053:Software caused connection abort", TFailureKind::ConnectionLost, 10053}},
        {platform::WSAENETRESET,
         {"10052:Network dropped connection or reset", TFailureKind::ConnectionLost, 10052}},
        {platform::WSAETIMEDOUT, {"10060:Connection timed out", TFailureKind::SocketError, 10060}},
        {platform::WSAENETUNREACH,
         {"10051:Network is unreachable", TFailureKind::SocketError, 10051}},
        {10100, {"Unknown Error No. 10100", TFailureKind::SocketError, 10100}},
    };
    for (const auto& row : rows) {
        platform::WSASetLastError(row.Number);
        EXPECT_EQ(Raised([&] { Client->CheckSocketError(platform::WSAEWOULDBLOCK); }),
                  row.Expected);
    }
}

TEST(WinsockStartup, CountedOverTwoComponents) {
    TWindowThread window;
    // The count belongs to the class, not to one component, so a client left alive by another test
    // would shift each count checked below.
    ASSERT_EQ(TTcpClient::WinsockUsers(), 0);
    TTcpClient* first = window.Run([] { return new TTcpClient(nullptr); });
    TTcpClient* second = window.Run([] { return new TTcpClient(nullptr); });
    EXPECT_EQ(TTcpClient::WinsockUsers(), 2);

    // Only the component that started Winsock holds the start-up details. The second one merely
    // raises the count, so its list stays empty and its wVersion stays 0.
    const auto& info = first->WinsockInfo();
    // This has to stop the test on failure, since the loop below indexes six entries.
    ASSERT_EQ(info.Count(), 6);
    const char* prefixes[] = {"Version= ", "High Version= ", "Description= ",
                              "System= ",  "Max Sockets= ",  "Max Udp pack size= "};
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(info[i].rfind(prefixes[i], 0), 0u) << info[i];
    EXPECT_EQ(info[0], "Version= 1.1");
    EXPECT_EQ(second->WinsockInfo().Count(), 0);
    EXPECT_EQ(second->WinsockData().wVersion, 0);

    // Destroying the first leaves Winsock running for the second, which can still connect.
    window.Run([&] { delete first; });
    EXPECT_EQ(TTcpClient::WinsockUsers(), 1);
    {
        // The inner block ends the peer before the last component is deleted and Winsock is shut
        // down with it.
        TScriptedPeer peer({TConn{Silent}});
        second->Host = "127.0.0.1";
        second->Port = peer.Port();
        EXPECT_NO_THROW(second->Connect());
        EXPECT_TRUE(second->Connected);
    }
    window.Run([&] { delete second; });
    EXPECT_EQ(TTcpClient::WinsockUsers(), 0);
    // Cleaned up: sockets can no longer be made.
    EXPECT_EQ(platform::socket(platform::AF_INET, platform::SOCK_STREAM, 0),
              platform::INVALID_SOCKET);
    // The error must be read straight after the failed socket call, before another Winsock call
    // can replace it.
    EXPECT_EQ(platform::WSAGetLastError(), platform::WSANOTINITIALISED);
}

TEST_F(TSockTest, AcceptIsRefusedWithAClearError) {
    EXPECT_EQ(RaisedText<ESockError>([&] { Client->Accept(); }),
              "Accept is not supported: this client makes outgoing connections only");
}

// Which statuses reach OnStatus at each level, for a connect to a dotted address, a write and
// a disconnect.
struct TLevelCase {
    int32_t Level;
    // Order matters here, and the last entry is also what LastStatus must return afterwards.
    std::vector<std::string> Delivered;
};

class StatusLevelTest : public TSockTest, public ::testing::WithParamInterface<TLevelCase> {};

TEST_P(StatusLevelTest, OnlyLevelsUpToReportLevelAreDelivered) {
    TScriptedPeer peer({TConn{ExpectBytes(4), Silent}});
    TRecorder statuses;
    // The level and the handler are set before connecting, because at level 8 the connect itself
    // delivers the first four statuses.
    Client->ReportLevel = GetParam().Level;
    Client->OnStatus = [&](platform::TComponent* sender, std::string status) {
        EXPECT_EQ(sender, Client);
        statuses.Add(std::move(status));
    };
    ConnectTo(peer.Port());
    Client->Write("ping");
    Client->Disconnect();
    // The peer stays silent, so the window's thread reports nothing of its own.
    EXPECT_EQ(statuses.Snapshot(), GetParam().Delivered);
    // A status above the report level is not remembered either: at levels 0 and 2 LastStatus is
    // still empty after the whole exchange.
    EXPECT_EQ(Client->LastStatus(),
              GetParam().Delivered.empty() ? "" : GetParam().Delivered.back());
}

// Level 4 delivers the sixth and tenth of the ten statuses seen at level 8. There, one Timer On
// and Timer Off pair belongs to the connect and the other to the write.
INSTANTIATE_TEST_SUITE_P(
    Levels, StatusLevelTest,
    ::testing::Values(TLevelCase{0, {}}, TLevelCase{2, {}},
                      TLevelCase{4, {"Sending Buffer", "Request Close Socket"}},
                      TLevelCase{8,
                                 {"Connecting", "Resolve Host", "Timer On", "Timer Off", "Write",
                                  "Sending Buffer", "Timer On", "Timer Off", "Disconnecting",
                                  "Request Close Socket"}}));

TEST_F(TSockTest, RaisingStatusHandlerDoesNotDisturbTheOperation) {
    TScriptedPeer peer({TConn{ExpectBytes(6), Send("ok\r\n"), Silent}});
    Client->ReportLevel = 8;
    // The handler throws on each status, yet LastStatus still ends as "Timer Off", so the text is
    // stored whether or not the handler succeeds.
    Client->OnStatus = [](platform::TComponent*, std::string) { throw std::runtime_error("boom"); };
    ConnectTo(peer.Port());
    Client->Writeln("ping");
    std::string line;
    Client->ReadLn(line);
    EXPECT_EQ(line, "ok\r\n");
    EXPECT_EQ(Client->LastStatus(), "Timer Off");
}

TEST_F(TSockTest, ConnectNotificationWithErrorLeavesConnectedFalse) {
    platform::SOCKET socket = Client->SocketHandle;
    // The message is handed over on the window's thread, where real notifications are handled too.
    Window.Run([&] {
        // The reply macro packs the event into the low word and the error into the high word. The
        // client's current handle is used so that the notification is not dismissed as stale.
        TSocketMessage message{
            WM_SOCKETNOTIFY, socket,
            platform::WSAMAKESELECTREPLY(platform::FD_CONNECT, platform::WSAECONNREFUSED)};
        Client->HandleSocketMessage(message);
    });
    EXPECT_FALSE(Client->NotifyOK);
    EXPECT_FALSE(Client->Connected);
}

// The peer's close notification closes the socket only when nothing is left to read; a
// notification about a socket that was closed since changes nothing at all.
TEST_F(TSockTest, CloseNotificationClosesOnlyWhenNothingWaits) {
    TScriptedPeer peer({TConn{Send("abc"), Silent}});
    // Atomic because the handler runs on the window's thread while the test reads the count from
    // its own.
    std::atomic<int> disconnects{0};
    Client->OnDisconnect = [&](platform::TComponent*) { ++disconnects; };
    ConnectTo(peer.Port());
    // Without this wait the first notification could come before "abc" does, find nothing to read
    // and close the socket.
    ASSERT_TRUE(WaitUntil([&] { return Client->DataAvailable(); }));
    auto notifyClose = [&](platform::SOCKET socket) {
        Window.Run([&] {
            TSocketMessage message{WM_SOCKETNOTIFY, socket,
                                   platform::WSAMAKESELECTREPLY(platform::FD_CLOSE, 0)};
            Client->HandleSocketMessage(message);
        });
    };

    platform::SOCKET first = Client->SocketHandle;
    notifyClose(first);
    EXPECT_EQ(Client->SocketHandle, first);
    EXPECT_TRUE(Client->Connected);
    EXPECT_EQ(disconnects, 0);

    std::string text;
    // The limit of 3 lets the capture return: the peer stays open and silent, so a capture without
    // a limit would go on waiting.
    Client->CaptureString(text, 3);
    EXPECT_EQ(text, "abc");
    notifyClose(first);
    // The handle changes with the close, which makes the old value in first a stale one for the
    // last notification.
    EXPECT_NE(Client->SocketHandle, first);
    EXPECT_FALSE(Client->Connected);
    EXPECT_EQ(disconnects, 1);

    platform::SOCKET fresh = Client->SocketHandle;
    // The stale handle matches no current socket, so the new handle stays and the count remains 1
    // rather than rising to 2.
    notifyClose(first);
    EXPECT_EQ(Client->SocketHandle, fresh);
    EXPECT_EQ(disconnects, 1);
}

} // namespace
