// A real nginx on a free loopback port, started and stopped by the test itself: on 127.0.0.1,
// or on ::1, or on both at the same port.
//
// Each fixture has its own temporary folder with the generated configuration, the pid file, the
// error log, the temporary paths and the document root (Root()), which the test fills. Extra
// server-level text (location blocks, error_page lines) comes from the test:
//
//   TNginxFixture nginx(R"(location = /moved { return 302 /a.bin; })");
//   std::string sha = nginx.WriteRandomFile("a.bin", 1 << 20);
//   client.Get(nginx.Url("/moved"));
//   EXPECT_EQ(Sha256File(target), sha);
//
// nginx runs as one foreground process (no master) so that it is a single child to stop; it is
// killed when the fixture is destroyed, and also when the thread that created the fixture ends
// without destroying it (a crashed test), so no nginx outlives the tests.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/tls_fixture.h"

namespace qbtest {

// What a secure server speaks: HTTP/1.1 only, or HTTP/2 as well (chosen in ALPN).
enum class TProtocols { Http1, Http2 };

class TNginxFixture {
public:
    // Starts nginx and returns once its port answers; throws std::runtime_error with the error log
    // if nginx does not come up.
    explicit TNginxFixture(const std::string& serverText = "", TLoopback listen = TLoopback::Ipv4);
    // The same serving https with this certificate (made by TTestCertificates).
    TNginxFixture(const std::string& serverText, const TCertificatePair& certificate,
                  TLoopback listen = TLoopback::Ipv4, TProtocols protocols = TProtocols::Http1);
    ~TNginxFixture();
    TNginxFixture(const TNginxFixture&) = delete;
    TNginxFixture& operator=(const TNginxFixture&) = delete;

    uint16_t Port() const { return PortNumber; }
    // "http://127.0.0.1:<port>" (https for a secure server) followed by the path; the host is
    // the first address listened on ("[::1]" for IPv6) unless given, "localhost" for instance.
    std::string Url(const std::string& path = "/", const std::string& host = "") const;
    const std::filesystem::path& Root() const { return RootDir; }
    const std::filesystem::path& Dir() const { return TempDir; } // the fixture's own folder

    // Writes Root()/name (creating sub-folders) and returns the SHA-256 of the content in hex.
    std::string WriteFile(const std::string& name, const std::string& content);
    // Writes `size` pseudo-random bytes, the same for the same seed, and returns their SHA-256.
    std::string WriteRandomFile(const std::string& name, size_t size, uint32_t seed = 1);
    std::string ErrorLog() const;
    // With HTTP/2 on, each request as "CONNECTION H2 URI STATUS SECONDS" ("h2" where it came
    // over HTTP/2, "" otherwise; the time it was logged, in seconds with milliseconds), in the
    // order served.
    std::vector<std::string> AccessLog() const;

private:
    void Start(const std::string& serverText);
    void Prepare(const std::string& serverText);
    // True once every address answers; false when nginx ended first or took too long.
    bool Answers() const;
    void Stop();

    std::filesystem::path TempDir;
    std::filesystem::path RootDir;
    uint16_t PortNumber = 0;
    pid_t Pid = -1;
    TCertificatePair Certificate; // empty for plain http
    TLoopback Listen = TLoopback::Ipv4;
    TProtocols Protocols = TProtocols::Http1;
};

} // namespace qbtest
