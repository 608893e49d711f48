// Runs THttpClient the way the program does: the component lives on a thread that pumps
// messages (its hidden windows belong there), and the request runs on another thread (the
// test's own), which learns of the socket notifications only through the polled flags.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/http_client.h"
#include "tests/support/files.h"
#include "tests/support/window_thread.h"

namespace qbtest {

// Opens the protected state for checks.
class TProbeClient : public THttpClient {
public:
    using THttpClient::BuildRequest;
    using THttpClient::CurrentCmd;
    using THttpClient::HeaderList;
    using THttpClient::Location;
    using THttpClient::ParseURL;
    using THttpClient::Path;
    using THttpClient::TakenCookie;
    using THttpClient::TakenCookieHost;
    using THttpClient::THttpClient;
    using THttpClient::URL;
};

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = MakeTempDir("qb_http_");
        Client = Window.Run([] { return new TProbeClient(nullptr); });
        RequestThread = std::this_thread::get_id();
    }
    void TearDown() override {
        Window.Run([this] { delete Client; });
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }

    std::string PathIn(const std::string& name) const { return (Dir / name).string(); }

    // Records the client's events as names ("about", "packet 1500", "success 0", "failure 0",
    // "redirect", "auth", "disconnect"). Closes made by the window's thread (the peer's close
    // noticed first) are left out: only the request's own Disconnect counts.
    void RecordEvents() {
        Client->OnAboutToSend = [this](platform::TComponent*) { Note("about"); };
        Client->OnPacketRecvd = [this](platform::TComponent*) {
            Note("packet " + std::to_string(Client->BytesReceived.load()));
        };
        Client->OnSuccess = [this](CmdType cmd) { Note("success " + std::to_string(cmd)); };
        Client->OnFailure = [this](CmdType cmd) { Note("failure " + std::to_string(cmd)); };
        Client->OnRedirect = [this](bool&) { Note("redirect"); };
        Client->OnAuthenticationNeeded = [this](platform::TComponent*) { Note("auth"); };
        Client->OnDisconnect = [this](platform::TComponent*) {
            if (std::this_thread::get_id() == RequestThread) Note("disconnect");
        };
    }
    std::vector<std::string> Events() {
        std::lock_guard lock(EventLock);
        return FEvents;
    }
    // The events without the packet lines, whose count depends on how the bytes arrived.
    std::vector<std::string> EventsWithoutPackets() {
        std::vector<std::string> kept;
        for (const auto& event : Events())
            if (event.rfind("packet", 0) != 0) kept.push_back(event);
        return kept;
    }

    TWindowThread Window;
    TProbeClient* Client = nullptr;
    std::filesystem::path Dir;
    std::thread::id RequestThread;

private:
    void Note(const std::string& event) {
        std::lock_guard lock(EventLock);
        FEvents.push_back(event);
    }
    std::mutex EventLock;
    std::vector<std::string> FEvents;
};

// The request lines every Get carries after its request line and Host line.
inline const std::string FixedLines =
    "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
    "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n";
inline const std::string FormTypeLine = "Content-type: application/x-www-form-urlencoded\r\n";

} // namespace qbtest
