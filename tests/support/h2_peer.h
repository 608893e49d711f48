// A scripted HTTP/2 server over TLS (tests/support/h2_peer.py, on Debian's python3-h2) on a free
// port of 127.0.0.1, started and stopped by the test. It answers by path (see the script): whole
// files, resets, bodies longer than they said, oversized or broken header blocks, silence; and
// as told, GOAWAY after some requests, every byte in a send of its own, or HTTP/1.1 after
// choosing h2.
//
//   TTestCertificates certificates;
//   TH2Peer peer(certificates.Server, {"--goaway-after", "3"});
//   ... peer.Url("/ok/5000/a") ...
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tls_fixture.h"

namespace qbtest {

class TH2Peer {
public:
    TH2Peer(const TCertificatePair& certificate, const std::vector<std::string>& options = {});
    ~TH2Peer();
    TH2Peer(const TH2Peer&) = delete;
    TH2Peer& operator=(const TH2Peer&) = delete;

    uint16_t Port() const { return PortNumber; }
    // "https://HOST:<port>" followed by the path; the host is "localhost" unless given.
    std::string Url(const std::string& path, const std::string& host = "localhost") const;
    // Each request as "CONNECTION PATH", in the order they came; connections count from 1.
    std::vector<std::string> Requests() const;
    // The connections that brought requests.
    size_t Connections() const;

private:
    std::filesystem::path TempDir;
    uint16_t PortNumber = 0;
    pid_t Pid = -1;
};

// The bytes /ok/N/NAME answers with.
std::string H2PeerBody(size_t size, const std::string& name);

} // namespace qbtest
