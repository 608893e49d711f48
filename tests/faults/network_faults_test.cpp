// Network faults and bad answers, one row each: what the server does (a script for the scripted
// peer) and what the client must make of it (the rows, by kind, are in *_rows.cpp). Every row runs
// a real Get in file mode the way a transfer slot runs it: the client lives on a pumping window
// thread, the call runs on another. Where the rules say what happens, the row says that; where they
// are silent, the row asks for a clear failure that harms nothing: no crash, no hang, no file
// outside the given paths.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/fault_rows.h"
#include "tests/http/client_fixture.h"
#include "tests/support/files.h"
#include "tests/support/scripted_peer.h"

using namespace qbtest;
using namespace qbtest::faults;

namespace {

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::vector<TConn> WithAddresses(std::vector<TConn> script, uint16_t otherPort) {
    const std::string port = std::to_string(otherPort);
    for (auto& conn : script)
        for (auto& step : conn) {
            step.Bytes = Replaced(step.Bytes, "{other}", "http://127.0.0.1:" + port);
            step.Bytes = Replaced(step.Bytes, "{other-localhost}", "http://localhost:" + port);
            step.Bytes = Replaced(step.Bytes, "{other-port}", port);
        }
    return script;
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find("\r\n"));
}

class NetworkFaults : public ClientTest, public ::testing::WithParamInterface<TFaultRow> {
protected:
    // Runs Get like a transfer slot's worker. Another thread aborts it when the row says so,
    // or, should the call hang, after a generous limit (the row then fails).
    std::string RunGet(const TFaultRow& row, const std::string& url) {
        std::mutex lock;
        std::condition_variable changed;
        bool trigger = false, done = false;
        int seen = 0;
        auto count = [&](const std::string& what) {
            if (what != row.AbortOn) return;
            std::lock_guard guard(lock);
            if (++seen == row.AbortCount) {
                trigger = true;
                changed.notify_all();
            }
        };
        // The window thread reports statuses too; it sees the handler come and go only between
        // two of its dispatches, so it never calls one whose call has already ended.
        Window.Run([&] {
            Client->ReportLevel = 8;
            Client->OnStatus = [&](platform::TComponent*, std::string status) { count(status); };
        });
        Client->OnPacketRecvd = [&](platform::TComponent*) { count("packet"); };
        Client->OnSuccess = [this](CmdType cmd) {
            Outcomes.push_back("success " + std::to_string(cmd));
        };
        Client->OnFailure = [this](CmdType cmd) {
            Outcomes.push_back("failure " + std::to_string(cmd));
        };

        std::thread aborter([&] {
            std::unique_lock guard(lock);
            const bool woken =
                changed.wait_for(guard, std::chrono::seconds(30), [&] { return trigger || done; });
            if (!woken) Hung = true;
            if (!done) Client->Abort();
        });
        std::string error;
        try {
            Client->Get(url);
        } catch (const std::exception& raised) {
            error = raised.what();
        }
        {
            std::lock_guard guard(lock);
            done = true;
            changed.notify_all();
        }
        aborter.join();
        Window.Run([this] {
            Client->OnStatus = nullptr;
            Client->ReportLevel = 0;
        });
        return error;
    }

    void ExpectFile(const std::string& what, const std::string& path, const TFile& expected) {
        const bool exists = std::filesystem::exists(path);
        if (expected.Kind == TFile::TKind::Absent) {
            EXPECT_FALSE(exists) << what << " file should not exist";
            return;
        }
        ASSERT_TRUE(exists) << what << " file is missing";
        const std::string bytes = ReadFileBytes(path);
        EXPECT_EQ(bytes.size(), expected.Bytes.size()) << what << " file size";
        if (bytes.size() < 4096) {
            EXPECT_EQ(bytes, expected.Bytes) << what << " file";
        } else {
            EXPECT_TRUE(bytes == expected.Bytes) << what << " file differs";
        }
    }

    std::vector<std::string> Outcomes;
    bool Hung = false;
};

TEST_P(NetworkFaults, EndsAsTheRowSays) {
    const TFaultRow& row = GetParam();
    const TExpect& expect = row.Expect;
    std::optional<TRefusedPort> refused;
    std::optional<TScriptedPeer> other;
    std::optional<TScriptedPeer> peer;
    std::string url;
    if (!row.Other.empty()) other.emplace(row.Other);
    const uint16_t otherPort = other ? other->Port() : 0;

    Client->InputFileMode = true;
    Client->OutputFileMode = true;
    Client->Body = PathIn("file.bin");
    Client->Header = PathIn("Temp1.txt");
    Client->HeaderInfo.UserId = "user";
    Client->HeaderInfo.Password = "secret";
    switch (row.Server) {
    case TServer::Refused:
        refused.emplace();
        url = refused->Url(Path);
        break;
    case TServer::Peer:
        peer.emplace(WithAddresses(row.Script, otherPort));
        url = peer->Url(Path);
        break;
    case TServer::ViaProxy:
        peer.emplace(WithAddresses(row.Script, otherPort));
        Client->Proxy = "127.0.0.1";
        Client->ProxyPort = peer->Port();
        url = "http://127.0.0.1" + Path;
        break;
    }
    ASSERT_TRUE(peer || refused);

    const std::string error = RunGet(row, url);
    EXPECT_FALSE(Hung) << "the call did not end by itself";
    EXPECT_EQ(error, expect.Error);
    EXPECT_EQ(Outcomes, expect.Event.empty() ? std::vector<std::string>{}
                                             : std::vector<std::string>{expect.Event});
    EXPECT_EQ(Client->ReplyNumber, expect.Status);
    EXPECT_EQ(Client->LastOutcome.Reason, expect.Error.empty() ? expect.Reason : expect.Error);
    EXPECT_EQ(Client->LastOutcome.Kind, expect.Kind);
    EXPECT_EQ(Client->LastOutcome.Ok(), expect.Event == "success 0");
    EXPECT_EQ(Client->BytesExpected, expect.BytesExpected);
    if (expect.Body.Kind == TFile::TKind::Exactly) {
        EXPECT_EQ(Client->BytesReceived, expect.BytesReceived);
    }
    ExpectFile("body", Client->Body, expect.Body);
    ExpectFile("header", Client->Header, expect.Header);

    // Nothing was written anywhere but the two files the call was given.
    for (const auto& entry : std::filesystem::directory_iterator(Dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "file.bin" || name == "Temp1.txt") << "stray file " << name;
    }

    auto checkPeer = [](TScriptedPeer& server, const std::vector<TConn>& script,
                        const std::vector<std::string>& requests,
                        const std::vector<std::string>& mustLack,
                        const std::vector<std::string>& mustHold) {
        if (!requests.empty()) {
            EXPECT_EQ(server.Accepted(), requests.size());
        }
        for (size_t i = 0; i < server.Accepted(); ++i) {
            // The client has closed every connection by the time Get has returned. (A peer
            // that reset its end cannot tell.)
            const bool reset = i < script.size() && !script[i].empty() &&
                               script[i].back().Kind == TStep::TKind::Reset;
            if (!reset) {
                EXPECT_TRUE(server.WaitClientClosed(i)) << "connection " << i << " left open";
            }
            const std::string received = server.Received(i);
            if (i < requests.size()) {
                EXPECT_EQ(FirstLine(received), requests[i]);
            }
            for (const auto& text : mustLack)
                EXPECT_EQ(received.find(text), std::string::npos) << text << " in " << received;
            for (const auto& text : mustHold)
                EXPECT_NE(received.find(text), std::string::npos) << text << " not in " << received;
        }
    };
    if (peer) checkPeer(*peer, row.Script, row.Requests, row.MustLack, {});
    if (other)
        checkPeer(*other, row.Other, row.OtherRequests, row.OtherMustLack, row.OtherMustHold);

    // Whatever the fault was, the same client fetches the next file of the queue whole.
    TScriptedPeer next({Answer(Ok("", "next file"))});
    Client->Proxy.clear();
    Outcomes.clear();
    TFaultRow nextRow("Next", {}, Success(200, "", ""));
    EXPECT_EQ(RunGet(nextRow, next.Url("/next.bin")), "");
    EXPECT_EQ(Outcomes, std::vector<std::string>{"success 0"});
    EXPECT_EQ(ReadFileBytes(Client->Body), "next file");
}

std::vector<TFaultRow> AllRows() {
    std::vector<TFaultRow> rows = SocketRows();
    for (auto* more : {&HeaderRows, &BodyRows, &StatusRows, &RedirectRows, &RelativeLocationRows})
        for (auto& row : more()) rows.push_back(std::move(row));
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, NetworkFaults, ::testing::ValuesIn(AllRows()),
                         [](const auto& info) { return info.param.Name; });

} // namespace
