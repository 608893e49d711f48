// Certificates made at test time with the openssl command, and a small TLS server whose end
// of each connection the test chooses (with or without the closing alert).
//
//   TTestCertificates certs;                       // a test CA and server certificates
//   TNginxFixture nginx("", certs.Server);         // nginx serving https with one of them
//   client.CaFile = certs.CaFile().string();       // trust the test CA, as a user would
//   TTlsPeer peer(certs.Server, reply, TTlsPeer::TEnd::Cut);
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace qbtest {

// A certificate and its private key, both PEM files.
struct TCertificatePair {
    std::filesystem::path Cert;
    std::filesystem::path Key;
};

class TTestCertificates {
public:
    // Makes every certificate under a temporary folder; throws std::runtime_error when the
    // openssl command fails.
    TTestCertificates();
    ~TTestCertificates();
    TTestCertificates(const TTestCertificates&) = delete;
    TTestCertificates& operator=(const TTestCertificates&) = delete;

    const std::filesystem::path& CaFile() const { return Ca.Cert; }

    TCertificatePair Ca;         // the test CA that signed the certificates below
    TCertificatePair Server;     // localhost, 127.0.0.1 and ::1
    TCertificatePair Expired;    // the same names, valid only until yesterday
    TCertificatePair OtherName;  // other.invalid only
    TCertificatePair SelfSigned; // the same names as Server, signed by itself
    TCertificatePair Ipv4Only;   // localhost and 127.0.0.1, but not ::1

private:
    std::filesystem::path Dir;
};

// A TLS server on 127.0.0.1 (or ::1) that serves `connections` connections one after the other: it
// reads the request up to the blank line, sends `reply`, and then ends the connection the way
// it was told. It runs on its own thread and is stopped by its destructor.
class TTlsPeer {
public:
    enum class TEnd {
        Closed, // the closing alert, then the close
        Cut,    // the close without the alert
        Silent, // nothing more, until the client closes (or ten seconds pass)
    };
    TTlsPeer(const TCertificatePair& pair, std::string reply, TEnd end, int connections = 1,
             const std::string& address = "127.0.0.1");
    ~TTlsPeer();
    TTlsPeer(const TTlsPeer&) = delete;
    TTlsPeer& operator=(const TTlsPeer&) = delete;

    uint16_t Port() const;
    // "https://127.0.0.1:<port>" followed by the path.
    std::string Url(const std::string& path = "/", const std::string& host = "127.0.0.1") const;
    // The request of the last connection.
    std::string Request() const;
    // The server name the last connection's client asked for (SNI); empty when it sent none.
    std::string ServerName() const;

private:
    struct TState;
    std::unique_ptr<TState> State;
};

// "https://host:port/path".
std::string SecureUrl(const std::string& host, uint16_t port, const std::string& path);

} // namespace qbtest
