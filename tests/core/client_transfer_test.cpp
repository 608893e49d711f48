// A slot's transfer tells a failure by its kind: the kind on the outcome, the words the user reads
// and whether another try may help, for real failures of a call and for the errors a call raises.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/client_transfer.h"
#include "tests/support/files.h"
#include "tests/support/kind_names.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/window_thread.h"

namespace {

namespace fs = std::filesystem;
using core::TFailureKind;
using namespace qbtest;

class ClientTransferTest : public testing::Test {
protected:
    void SetUp() override {
        Dir = MakeTempDir("qb_transfer_");
        core::TConnectionSettings settings;
        settings.TimeOutSeconds = 1;
        settings.FrontEnd = core::TFrontEnd::CommandLine;
        Settings->Set(settings);
        Transfer = Window.Run([this] {
            return new core::TClientTransfer((Dir / "Temp1.htm").string(),
                                             (Dir / "Temp1.txt").string(), Settings);
        });
    }
    void TearDown() override {
        Window.Run([this] { delete Transfer; });
        std::error_code ignored;
        fs::remove_all(Dir, ignored);
    }

    core::TEntryOutcome Run(const std::string& url, const std::string& name = "file.bin") {
        return Transfer->Run(url, (Dir / name).string(), [](int64_t, int64_t) { return true; });
    }

    fs::path Dir;
    std::shared_ptr<core::TSharedConnectionSettings> Settings =
        std::make_shared<core::TSharedConnectionSettings>();
    TWindowThread Window;
    core::TClientTransfer* Transfer = nullptr;
};

TEST_F(ClientTransferTest, RealFailuresCarryTheirKind) {
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n";
    TRefusedPort refused;
    TScriptedPeer reset({{ExpectRequest, Send(head + std::string(40, 'r')), Pause(20), Reset}});
    TScriptedPeer silent({{ExpectRequest, Send(head + "some"), Silent}});
    TScriptedPeer busy(
        {{ExpectRequest, Send("HTTP/1.0 503 Busy\r\nRetry-After: 3\r\nContent-Length: 0\r\n\r\n"),
          Close}});
    TScriptedPeer missing(
        {{ExpectRequest, Send("HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"), Close}});
    fs::create_directory(Dir / "folder.bin");
    const struct {
        std::string Url;
        std::string Name;
        TFailureKind Kind;
        std::string Reason;
        bool Again;
    } rows[] = {
        {refused.Url("/file.bin"), "file.bin", TFailureKind::Refused,
         "Connection refused by 127.0.0.1:" + std::to_string(refused.Port()), true},
        {reset.Url("/file.bin"), "file.bin", TFailureKind::ConnectionLost,
         "10054:Connection reset by peer", true},
        {silent.Url("/file.bin"), "file.bin", TFailureKind::TimedOut, "Timed out: no data for 1 s",
         true},
        {busy.Url("/file.bin"), "file.bin", TFailureKind::HttpStatus, "HTTP 503 Busy", true},
        {missing.Url("/file.bin"), "file.bin", TFailureKind::HttpStatus, "HTTP 404 Not Found",
         false},
        // Nothing is asked of a server for a file that cannot be made.
        {refused.Url("/folder.bin"), "folder.bin", TFailureKind::LocalFile,
         "Cannot create file " + (Dir / "folder.bin").string(), false},
        {"http://127.0.0.1:0/file.bin", "file.bin", TFailureKind::BadAddress,
         "Port 0 is out of range (1 to 65535)", false},
    };
    for (const auto& row : rows) {
        const core::TEntryOutcome outcome = Run(row.Url, row.Name);
        EXPECT_EQ(outcome.State, core::TEntryState::Failed) << row.Url;
        EXPECT_EQ(outcome.Kind, row.Kind) << row.Url;
        EXPECT_EQ(outcome.Reason, row.Reason) << row.Url;
        EXPECT_EQ(core::WorthAnotherTry(outcome), row.Again) << row.Url;
    }
}

// The words of each kind name the server, or the proxy, that the failed step talked to.
TEST_F(ClientTransferTest, WordsFollowTheKindAndTheErrorNumber) {
    TRefusedPort refused;
    // A call, so that the transfer has taken its settings and the client its server.
    Run(refused.Url("/file.bin"));
    const std::string server = "127.0.0.1:" + std::to_string(refused.Port());
    THttpClient& client = *Transfer->Client();
    const struct {
        ESockError Error;
        bool Proxied;
        bool TimedOut;
        std::string Words;
    } rows[] = {
        {{TFailureKind::Refused, "10061:Connection refused", 10061},
         false,
         false,
         "Connection refused by " + server},
        {{TFailureKind::Refused, "Connection Failed", 10061},
         true,
         false,
         "Connection refused by proxy proxy.test:3128"},
        {{TFailureKind::ConnectFailed, "Connection Failed", 10065},
         false,
         false,
         "Cannot connect to " + server + " (10065:No route to Host)"},
        {{TFailureKind::ConnectFailed, "Connection Failed", 0},
         true,
         false,
         "Cannot connect to proxy proxy.test:3128"},
        {{TFailureKind::LookupFailed, "Null Remote Address"},
         false,
         false,
         "Host not found: 127.0.0.1"},
        {{TFailureKind::LookupFailed, "Null Remote Address"},
         true,
         false,
         "Proxy not found: proxy.test"},
        {{TFailureKind::LookupTimedOut, "Host Lookup Timed Out"},
         true,
         true,
         "Timed out looking up proxy.test"},
        {{TFailureKind::HandshakeTimedOut, "TLS Handshake Timed out"},
         false,
         true,
         "Timed out in the TLS handshake with " + server},
        // The time-out stopped the wait, whatever the wait raised then.
        {{TFailureKind::ConnectionLost, "10054:Connection reset by peer", 10054},
         false,
         true,
         "Timed out: no data for 1 s"},
        {{TFailureKind::TlsUntrusted, "TLS: certificate verify failed: self-signed certificate"},
         false,
         false,
         "TLS: certificate is not valid for 127.0.0.1 (add its authority with --ca-file)"},
        {{TFailureKind::TlsRefused, "TLS: certificate verify failed: certificate has expired"},
         false,
         false,
         "TLS: certificate verify failed: certificate has expired"},
        {{TFailureKind::SocketError, "10051:Network is unreachable", 10051},
         false,
         false,
         "10051:Network is unreachable"},
    };
    for (const auto& row : rows) {
        client.Proxy = row.Proxied ? "proxy.test" : "";
        client.ProxyPort = row.Proxied ? 3128 : 0;
        client.TimedOut = row.TimedOut;
        EXPECT_EQ(Transfer->FailureReason(row.Error), row.Words) << row.Error.what();
    }
    client.Proxy.clear();
    client.TimedOut = false;
}

} // namespace
