/*
 * Runs a Python HTTP/2 server as a child process for the life of one object and reads back what it
 * logged. The constructor picks a free port, starts the script and returns once the port answers;
 * the destructor stops the child before it removes the folder with the logs. Requests() reads the
 * log afresh at each call, and Connections() counts from those lines. H2PeerBody() needs no
 * server: it computes the bytes in this process.
 */
#include "tests/support/h2_peer.h"

#include <openssl/evp.h>

#include <set>
#include <sstream>
#include <stdexcept>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scripted_peer.h"

namespace qbtest {

namespace {

constexpr int StartLimitMs = 20'000;
constexpr int StartAttempts = 5;

} // namespace

TH2Peer::TH2Peer(const TCertificatePair& certificate, const std::vector<std::string>& options) {
    TempDir = MakeTempDir("qb-h2-peer-");
    // The free port may be taken by someone else before the peer binds it; then try another.
    for (int attempt = 1; attempt <= StartAttempts; ++attempt) {
        PortNumber = FreeLoopbackPort(TLoopback::Ipv4);
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         std::string(QB_SOURCE_DIR) + "/tests/support/h2_peer.py",
                                         "--port",
                                         std::to_string(PortNumber),
                                         "--cert",
                                         certificate.Cert.string(),
                                         "--key",
                                         certificate.Key.string(),
                                         "--log",
                                         (TempDir / "requests.log").string()};
        argv.insert(argv.end(), options.begin(), options.end());
        Pid = SpawnChild(argv, TempDir / "output.log");
        if (WaitUntilAnswers(Pid, PortNumber, StartLimitMs)) return;
        // Read before the cleanup below, because this text decides between another port and an
        // error, and the error carries it.
        const std::string output = ReadFileBytes(TempDir / "output.log");
        StopChild(Pid);
        Pid = -1;
        if (output.find("Address already in use") == std::string::npos) {
            // No destructor runs for a constructor that throws, so the folder goes here; the error
            // code keeps a failed removal from hiding the real error.
            std::error_code ignored;
            std::filesystem::remove_all(TempDir, ignored);
            throw std::runtime_error("the HTTP/2 peer did not start:\n" + output);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(TempDir, ignored);
    throw std::runtime_error("the HTTP/2 peer found no free port");
}

TH2Peer::~TH2Peer() {
    StopChild(Pid);
    std::error_code ignored;
    std::filesystem::remove_all(TempDir, ignored);
}

std::string TH2Peer::Url(const std::string& path, const std::string& host) const {
    return "https://" + host + ":" + std::to_string(PortNumber) + path;
}

std::vector<std::string> TH2Peer::Requests() const {
    std::vector<std::string> lines;
    std::istringstream text(ReadFileBytes(TempDir / "requests.log"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

size_t TH2Peer::Connections() const {
    std::set<std::string> connections;
    // The connection is the text before the first space: "1 /a", "1 /b" and "2 /a" leave 1 and 2
    // in the set, so the count is 2.
    for (const std::string& line : Requests()) connections.insert(line.substr(0, line.find(' ')));
    return connections.size();
}

// Joins the SHA-256 digests of "NAME:0", "NAME:1" and so on, 32 bytes each, until they suffice,
// then cuts the end: 40 bytes take two digests and drop the last 24 bytes. Size 0 gives an empty
// string.
std::string H2PeerBody(size_t size, const std::string& name) {
    std::string bytes;
    for (int counter = 0; bytes.size() < size; ++counter) {
        const std::string seed = name + ":" + std::to_string(counter);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(seed.data(), seed.size(), digest, &length, EVP_sha256(), nullptr);
        bytes.append(reinterpret_cast<const char*>(digest), length);
    }
    bytes.resize(size);
    return bytes;
}

} // namespace qbtest
