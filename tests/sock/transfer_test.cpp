// Sending and receiving: captures chunk by chunk, lines that leave the rest in the socket,
// sends with their limits, and every way a transfer can be stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/classes.h"
#include "sock/timer_scope.h"
#include "sock_fixture.h"
#include "tests/support/files.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/scripted_peer.h"

using namespace qbtest;

namespace {

class TransferTest : public TSockTest {
protected:
    void SetUp() override {
        TSockTest::SetUp();
        Dir = MakeTempDir("sock-transfer");
        Client->OnPacketRecvd = [this](platform::TComponent* sender) {
            EXPECT_EQ(sender, Client);
            Packets.push_back(Client->BytesReceived);
        };
    }
    void TearDown() override {
        TSockTest::TearDown();
        std::filesystem::remove_all(Dir);
    }
    std::string Path(const std::string& name) const { return (Dir / name).string(); }

    std::filesystem::path Dir;
    std::vector<int32_t> Packets; // BytesReceived at each OnPacketRecvd
};

// Pieces sent with pauses between them, so that each arrives in a read of its own.
TConn Pieces(const std::vector<std::string>& pieces, const TStep& ending = Close) {
    TConn conn;
    for (const auto& piece : pieces) {
        conn.push_back(Send(piece));
        conn.push_back(Pause(100));
    }
    conn.push_back(ending);
    return conn;
}

struct TChunkCase {
    const char* Label;
    std::vector<size_t> Sizes;
    std::vector<int32_t> Packets;
};

class CaptureChunksTest : public TransferTest, public ::testing::WithParamInterface<TChunkCase> {};

TEST_P(CaptureChunksTest, FileAndStringGetEveryChunk) {
    std::vector<std::string> pieces;
    std::string body;
    uint32_t seed = 1;
    for (size_t size : GetParam().Sizes) {
        pieces.push_back(RandomBytes(size, seed++));
        body += pieces.back();
    }
    TScriptedPeer peer({Pieces(pieces), Pieces(pieces)});

    ConnectTo(peer.Port());
    Client->CaptureFile(Path("body.bin"));
    EXPECT_EQ(ReadFileBytes(Path("body.bin")), body);
    EXPECT_EQ(Packets, GetParam().Packets);
    EXPECT_EQ(Client->BytesReceived, static_cast<int32_t>(body.size()));

    Client->Disconnect();
    Packets.clear();
    ConnectTo(peer.Port());
    std::string text = "left over";
    Client->CaptureString(text);
    EXPECT_EQ(text, body);
    EXPECT_EQ(Packets, GetParam().Packets);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, CaptureChunksTest,
    ::testing::Values(TChunkCase{"ThreeChunks", {1000, 1, 500}, {1000, 1001, 1501}},
                      TChunkCase{"SingleByte", {1}, {1}}, TChunkCase{"PeerClosesAtOnce", {}, {}}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST_F(TransferTest, CaptureStringLimitIsTestedBeforeEachRead) {
    TScriptedPeer peer({TConn{Send(std::string(100, 'x')), Silent}, TConn{Send("abc"), Silent}});
    ConnectTo(peer.Port());
    std::string text;
    Client->CaptureString(text, 10);
    EXPECT_EQ(text, std::string(100, 'x')); // the whole chunk, although the peer is still open
    Client->Disconnect();

    ConnectTo(peer.Port());
    Client->CaptureString(text, 0);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(Packets.size() == 1);
}

// ReadLn takes exactly one line; whatever follows its line feed is still in the socket for the
// capture that comes next.
struct TLineCase {
    const char* Label;
    TConn Script;
    std::vector<std::string> Lines;
    std::string Rest;
};

class ReadLnTest : public TransferTest, public ::testing::WithParamInterface<TLineCase> {};

TEST_P(ReadLnTest, LinesThenTheRestUnchanged) {
    TScriptedPeer peer({GetParam().Script});
    ConnectTo(peer.Port());
    for (const auto& expected : GetParam().Lines) {
        std::string line = "stale";
        Client->ReadLn(line);
        EXPECT_EQ(line, expected);
    }
    std::string rest;
    Client->CaptureString(rest);
    EXPECT_EQ(rest, GetParam().Rest);
}

// ReadLines hands over the same lines, those that wait together at once, up to the first empty
// one, and leaves the same rest when told to stop.
TEST_P(ReadLnTest, ReadLinesGivesTheSameLinesAndRest) {
    TScriptedPeer peer({GetParam().Script});
    ConnectTo(peer.Port());
    const std::vector<std::string>& wanted = GetParam().Lines;
    auto firstEmpty = std::find(wanted.begin(), wanted.end(), "");
    const std::vector<std::string> expected(
        wanted.begin(), firstEmpty == wanted.end() ? firstEmpty : firstEmpty + 1);
    std::vector<std::string> lines;
    Client->ReadLines([&](const std::string& line) {
        lines.push_back(line);
        return lines.size() < wanted.size();
    });
    EXPECT_EQ(lines, expected);
    std::string rest;
    Client->CaptureString(rest);
    EXPECT_EQ(rest, GetParam().Rest);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLnTest,
    ::testing::Values(
        TLineCase{"StatusHeaderBody",
                  {Send("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc"), Close},
                  {"HTTP/1.0 200 OK\r\n", "Content-Length: 3\r\n", "\r\n"},
                  "abc"},
        TLineCase{"LineInTwoPieces",
                  Pieces({"HTTP/1.0 2", "00 OK\r\nrest"}),
                  {"HTTP/1.0 200 OK\r\n"},
                  "rest"},
        TLineCase{"LineFeedAlone", {Send("a\n\nb\r\nc"), Close}, {"a\n", "\n", "b\r\n"}, "c"},
        TLineCase{"CarriageReturnEndsNoLine", {Send("a\rb\nc"), Close}, {"a\rb\n"}, "c"},
        TLineCase{"CloseWithPartialLine", Pieces({"partial"}), {""}, ""},
        TLineCase{"CloseWithNothing", {Close}, {"", ""}, ""}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST_F(TransferTest, LineMustFitTheBuffer) {
    std::string longest(TransferBufferData, 'x');
    TScriptedPeer peer(
        {TConn{Send(longest + "\nnext"), Close}, TConn{Send(std::string(70000, 'y')), Silent}});
    ConnectTo(peer.Port());
    std::string line;
    Client->ReadLn(line); // the line feed at the buffer's last index
    EXPECT_EQ(line, longest + "\n");
    Client->CaptureString(line);
    EXPECT_EQ(line, "next");
    Client->Disconnect();

    ConnectTo(peer.Port());
    EXPECT_EQ(RaisedText<platform::ERangeError>([&] { Client->ReadLn(line); }),
              "Range check error");
}

struct TWriteCase {
    const char* Label;
    std::string Text;
    bool Line;
    std::string Sent;
};

class WriteTest : public TransferTest, public ::testing::WithParamInterface<TWriteCase> {};

TEST_P(WriteTest, SendsTheTextUpToItsFirstZeroByte) {
    const auto& param = GetParam();
    TScriptedPeer peer({TConn{ExpectBytes(param.Sent.size()), Close}});
    ConnectTo(peer.Port());
    if (param.Line)
        Client->Writeln(param.Text);
    else
        Client->Write(param.Text);
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Received(0), param.Sent);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WriteTest,
    ::testing::Values(TWriteCase{"Plain", "GET / HTTP/1.0", false, "GET / HTTP/1.0"},
                      TWriteCase{"Line", "Host: a", true, "Host: a\r\n"},
                      TWriteCase{"EmptyLine", "", true, "\r\n"},
                      TWriteCase{"ZeroByteInTheMiddle", std::string("ab\0cd", 5), false, "ab"},
                      TWriteCase{"Largest", std::string(65535, 'w'), false,
                                 std::string(65535, 'w')}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST_F(TransferTest, TooLongWriteSendsNothing) {
    TScriptedPeer peer({TConn{ReadUntilClose}});
    ConnectTo(peer.Port());
    EXPECT_EQ(RaisedText<platform::ERangeError>([&] { Client->Write(std::string(65536, 'w')); }),
              "Range check error");
    EXPECT_EQ(RaisedText<platform::ERangeError>([&] { Client->Writeln(std::string(65535, 'w')); }),
              "Range check error");
    Client->Writeln("after");
    Client->Disconnect();
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Received(0), "after\r\n");
}

TEST_F(TransferTest, SendFileSendsTheWholeFile) {
    std::string content = RandomBytes(200000, 7);
    platform::WriteFileBytes(Path("upload.bin"), content);
    platform::WriteFileBytes(Path("empty.bin"), "");
    TScriptedPeer peer({TConn{ExpectBytes(content.size()), Silent}});
    int sentEvents = 0;
    Client->OnPacketSent = [&](platform::TComponent*) { ++sentEvents; };
    ConnectTo(peer.Port());

    Client->SendFile(Path("empty.bin"));
    EXPECT_EQ(sentEvents, 0);
    EXPECT_EQ(Client->BytesSent, 0);

    Client->SendFile(Path("upload.bin"));
    EXPECT_GE(sentEvents, 4); // at least one send per 65,536-byte read
    EXPECT_EQ(Client->BytesSent, 200000);
    EXPECT_THROW(Client->SendFile(Path("missing.bin")), platform::EFOpenError);
    ASSERT_TRUE(peer.Wait());
    EXPECT_TRUE(peer.Received(0) == content) << peer.Received(0).size() << " bytes arrived";
}

struct TReplyCase {
    const char* Label;
    std::string Reply;
    int16_t Number;
};

class TransactionTest : public TransferTest, public ::testing::WithParamInterface<TReplyCase> {};

TEST_P(TransactionTest, ReplyNumberFromLeadingDigits) {
    TScriptedPeer peer({TConn{ExpectBytes(6), Send(GetParam().Reply + "\r\n"), Silent}});
    TRecorder statuses;
    Client->ReportLevel = 1;
    Client->OnStatus = [&](platform::TComponent*, std::string status) { statuses.Add(status); };
    ConnectTo(peer.Port());
    std::string reply;
    Client->Transaction("HELO x", reply);
    EXPECT_EQ(reply, GetParam().Reply + "\r\n");
    EXPECT_EQ(Client->LastReply, reply);
    EXPECT_EQ(Client->ReplyNumber, GetParam().Number);
    EXPECT_EQ(statuses.Snapshot(), std::vector<std::string>{reply});
    EXPECT_EQ(peer.Received(0), "HELO x\r\n");
}

INSTANTIATE_TEST_SUITE_P(Replies, TransactionTest,
                         ::testing::Values(TReplyCase{"ThreeDigits", "220 ready", 220},
                                           TReplyCase{"NoDigits", "ready", 0},
                                           TReplyCase{"TooLargeIsClamped", "99999 big", 32767},
                                           TReplyCase{"TenDigitsAtMost", "12345678901 huge",
                                                      32767}),
                         [](const auto& info) { return std::string(info.param.Label); });

// Every operation that can wait ends with its own exception when it is aborted from another
// thread or its time-out expires; what arrived before stays.
enum class TStop { Abort, TimeOut };
enum class TOperation { CaptureFile, CaptureString, ReadLn, SendFile };

struct TStopCase {
    const char* Label;
    TOperation Operation;
    TStop Stop;
    std::string Text;
};

class StopTest : public TransferTest, public ::testing::WithParamInterface<TStopCase> {};

TEST_P(StopTest, EndsWithItsOwnText) {
    const auto& param = GetParam();
    // The peer sends a first chunk (no line feed), never reading what the client sends. For an
    // abort it then keeps trickling bytes; for the time-out it falls silent, since bytes that
    // keep coming would keep the countdown from ever running out.
    TConn script{Send(std::string(1000, 'a'))};
    if (param.Stop == TStop::TimeOut) {
        script.push_back(Silent);
        Client->TimeOut = 300;
    }
    for (int i = 0; i < 100 && param.Stop == TStop::Abort; ++i) {
        script.push_back(Pause(100));
        script.push_back(Send("b"));
    }
    TScriptedPeer peer({script});
    ConnectTo(peer.Port());

    if (param.Operation == TOperation::SendFile)
        platform::WriteFileBytes(Path("large.bin"), std::string(16 << 20, 'z'));
    // The abort comes once the operation is under way: data received, data sent, or (for a
    // line read, which counts nothing) a moment after it began.
    auto start = std::chrono::steady_clock::now();
    auto underWay = [&] {
        switch (param.Operation) {
        case TOperation::CaptureFile:
        case TOperation::CaptureString:
            return Client->BytesReceived >= 1000;
        case TOperation::SendFile:
            return Client->BytesSent >= (1 << 20);
        case TOperation::ReadLn:
            return std::chrono::steady_clock::now() - start > 300ms;
        }
        return true;
    };
    std::unique_ptr<TActWhen> abort;
    if (param.Stop == TStop::Abort)
        abort = std::make_unique<TActWhen>(underWay, [&] { Client->Abort(); });
    std::string text;
    std::string raised = RaisedText<EAbortError>([&] {
        switch (param.Operation) {
        case TOperation::CaptureFile:
            Client->CaptureFile(Path("capture.bin"));
            break;
        case TOperation::CaptureString:
            Client->CaptureString(text);
            break;
        case TOperation::ReadLn:
            Client->ReadLn(text);
            break;
        case TOperation::SendFile:
            Client->SendFile(Path("large.bin"));
            break;
        }
    });
    EXPECT_EQ(raised, param.Text);
    EXPECT_FALSE(Client->Canceled); // cleared by the operation that reported it
    // TimedOut outlives the failure, so a caller can tell the time-out from an abort.
    EXPECT_EQ(Client->TimedOut, param.Stop == TStop::TimeOut);
    if (param.Operation == TOperation::CaptureFile) {
        std::string kept = ReadFileBytes(Path("capture.bin"));
        EXPECT_GE(kept.size(), 1000u);
        EXPECT_EQ(kept.size(), static_cast<size_t>(Client->BytesReceived.load()));
    }
    EXPECT_FALSE(Client->TimeOutTimer()->Running());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, StopTest,
    ::testing::Values(
        TStopCase{"CaptureFileAborted", TOperation::CaptureFile, TStop::Abort,
                  "Socket send aborted"},
        TStopCase{"CaptureStringAborted", TOperation::CaptureString, TStop::Abort,
                  "Socket capture aborted"},
        TStopCase{"ReadLnAborted", TOperation::ReadLn, TStop::Abort, "Socket readln aborted"},
        TStopCase{"SendFileAborted", TOperation::SendFile, TStop::Abort, "Socket send aborted"},
        TStopCase{"CaptureFileTimedOut", TOperation::CaptureFile, TStop::TimeOut,
                  "Socket send aborted"},
        TStopCase{"CaptureStringTimedOut", TOperation::CaptureString, TStop::TimeOut,
                  "Socket capture aborted"},
        TStopCase{"ReadLnTimedOut", TOperation::ReadLn, TStop::TimeOut, "Socket readln aborted"}),
    [](const auto& info) { return std::string(info.param.Label); });

// Operations inside one timed run share its countdown: the window timer stays armed between
// them, each wait starts the countdown over, and silence in any of them still ends the run.
TEST_F(TransferTest, NestedOperationsShareOneCountdown) {
    TScriptedPeer peer(
        {{Send("one\r\n"), Pause(600), Send("two\r\n"), Pause(600), Send("three\r\n"), Silent}});
    Client->TimeOut = 1000;
    ConnectTo(peer.Port());
    std::string line;
    {
        TTimerScope run(*Client);
        for (const char* expected : {"one\r\n", "two\r\n", "three\r\n"}) {
            Client->ReadLn(line);
            EXPECT_EQ(line, expected);
            EXPECT_TRUE(Client->TimeOutTimer()->Running());
        }
        EXPECT_EQ(RaisedText<EAbortError>([&] { Client->ReadLn(line); }), "Socket readln aborted");
        EXPECT_TRUE(Client->TimedOut);
    }
    EXPECT_FALSE(Client->TimeOutTimer()->Running());
}

// The time-out counts silence: each chunk starts it over, so a server that drips is never cut,
// however long it takes, while one that stops sending is cut once it has been quiet that long.
struct TIdleCase {
    const char* Label;
    TConn Script;
    bool Cut;
    size_t Kept;
};

TConn Drip(int bytes, int pauseMs) {
    TConn conn;
    for (int i = 0; i < bytes; ++i) {
        conn.push_back(Send("d"));
        conn.push_back(Pause(pauseMs));
    }
    conn.push_back(Close);
    return conn;
}

class IdleTimeOutTest : public TransferTest, public ::testing::WithParamInterface<TIdleCase> {};

TEST_P(IdleTimeOutTest, CutsOnlyAfterTimeOutOfSilence) {
    const auto& param = GetParam();
    constexpr auto timeOut = 1000ms;
    TScriptedPeer peer({param.Script});
    Client->TimeOut = static_cast<int32_t>(timeOut.count());
    ConnectTo(peer.Port());
    auto start = std::chrono::steady_clock::now();
    std::string raised = RaisedText<EAbortError>([&] { Client->CaptureFile(Path("idle.bin")); });
    auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(raised, param.Cut ? "Socket send aborted" : "<no exception>");
    EXPECT_EQ(Client->TimedOut, param.Cut);
    EXPECT_EQ(ReadFileBytes(Path("idle.bin")).size(), param.Kept);
    // Never before a whole time-out of silence, and well before a hang guard would notice; the
    // drip takes longer than the time-out as a whole.
    EXPECT_GE(elapsed, timeOut - 20ms);
    EXPECT_LT(elapsed, 15s);
    EXPECT_FALSE(Client->TimeOutTimer()->Running());
}

INSTANTIATE_TEST_SUITE_P(Servers, IdleTimeOutTest,
                         ::testing::Values(TIdleCase{"SilentServer", TConn{Silent}, true, 0},
                                           TIdleCase{"StopsMidBody",
                                                     TConn{Send(std::string(1500, 'm')), Silent},
                                                     true, 1500},
                                           TIdleCase{"DripIsNotCut", Drip(12, 200), false, 12}),
                         [](const auto& info) { return std::string(info.param.Label); });

// A send canceled before it starts raises and sends nothing; the next send is not affected.
class CanceledSendTest : public TransferTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CanceledSendTest, RaisesAndSendsNothing) {
    TScriptedPeer peer({TConn{ExpectBytes(5), Silent}});
    ConnectTo(peer.Port());
    Client->Cancel();
    std::string raised = RaisedText<EAbortError>([&] {
        if (std::string(GetParam()) == "Write")
            Client->Write("lost!");
        else
            Client->SendBuffer("lost!", 5);
    });
    EXPECT_EQ(raised, "Socket send aborted");
    EXPECT_FALSE(Client->Canceled);
    Client->Write("after");
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Received(0), "after");
}

INSTANTIATE_TEST_SUITE_P(Sends, CanceledSendTest, ::testing::Values("Write", "SendBuffer"));

TEST_F(TransferTest, ResetByPeerIsAnErrorNotTheEndOfTheData) {
    TScriptedPeer peer({TConn{Send(std::string(1000, 'r')), Pause(200), Reset}});
    ConnectTo(peer.Port());
    EXPECT_EQ(RaisedText<ESockError>([&] { Client->CaptureFile(Path("reset.bin")); }),
              "10054:Connection reset by peer");
    EXPECT_EQ(ReadFileBytes(Path("reset.bin")), std::string(1000, 'r'));
    EXPECT_EQ(Packets, std::vector<int32_t>{1000});
}

// A real web server: a GET sent with Writeln, the header read with ReadLn, the body captured.
TEST_F(TransferTest, GetFromNginx) {
    TNginxFixture nginx;
    std::string sha = nginx.WriteRandomFile("big.bin", 3 << 20);
    ConnectTo(nginx.Port());
    Client->Writeln("GET /big.bin HTTP/1.0");
    Client->Writeln("Host: 127.0.0.1");
    Client->Writeln("");
    std::string line;
    Client->ReadLn(line);
    EXPECT_EQ(line, "HTTP/1.1 200 OK\r\n");
    while (line != "\r\n" && !line.empty()) Client->ReadLn(line);
    Client->CaptureFile(Path("big.bin"));
    EXPECT_EQ(Sha256File(Path("big.bin")), sha);
    EXPECT_EQ(Client->BytesReceived, 3 << 20);
}

} // namespace
