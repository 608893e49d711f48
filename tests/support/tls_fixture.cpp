/*
 * Makes throwaway certificates by running the openssl command, and serves TLS with one of them on
 * a background thread. The CA comes first because the later signings read its files. A peer loads
 * its pair, binds and listens on the caller's thread, so the port is known and clients can queue
 * before the constructor returns; its thread then accepts and serves one connection at a time. The
 * recorded request and server name change while that thread runs and are guarded by a lock; the
 * other settings are fixed before it starts.
 */
#include "tests/support/tls_fixture.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/scripted_peer.h"

namespace qbtest {

namespace {

// The output is discarded, so the exit status alone reports failure; the exception carries the
// command so that it can be repeated by hand.
void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// A fresh P-256 key and a certificate request for `name` in `dir`.
std::string Request(const std::filesystem::path& dir, const std::string& name) {
    const std::string base = (dir / name).string();
    // -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
    Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + base +
        ".key -out " + base + ".csr -subj /CN=" + name);
    return base;
}

void WriteExtensions(const std::filesystem::path& file, const std::string& names) {
    std::ofstream(file) << "subjectAltName=" << names << "\nbasicConstraints=CA:FALSE\n";
}

// For the name "server" this leaves server.key, server.csr, server.ext and server.pem in dir. An
// empty ca.Cert means the certificate is signed with its own key.
TCertificatePair Signed(const std::filesystem::path& dir, const std::string& name,
                        const std::string& names, int days, const TCertificatePair& ca) {
    const std::string base = Request(dir, name);
    WriteExtensions(base + ".ext", names);
    const std::string signer = ca.Cert.empty() ? "-signkey " + base + ".key"
                                               : "-CA " + ca.Cert.string() + " -CAkey " +
                                                     ca.Key.string() + " -CAcreateserial";
    Run("openssl x509 -req -in " + base + ".csr " + signer + " -days " + std::to_string(days) +
        " -extfile " + base + ".ext -out " + base + ".pem");
    return {base + ".pem", base + ".key"};
}

const std::string LocalNames = "DNS:localhost,IP:127.0.0.1,IP:::1";

} // namespace

TTestCertificates::TTestCertificates() {
    Dir = MakeTempDir("qb-certs-");
    // The destructor does not run when a constructor throws, so the folder has to be removed here.
    try {
        Ca = {Dir / "ca.pem", Dir / "ca.key"};
        Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
            Ca.Key.string() + " -out " + Ca.Cert.string() + " -days 2 -subj /CN=QbTestCA");
        Server = Signed(Dir, "server", LocalNames, 2, Ca);
        // openssl takes a negative count: the certificate ends before it begins, in the past.
        Expired = Signed(Dir, "expired", LocalNames, -1, Ca);
        OtherName = Signed(Dir, "other", "DNS:other.invalid", 2, Ca);
        SelfSigned = Signed(Dir, "self", LocalNames, 2, {});
        Ipv4Only = Signed(Dir, "ipv4", "DNS:localhost,IP:127.0.0.1", 2, Ca);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
        throw;
    }
}

TTestCertificates::~TTestCertificates() {
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
}

std::string SecureUrl(const std::string& host, uint16_t port, const std::string& path) {
    return "https" + LoopbackUrl(host, port, path).substr(4);
}

struct TTlsPeer::TState {
    SSL_CTX* Context = nullptr;
    int ListenFd = -1;
    uint16_t Port = 0;
    std::string Reply;
    TEnd End = TEnd::Closed;
    int Connections = 1;
    mutable std::mutex Lock;
    std::string Request;
    std::string ServerName;
    std::thread Thread;

    // Takes ownership of fd and closes it on every path. A failed handshake skips the exchange but
    // still uses up one of Connections.
    void Serve(int fd) {
        // A client that stops talking must not keep the test waiting for ever.
        timeval limit{10, 0};
        // The limit applies to each blocking receive or send, not to the connection as a whole.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(Context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            {
                const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
                std::lock_guard guard(Lock);
                // The name belongs to the SSL object, so it is copied before SSL_free.
                ServerName = name != nullptr ? name : "";
            }
            std::string request;
            char buffer[4096];
            // Searches all the text so far, because the blank line may be split between two reads.
            // The request is published once, after the loop, even if the client stopped early.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            {
                std::lock_guard guard(Lock);
                Request = request;
            }
            for (size_t sent = 0; sent < Reply.size();) {
                const int n =
                    SSL_write(ssl, Reply.data() + sent, static_cast<int>(Reply.size() - sent));
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            // A single call sends the closing alert without waiting for the client's own. Cut
            // skips it, so the client sees the connection end with no alert.
            if (End == TEnd::Closed) SSL_shutdown(ssl);
            while (End == TEnd::Silent && SSL_read(ssl, buffer, sizeof buffer) > 0) {
            }
        }
        SSL_free(ssl);
        close(fd);
        // OpenSSL keeps errors in a queue per thread, and this thread may go on to another
        // connection, so leftovers are dropped.
        ERR_clear_error();
    }
};

TTlsPeer::TTlsPeer(const TCertificatePair& pair, std::string reply, TEnd end, int connections,
                   const std::string& address)
    : State(std::make_unique<TState>()) {
    State->Reply = std::move(reply);
    State->End = end;
    State->Connections = connections;
    State->Context = SSL_CTX_new(TLS_server_method());
    if (State->Context == nullptr ||
        SSL_CTX_use_certificate_chain_file(State->Context, pair.Cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(State->Context, pair.Key.c_str(), SSL_FILETYPE_PEM) != 1) {
        // Also reached when the context could not be created; SSL_CTX_free accepts null.
        SSL_CTX_free(State->Context);
        throw std::runtime_error("the TLS peer cannot load its certificate");
    }
    try {
        State->ListenFd = BoundLoopbackSocket(address, State->Port);
    } catch (...) {
        // TState does not free the context itself, so each failing path of this constructor does.
        SSL_CTX_free(State->Context);
        throw;
    }
    if (listen(State->ListenFd, 8) != 0) {
        close(State->ListenFd);
        SSL_CTX_free(State->Context);
        throw std::runtime_error("the TLS peer cannot listen");
    }
    // Started last, when everything Serve reads is in place. The raw pointer stays valid because
    // the destructor joins the thread before State goes.
    State->Thread = std::thread([state = State.get()] {
        for (int i = 0; i < state->Connections; ++i) {
            const int fd = accept(state->ListenFd, nullptr, nullptr);
            if (fd < 0) return;
            state->Serve(fd);
        }
    });
}

TTlsPeer::~TTlsPeer() {
    // Wakes an accept that still waits for a client that never came.
    shutdown(State->ListenFd, SHUT_RDWR);
    // The join comes before the close and the free because the thread still uses both the socket
    // and the context. It may have to wait for a connection in progress to finish.
    State->Thread.join();
    close(State->ListenFd);
    SSL_CTX_free(State->Context);
}

uint16_t TTlsPeer::Port() const {
    // Needs no lock: the port is not written again once the thread has started.
    return State->Port;
}

std::string TTlsPeer::ServerName() const {
    std::lock_guard guard(State->Lock);
    return State->ServerName;
}

std::string TTlsPeer::Url(const std::string& path, const std::string& host) const {
    return SecureUrl(host, State->Port, path);
}

std::string TTlsPeer::Request() const {
    std::lock_guard guard(State->Lock);
    return State->Request;
}

} // namespace qbtest
