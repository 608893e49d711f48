#include "sock/tls_channel.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "sock/sock_errors.h"

namespace {

// Four full records: one socket read then usually brings several, and a capture decrypts
// them without going back to the socket in between.
constexpr size_t ReadBufferLength = 4 * (16384 + 512);

std::string ReasonText(unsigned long error) {
    const char* reason = ERR_reason_error_string(error);
    return reason != nullptr ? reason : "handshake failed";
}

[[noreturn]] void Fail(const std::string& text,
                       platform::TFailureKind kind = platform::TFailureKind::TlsRefused) {
    ERR_clear_error();
    throw ESockError(kind, "TLS: " + text);
}

// The certificate chain ends at an authority that is not trusted here: one that the CA file
// could add. Anything else wrong with a certificate no CA file mends.
bool UnknownIssuer(long verify) {
    switch (verify) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return true;
    default:
        return false;
    }
}

std::string EnvironmentText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

int NewSession(SSL* ssl, SSL_SESSION* session);

std::shared_ptr<SSL_CTX> MakeContext(const std::string& caFile) {
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) Fail(ReasonText(ERR_peek_last_error()));
    SSL_CTX* raw = context.get();
    // No maximum: TLS 1.3 wherever the server has it, whose handshake costs one round trip
    // less than that of TLS 1.2.
    SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(raw) != 1)
        Fail("cannot load the trust store: " + ReasonText(ERR_peek_last_error()));
    if (!caFile.empty() && SSL_CTX_load_verify_locations(raw, caFile.c_str(), nullptr) != 1)
        Fail("cannot load the CA file " + caFile + ": " + ReasonText(ERR_peek_last_error()));
    // The library works out what a certificate's extensions say the first time a handshake
    // looks at them, and a handshake on another thread may read them meanwhile without the
    // certificate's lock. Worked out here, before connections on several threads share these
    // authorities, they are only ever read afterwards.
    STACK_OF(X509_OBJECT)* authorities = X509_STORE_get0_objects(SSL_CTX_get_cert_store(raw));
    for (int index = 0; index < sk_X509_OBJECT_num(authorities); ++index) {
        X509* authority = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(authorities, index));
        if (authority != nullptr) X509_check_purpose(authority, -1, 0);
    }
    // Sends are retried by loops that move on by what was sent, as with a plain socket.
    SSL_CTX_set_mode(raw, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // AES-128-GCM first, as browsers ask: as safe as the longer key and cheaper for both ends,
    // which matters when the server's own cipher work is what limits a large download.
    SSL_CTX_set_ciphersuites(raw, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                                  "TLS_CHACHA20_POLY1305_SHA256");
    // Sessions are kept per host and port below (the context's own cache would find them by
    // the server's session id only), and handed over as the server makes them.
    SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(raw, NewSession);
    // The one protocol spoken on the connection; a server that serves several then need not
    // guess.
    static const unsigned char protocols[] = "\x08http/1.1";
    if (SSL_CTX_set_alpn_protos(raw, protocols, sizeof protocols - 1) != 0)
        Fail(ReasonText(ERR_peek_last_error()));
    SSL_CTX_set_read_ahead(raw, 1);
    SSL_CTX_set_default_read_buffer_len(raw, ReadBufferLength);
    return context;
}

// Loading the trust store reads every certificate of the system's bundle, which would cost
// each download of a long queue a few milliseconds; the context is shared while neither the
// CA file (its name or its contents) nor the environment that names the store changes.
std::shared_ptr<SSL_CTX> SharedContext(const std::string& caFile, const std::string& trustKey) {
    struct TCache {
        std::mutex Lock;
        std::string Key;
        std::shared_ptr<SSL_CTX> Context;
    };
    // Never destroyed: freeing the context at exit could come after the library's own clean-up.
    static TCache& cache = *new TCache;
    std::lock_guard guard(cache.Lock);
    if (!cache.Context || trustKey != cache.Key) {
        cache.Context = MakeContext(caFile);
        cache.Key = trustKey;
    }
    return cache.Context;
}

// The last session made with each host, port and trust, offered to the next connection there:
// resuming it spares both ends the certificate and key exchange (and, with TLS 1.2, a round
// trip). A session is only ever offered where it was made, so the check of the certificate it
// was made with still holds. Shared by all connections of the process.
class TSessionCache {
public:
    // Keeps a copy of the session: the connection's own is marked unusable by the library when
    // the connection ends without a goodbye, which says nothing against the session itself.
    void Put(const std::string& key, SSL_SESSION* session) {
        SSL_SESSION* copy = SSL_SESSION_dup(session);
        if (copy == nullptr) return;
        std::lock_guard guard(FLock);
        auto found = FSessions.find(key);
        if (found == FSessions.end()) {
            if (FSessions.size() >= MaxHosts) {
                SSL_SESSION_free(FSessions.begin()->second);
                FSessions.erase(FSessions.begin());
            }
            FSessions.emplace(key, copy);
        } else {
            SSL_SESSION_free(found->second);
            found->second = copy;
        }
    }
    // A reference of its own to the session kept for `key`, or nullptr.
    SSL_SESSION* Get(const std::string& key) {
        std::lock_guard guard(FLock);
        const auto found = FSessions.find(key);
        if (found == FSessions.end() || SSL_SESSION_up_ref(found->second) != 1) return nullptr;
        return found->second;
    }

private:
    // A queue that spans more servers than this does without the oldest sessions.
    static constexpr size_t MaxHosts = 256;
    std::mutex FLock;
    std::map<std::string, SSL_SESSION*> FSessions;
};

TSessionCache& Sessions() {
    // Never destroyed, like the context.
    static TSessionCache& sessions = *new TSessionCache;
    return sessions;
}

// --- The socket as OpenSSL's transport ---

TTlsChannel* ChannelOf(BIO* bio) {
    return static_cast<TTlsChannel*>(BIO_get_data(bio));
}

int ReadSocket(BIO* bio, char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    int result = ChannelOf(bio)->SocketRead(buffer, length);
    if (result < 0 && platform::WSAGetLastError() == platform::WSAEWOULDBLOCK)
        BIO_set_retry_read(bio);
    return result;
}

int WriteSocket(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    int result = ChannelOf(bio)->SocketWrite(data, length);
    if (result < 0 && platform::WSAGetLastError() == platform::WSAEWOULDBLOCK)
        BIO_set_retry_write(bio);
    return result;
}

long ControlSocket(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    // Asked after a read gave nothing: tells a cut connection from a failed read.
    case BIO_CTRL_EOF:
        return ChannelOf(bio)->SocketEnded() ? 1 : 0;
    default:
        return 0;
    }
}

BIO_METHOD* SocketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qb socket");
        BIO_meth_set_read(made, ReadSocket);
        BIO_meth_set_write(made, WriteSocket);
        BIO_meth_set_ctrl(made, ControlSocket);
        return made;
    }();
    return method;
}

bool IsWait(int sslError) {
    return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE;
}

int NewSession(SSL* ssl, SSL_SESSION* session) {
    if (auto* channel = static_cast<TTlsChannel*>(SSL_get_app_data(ssl)))
        channel->SessionMade(session);
    return 0; // the library keeps its reference; the cache holds a copy
}

} // namespace

namespace {

// Which contents of the CA file a context was made from: a file replaced or rewritten under
// the same name (another authority, a renewed one) has another inode, size or time, and must
// not be trusted by the old context, nor its sessions resumed, nor its connections reused.
std::string FileVersion(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return "";
    return std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino) + ':' +
           std::to_string(info.st_size) + ':' + std::to_string(info.st_mtim.tv_sec) + '.' +
           std::to_string(info.st_mtim.tv_nsec) + ':' + std::to_string(info.st_ctim.tv_sec) + '.' +
           std::to_string(info.st_ctim.tv_nsec);
}

} // namespace

void EndThreadTls() {
    OPENSSL_thread_stop();
}

std::string TlsTrustKey(const std::string& caFile) {
    return caFile + '\n' + FileVersion(caFile) + '\n' +
           EnvironmentText(X509_get_default_cert_file_env()) + '\n' +
           EnvironmentText(X509_get_default_cert_dir_env());
}

TTlsChannel::TTlsChannel(platform::SOCKET socket, const std::string& host, uint16_t port,
                         const std::string& caFile, bool offerHttp2)
    : FSocket(socket), FHost(host), FTrustKey(TlsTrustKey(caFile)),
      FSessionKey(FTrustKey + '\n' + host + '\n' + std::to_string(port)) {
    // Without a name there would be nothing to match the certificate against.
    if (host.empty())
        Fail("no host name to verify the certificate against", platform::TFailureKind::BadAddress);
    ERR_clear_error();
    FContext = SharedContext(caFile, FTrustKey);
    FSsl = SSL_new(FContext.get());
    BIO* bio = SocketMethod() != nullptr ? BIO_new(SocketMethod()) : nullptr;
    if (FSsl == nullptr || bio == nullptr) {
        BIO_free(bio);
        SSL_free(FSsl);
        FSsl = nullptr;
        Fail(ReasonText(ERR_peek_last_error()));
    }
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(FSsl, bio, bio);
    // An address is matched against the certificate's IP entries; a name against its DNS
    // entries, and it also goes out as SNI so that a shared server picks the right certificate.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FSsl), host.c_str()) != 1) {
        ERR_clear_error();
        if (SSL_set_tlsext_host_name(FSsl, host.c_str()) != 1 ||
            SSL_set1_host(FSsl, host.c_str()) != 1)
            Fail("invalid host name " + host, platform::TFailureKind::BadAddress);
    }
    SSL_set_app_data(FSsl, this);
    if (offerHttp2) {
        static const unsigned char protocols[] = "\x02h2\x08http/1.1";
        if (SSL_set_alpn_protos(FSsl, protocols, sizeof protocols - 1) != 0)
            Fail(ReasonText(ERR_peek_last_error()));
    }
    if (SSL_SESSION* session = Sessions().Get(FSessionKey)) {
        // A session the server no longer knows only costs the full handshake it would have had.
        SSL_set_session(FSsl, session);
        SSL_SESSION_free(session);
    }
    SSL_set_connect_state(FSsl);
}

std::string TTlsChannel::Protocol() const {
    const unsigned char* chosen = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(FSsl, &chosen, &length);
    return chosen ? std::string(reinterpret_cast<const char*>(chosen), length) : std::string();
}

TTlsChannel::~TTlsChannel() {
    SSL_free(FSsl);
}

bool TTlsChannel::Handshake() {
    ERR_clear_error();
    const int result = SSL_connect(FSsl);
    if (result == 1) return true;
    const int error = SSL_get_error(FSsl, result);
    if (IsWait(error)) return false;
    FEnd = TEnd::Failed;
    const long verify = SSL_get_verify_result(FSsl);
    if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
        Fail("certificate is not valid for " + FHost, platform::TFailureKind::TlsWrongName);
    if (verify != X509_V_OK)
        Fail(std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify),
             UnknownIssuer(verify) ? platform::TFailureKind::TlsUntrusted
                                   : platform::TFailureKind::TlsRefused);
    if (FSocketError != 0) {
        ERR_clear_error();
        throw ESockError(SocketErrorKind(FSocketError),
                         SocketErrorText(static_cast<uint16_t>(FSocketError)), FSocketError);
    }
    if (FSocketEnded) Fail("connection closed during the handshake");
    Fail(ReasonText(ERR_peek_last_error()));
}

bool TTlsChannel::Resumed() const {
    return SSL_session_reused(FSsl) == 1;
}

bool TTlsChannel::HasPending() const {
    return FEnd != TEnd::None || FReadAheadStart < FReadAhead.size() || SSL_has_pending(FSsl) == 1;
}

void TTlsChannel::SessionMade(SSL_SESSION* session) {
    Sessions().Put(FSessionKey, session);
}

int TTlsChannel::Receive(char* buffer, int length, int flags) {
    if (length <= 0) return 0;
    const bool peek = (flags & platform::MSG_PEEK) != 0;
    if (FReadAheadStart < FReadAhead.size()) return TakeReadAhead(buffer, length, peek);
    if (!peek) return Decrypt(buffer, length);
    FReadAhead.resize(static_cast<size_t>(length));
    FReadAheadStart = 0;
    int result = 0;
    try {
        result = Decrypt(FReadAhead.data(), length);
    } catch (...) {
        FReadAhead.clear(); // nothing was decrypted into it
        throw;
    }
    FReadAhead.resize(static_cast<size_t>(std::max(result, 0)));
    if (result <= 0) return result;
    return TakeReadAhead(buffer, length, true);
}

int TTlsChannel::TakeReadAhead(char* buffer, int length, bool peek) {
    const size_t count = std::min(static_cast<size_t>(length), FReadAhead.size() - FReadAheadStart);
    std::memcpy(buffer, FReadAhead.data() + FReadAheadStart, count);
    if (!peek) FReadAheadStart += count;
    if (FReadAheadStart == FReadAhead.size()) {
        FReadAhead.clear();
        FReadAheadStart = 0;
    }
    return static_cast<int>(count);
}

int TTlsChannel::Decrypt(char* buffer, int length) {
    if (FEnd != TEnd::None) return EndResult();
    int total = 0;
    // Every call leaves the error queue empty, and a read that succeeds adds nothing to it, so
    // it is cleared once here rather than before each record.
    ERR_clear_error();
    while (total < length) {
        const int result = SSL_read(FSsl, buffer + total, length - total);
        if (result > 0) {
            total += result;
            // Records already at hand cost no wait; the socket is asked once per call only.
            if (SSL_has_pending(FSsl) == 0) break;
            continue;
        }
        if (IsWait(SSL_get_error(FSsl, result))) break;
        NoteEnd(result);
        break;
    }
    ERR_clear_error();
    if (total > 0) return total;
    if (FEnd == TEnd::None) {
        platform::WSASetLastError(platform::WSAEWOULDBLOCK);
        return -1;
    }
    return EndResult();
}

void TTlsChannel::NoteEnd(int result) {
    const int error = SSL_get_error(FSsl, result);
    if (error == SSL_ERROR_ZERO_RETURN) {
        FEnd = TEnd::Closed;
    } else if (FSocketError != 0) {
        FEnd = TEnd::SocketFailed;
    } else if (FSocketEnded) {
        // The transport ended and no closing alert came first: however clean the close of
        // the connection looked, the sender did not say that it was done.
        FEnd = TEnd::Cut;
    } else {
        FEnd = TEnd::Failed;
        FFailure = ReasonText(ERR_peek_last_error());
    }
}

int TTlsChannel::EndResult() {
    switch (FEnd) {
    case TEnd::SocketFailed:
        platform::WSASetLastError(FSocketError);
        return -1;
    case TEnd::Failed:
        Fail(FFailure);
    default:
        return 0;
    }
}

int TTlsChannel::Send(const char* data, int length) {
    if (FEnd == TEnd::Failed) Fail(FFailure);
    if (FSocketError != 0) {
        platform::WSASetLastError(FSocketError);
        return -1;
    }
    ERR_clear_error();
    const int result = SSL_write(FSsl, data, length);
    if (result > 0) return result;
    const int error = SSL_get_error(FSsl, result);
    if (IsWait(error)) {
        platform::WSASetLastError(platform::WSAEWOULDBLOCK);
        return -1;
    }
    if (FSocketError != 0 || FSocketEnded) {
        platform::WSASetLastError(FSocketError != 0 ? FSocketError : platform::WSAENOTCONN);
        return -1;
    }
    FEnd = TEnd::Failed;
    FFailure = ReasonText(ERR_peek_last_error());
    Fail(FFailure);
}

void TTlsChannel::Close() {
    // After a failure the session may not say goodbye, and after a cut there is nobody left.
    if (FEnd != TEnd::None && FEnd != TEnd::Closed) return;
    if (SSL_is_init_finished(FSsl) != 1) return;
    ERR_clear_error();
    SSL_shutdown(FSsl);
    ERR_clear_error();
}

int TTlsChannel::SocketRead(char* buffer, int length) {
    const int result = platform::recv(FSocket, buffer, length, 0);
    if (result > 0) return result;
    if (result == 0) {
        FSocketEnded = true;
        return 0;
    }
    const int error = platform::WSAGetLastError();
    if (error == platform::WSAEWOULDBLOCK) return -1;
    // The socket was closed under us once the peer's close had been seen: the end of the data.
    if (error == platform::WSAENOTCONN) {
        FSocketEnded = true;
        return 0;
    }
    FSocketError = error;
    return -1;
}

int TTlsChannel::SocketWrite(const char* data, int length) {
    const int result = platform::send(FSocket, data, length, 0);
    if (result >= 0) return result;
    const int error = platform::WSAGetLastError();
    // As for reads, a socket closed under us means the peer has gone.
    if (error == platform::WSAENOTCONN)
        FSocketEnded = true;
    else if (error != platform::WSAEWOULDBLOCK)
        FSocketError = error;
    return -1;
}
