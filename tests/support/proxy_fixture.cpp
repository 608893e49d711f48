/*
 * Starts tinyproxy on a free loopback port for the life of one object. The constructor writes a
 * configuration, spawns the proxy and waits for each address to answer, trying again with another
 * port when the chosen one was lost; the destructor stops the child and removes the folder.
 */
#include "tests/support/proxy_fixture.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scripted_peer.h"

namespace qbtest {

namespace {

const char* const ProxyBinary = "/usr/bin/tinyproxy";
constexpr int StartLimitMs = 20'000;
// Only a lost port uses up a further attempt; another failure throws at once.
constexpr int StartAttempts = 5;

// Running as root needs no User or Group line: the proxy only warns and keeps the current user.
std::string Config(const std::filesystem::path& dir, const std::vector<std::string>& addresses,
                   uint16_t port, const std::optional<TProxyLogin>& login) {
    std::string d = dir.string();
    std::string conf = "Port " + std::to_string(port) + "\n";
    for (const std::string& address : addresses) conf += "Listen " + address + "\n";
    for (const std::string& address : addresses) conf += "Allow " + address + "\n";
    if (login) conf += "BasicAuth " + login->User + " " + login->Password + "\n";
    return conf + "Timeout 600\nMaxClients 100\nLogLevel Info\n" + "LogFile \"" + d +
           "/proxy.log\"\n" + "PidFile \"" + d + "/proxy.pid\"\n";
}

} // namespace

TProxyFixture::TProxyFixture(TLoopback listen, std::optional<TProxyLogin> login) {
    TempDir = MakeTempDir("qb-proxy-");
    const std::vector<std::string> addresses = LoopbackAddresses(listen);
    // The free port may be taken by someone else before the proxy binds it; then try another.
    for (int attempt = 1; attempt <= StartAttempts; ++attempt) {
        PortNumber = FreeLoopbackPort(listen);
        std::filesystem::path conf = TempDir / "proxy.conf";
        std::ofstream(conf, std::ios::trunc) << Config(TempDir, addresses, PortNumber, login);
        // The text searched below must come from this attempt, not from an earlier one that lost
        // its port.
        std::filesystem::remove(TempDir / "output.log");
        Pid = SpawnChild({ProxyBinary, "-d", "-c", conf.string()}, TempDir / "output.log");
        bool up = true;
        // Each address gets its own StartLimitMs, and after one has failed the rest are not waited
        // for.
        for (const std::string& address : addresses)
            up = up && WaitUntilAnswers(Pid, PortNumber, StartLimitMs, address);
        std::string output = ReadFileBytes(TempDir / "output.log");
        // Checked even when the port answers, since the answer may come from whoever took the port
        // first.
        bool lostPort = output.find("Could not create listening") != std::string::npos;
        if (up && !lostPort) return;
        StopChild(Pid);
        Pid = -1;
        if (!lostPort) {
            // The logs are read before their folder goes. A constructor that throws gets no
            // destructor call, so the child and the folder are dealt with here.
            std::string log = Log() + output;
            std::error_code ignored;
            std::filesystem::remove_all(TempDir, ignored);
            throw std::runtime_error("the proxy did not start:\n" + log);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(TempDir, ignored);
    throw std::runtime_error("the proxy found no free port");
}

TProxyFixture::~TProxyFixture() {
    // The proxy is stopped first because its log and pid file lie in the folder removed next.
    StopChild(Pid);
    std::error_code ignored;
    std::filesystem::remove_all(TempDir, ignored);
}

std::string TProxyFixture::Log() const {
    return ReadFileBytes(TempDir / "proxy.log");
}

} // namespace qbtest
