// A TLS session over one connected socket of the Winsock-shaped API.
//
// The session reads and writes the socket through the platform's recv and send, so it keeps
// their rules: a socket closed under it reads as the end of the data, and a call that would
// block has already waited briefly for readiness, so the loops above never spin. The peer's
// certificate is always verified (default trust store, plus an optional CA file) and matched
// against the host name or address that was asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/winsock.h"

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;

// What decides which certificates a new session trusts: the CA file (its name, and which
// version of its contents: inode, size and times to the nanosecond) and the environment that
// names the default store. Connections and sessions made under another key are not reused.
std::string TlsTrustKey(const std::string& caFile);

// Frees what the TLS library keeps for the calling thread (its random generators, its error
// queue). The library would free it as the thread ends, but only after the thread has told
// whoever waits for it that it is done, so a process ending right then would lose it unfreed;
// a thread that made connections calls this as its last step instead.
void EndThreadTls();

class TTlsChannel {
public:
    // Prepares the client side of a session for `host` (a name, sent as SNI, or an IPv4 or
    // IPv6 address, matched against the certificate's IP entries and never sent) and `port`;
    // caFile, when not empty, is trusted besides the default store. Raises ESockError "TLS: ..."
    // when the trust store or the CA file cannot be loaded. The session offers to resume the
    // last session made with the same host, port and trust, and asks for HTTP/1.1 (ALPN), or
    // offers HTTP/2 before it with `offerHttp2`.
    TTlsChannel(platform::SOCKET socket, const std::string& host, uint16_t port,
                const std::string& caFile, bool offerHttp2 = false);
    ~TTlsChannel();
    TTlsChannel(const TTlsChannel&) = delete;
    TTlsChannel& operator=(const TTlsChannel&) = delete;

    // One step of the handshake: true once it is complete, false while it waits on the socket.
    // Raises ESockError with a reason a user can act on when it fails.
    bool Handshake();

    // As platform::recv: the number of bytes, 0 at the end of the data, or -1 with the Winsock
    // error set (WSAEWOULDBLOCK while nothing could be decrypted yet). MSG_PEEK leaves the
    // bytes for the next call. Raises ESockError "TLS: ..." for a broken stream.
    int Receive(char* buffer, int length, int flags);
    // As platform::send; a partial count is possible.
    int Send(const char* data, int length);

    // The handshake resumed an earlier session instead of making a new one.
    bool Resumed() const;
    // What the server chose in ALPN once the handshake is done ("h2", "http/1.1"); empty when it
    // chose nothing.
    std::string Protocol() const;
    // Something has arrived that no read has taken yet, or the stream has ended.
    bool HasPending() const;

    // The stream ended without the peer's closing alert: someone cut the connection, and what
    // arrived may be only part of what was sent.
    bool Cut() const { return FEnd == TEnd::Cut; }

    // Sends the closing alert once, if the session is still sound; never raises.
    void Close();

    // Called by the socket glue, and by the library with a session that a later connection to
    // the same place may resume.
    int SocketRead(char* buffer, int length);
    void SessionMade(ssl_session_st* session);
    int SocketWrite(const char* data, int length);
    bool SocketEnded() const { return FSocketEnded; }

private:
    // How the stream ended, once it has.
    enum class TEnd { None, Closed, Cut, SocketFailed, Failed };

    // Decrypts as much as is already at hand into buffer, waiting on the socket at most once.
    // Same results as Receive without MSG_PEEK.
    int Decrypt(char* buffer, int length);
    int TakeReadAhead(char* buffer, int length, bool peek);
    void NoteEnd(int result);
    // What every read returns once the stream has ended (raises for a broken stream).
    int EndResult();

    platform::SOCKET FSocket;
    std::string FHost;
    // The trust this channel's context was made with: the CA file's contents are looked at
    // once, so the context and the sessions it may resume agree on which contents they were.
    std::string FTrustKey;
    std::string FSessionKey; // the host, port and trust a session of this one may be resumed with
    std::shared_ptr<ssl_ctx_st> FContext;
    ssl_st* FSsl = nullptr;
    // Bytes decrypted for a peek and not yet taken; the next reads drain them first.
    std::vector<char> FReadAhead;
    size_t FReadAheadStart = 0;
    // An end met after some bytes were decrypted in the same call is kept here and reported
    // by the next call, so that the bytes go out first.
    TEnd FEnd = TEnd::None;
    std::string FFailure;
    bool FSocketEnded = false;
    int FSocketError = 0;
};
