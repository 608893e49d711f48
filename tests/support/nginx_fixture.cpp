/*
 * Runs a private nginx as a child process, with its configuration, logs, temporary files and
 * served root all in one fresh folder. Both constructors go through Prepare(), which makes the
 * folders and calls Start(); that writes the configuration for a free port, starts nginx and waits
 * until each listen address answers, with a new port if the old one was lost. Tests then put files
 * under the root, build addresses with Url() and read the logs, which are loaded from disk at each
 * call. Stop() ends the process before it removes the folder.
 */
#include "tests/support/nginx_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "tests/support/scripted_peer.h"

namespace qbtest {

namespace {

const char* const NginxBinary = "/usr/sbin/nginx";
constexpr int StartLimitMs = 20'000;
constexpr int StartAttempts = 5;

std::string Config(const std::filesystem::path& dir, const std::vector<std::string>& addresses,
                   uint16_t port, const std::string& serverText,
                   const TCertificatePair& certificate, TProtocols protocols) {
    std::string d = dir.string();
    std::string conf;
    // As root nginx would otherwise look up the unprivileged user of a system installation.
    if (geteuid() == 0) conf += "user root;\n";
    // Keeps nginx a single process in the foreground, so that Pid is the server itself: a daemon
    // would leave the started process, which would then look as if it had exited.
    conf += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    conf += "pid " + d + "/nginx.pid;\n";
    conf += "error_log " + d + "/error.log info;\n";
    conf += "events { worker_connections 512; }\n";
    conf += "http {\n";
    const bool http2 = protocols == TProtocols::Http2;
    // Which connection each request came on, and over which protocol.
    conf += "  log_format qb '$connection $http2 $request_uri $status $msec';\n";
    // Without HTTP/2 the log is off, so AccessLog() gives no lines unless serverText turns it on.
    conf += http2 ? "  access_log " + d + "/access.log qb;\n" : "  access_log off;\n";
    // The built-in paths belong to the system's installation, where a test may have no right to
    // write. nginx makes the last folder of each path itself; Prepare() makes "temp" above them.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf += std::string("  ") + kind + "_temp_path " + d + "/temp/" + kind + ";\n";
    }
    conf += "  types { text/html html htm; text/plain txt; application/zip zip; image/png png;"
            " image/jpeg jpg jpeg; }\n";
    conf += "  default_type application/octet-stream;\n";
    conf += "  server {\n";
    const bool secure = !certificate.Cert.empty();
    for (const std::string& address : addresses) {
        conf += "    listen " + UrlHost(address) + ":" + std::to_string(port) +
                (secure ? " ssl" : "") + (http2 ? " http2" : "") + ";\n";
    }
    if (secure) {
        conf += "    ssl_certificate " + certificate.Cert.string() + ";\n";
        conf += "    ssl_certificate_key " + certificate.Key.string() + ";\n";
    }
    conf += "    server_name localhost;\n";
    conf += "    root " + d + "/root;\n";
    conf += serverText + "\n";
    conf += "  }\n}\n";
    return conf;
}

} // namespace

TNginxFixture::TNginxFixture(const std::string& serverText, TLoopback listen) : Listen(listen) {
    Prepare(serverText);
}

TNginxFixture::TNginxFixture(const std::string& serverText, const TCertificatePair& certificate,
                             TLoopback listen, TProtocols protocols)
    : Certificate(certificate), Listen(listen), Protocols(protocols) {
    Prepare(serverText);
}

void TNginxFixture::Prepare(const std::string& serverText) {
    TempDir = MakeTempDir("qb-nginx-");
    RootDir = TempDir / "root";
    try {
        std::filesystem::create_directories(RootDir);
        std::filesystem::create_directories(TempDir / "temp");
        Start(serverText);
    } catch (...) {
        // The destructor does not run when a constructor throws, so a failed start is cleaned up
        // here.
        Stop();
        throw;
    }
}

TNginxFixture::~TNginxFixture() {
    Stop();
}

void TNginxFixture::Start(const std::string& serverText) {
    // The free port may be taken by someone else before nginx binds it; then try another.
    for (int attempt = 1; attempt <= StartAttempts; ++attempt) {
        PortNumber = FreeLoopbackPort(Listen);
        std::filesystem::path conf = TempDir / "nginx.conf";
        WriteText(conf, Config(TempDir, LoopbackAddresses(Listen), PortNumber, serverText,
                               Certificate, Protocols));
        // nginx appends to this log. A line left by a lost port would make the next attempt look
        // lost too.
        std::filesystem::remove(TempDir / "error.log");
        // -e sends messages from before the configuration is read to the same log, where
        // ErrorLog() finds them.
        Pid = SpawnChild({NginxBinary, "-p", TempDir.string() + "/", "-c", conf.string(), "-e",
                          (TempDir / "error.log").string()},
                         TempDir / "output.log");
        bool up = Answers();
        std::string log = ErrorLog();
        // An answer alone proves little: if another program took the port, that program may have
        // answered. The log tells whether nginx itself failed to bind.
        bool lostPort = log.find("Address already in use") != std::string::npos;
        if (up && !lostPort) return;
        StopChild(Pid);
        Pid = -1;
        // Another port would not help against any other failure, such as an error in serverText,
        // so it ends the attempts at once.
        if (!lostPort) {
            throw std::runtime_error("nginx did not start:\n" + log +
                                     ReadFileBytes(TempDir / "output.log"));
        }
    }
    throw std::runtime_error("nginx found no free port");
}

bool TNginxFixture::Answers() const {
    // The addresses are tried in turn, each with the full limit, and the first that fails settles
    // the result.
    for (const std::string& address : LoopbackAddresses(Listen))
        if (!WaitUntilAnswers(Pid, PortNumber, StartLimitMs, address)) return false;
    return true;
}

void TNginxFixture::Stop() {
    StopChild(Pid);
    Pid = -1;
    std::error_code ignored;
    std::filesystem::remove_all(TempDir, ignored);
}

// nginx writes a line when a request ends, so one still being served is not listed yet.
std::vector<std::string> TNginxFixture::AccessLog() const {
    std::vector<std::string> lines;
    std::istringstream text(ReadFileBytes(TempDir / "access.log"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

std::string TNginxFixture::Url(const std::string& path, const std::string& host) const {
    const std::string name = host.empty() ? UrlHost(LoopbackAddresses(Listen)[0]) : host;
    if (!Certificate.Cert.empty()) return SecureUrl(name, PortNumber, path);
    return LoopbackUrl(name, PortNumber, path);
}

// `name` is relative to the root and may hold folders: "a/b.bin" makes "a" first. An absolute path
// would replace RootDir in the join. The digest is that of `content`, not of the file read back.
std::string TNginxFixture::WriteFile(const std::string& name, const std::string& content) {
    std::filesystem::path file = RootDir / name;
    std::filesystem::create_directories(file.parent_path());
    WriteText(file, content);
    return Sha256Hex(content);
}

std::string TNginxFixture::WriteRandomFile(const std::string& name, size_t size, uint32_t seed) {
    std::filesystem::path file = RootDir / name;
    std::filesystem::create_directories(file.parent_path());
    // The qualifier is needed: inside the class the plain name finds this method, not the free
    // function.
    return qbtest::WriteRandomFile(file, size, seed);
}

std::string TNginxFixture::ErrorLog() const {
    return ReadFileBytes(TempDir / "error.log");
}

} // namespace qbtest
