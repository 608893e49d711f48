// A scripted TCP peer on loopback for tests of the socket layer and the HTTP client.
//
// A test describes each connection the peer will serve as data: read the request, send these
// bytes in these pieces, pause, then close, reset or go silent. The peer listens on 127.0.0.1 (or
// ::1) on a port the system picks (or a given one), serves the connections one after the other on
// its own thread, and records everything that arrived on each of them, so the test can check the
// exact request.
//
//   TScriptedPeer peer({TConn{ExpectRequest, Send("HTTP/1.0 200 OK\r\n\r\nabc", {5, 1}), Close}});
//   client.Get(peer.Url("/a.bin"));
//   peer.Wait();
//   EXPECT_EQ(peer.Received(0), "GET /a.bin HTTP/1.0\r\n...");
//
// Connections arriving after the script has run out wait unanswered in the listen queue.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qbtest {

using namespace std::chrono_literals;

// One step of a scripted connection. Build steps with the helpers below rather than by hand.
struct TStep {
    enum class TKind {
        ReadRequest,    // read until the blank line (CR LF CR LF) or until the client closes
        ReadBytes,      // read exactly Count bytes, or until the client closes
        ReadUntilClose, // read everything until the client closes (also: wait for its close)
        Send,           // send Bytes, split into pieces of the sizes in Chunks
        Pause,          // wait Ms milliseconds (data the client sends meanwhile is still recorded)
        Close,          // clean close: FIN, then keep recording until the client closes too
        Reset,          // abortive close: RST (linger on with a zero time-out)
        Silent,         // keep the connection open, answer nothing, until the peer stops
    };
    TKind Kind;
    std::string Bytes;
    std::vector<size_t> Chunks;
    size_t Count = 0;
    int Ms = 0;
};

// A connection's script: its steps in order. A script that ends without Close, Reset or Silent
// closes cleanly, as Close does.
using TConn = std::vector<TStep>;

inline const TStep ExpectRequest{TStep::TKind::ReadRequest, {}, {}, 0, 0};
inline const TStep ReadUntilClose{TStep::TKind::ReadUntilClose, {}, {}, 0, 0};
inline const TStep Close{TStep::TKind::Close, {}, {}, 0, 0};
inline const TStep Reset{TStep::TKind::Reset, {}, {}, 0, 0};
inline const TStep Silent{TStep::TKind::Silent, {}, {}, 0, 0};

TStep ExpectBytes(size_t count);
// Sends the bytes in pieces of the given sizes, in order and starting over when the list runs
// out; no sizes means one piece, and Send(body, {1}) sends byte by byte. Each piece is its own
// send() with Nagle off, but the client may still read several at once; put a Pause between two
// Sends where a test needs the client to see them apart.
TStep Send(std::string bytes, std::vector<size_t> chunks = {});
TStep Pause(int ms);

// What the peer saw on one connection.
struct TConnRecord {
    bool Accepted = false;     // the client connected
    std::string Received;      // every byte that arrived, in order
    bool ClientClosed = false; // the client closed (FIN) or reset its end
};

class TScriptedPeer {
public:
    // `address` is "127.0.0.1" or "::1"; a given port that is taken throws std::runtime_error.
    explicit TScriptedPeer(std::vector<TConn> script, const std::string& address = "127.0.0.1",
                           uint16_t port = 0);
    ~TScriptedPeer(); // Stop()
    TScriptedPeer(const TScriptedPeer&) = delete;
    TScriptedPeer& operator=(const TScriptedPeer&) = delete;

    uint16_t Port() const;
    // "http://127.0.0.1:<port>" followed by the path; host may be "localhost" instead.
    std::string Url(const std::string& path = "/", const std::string& host = "127.0.0.1") const;

    // Waits until every scripted connection has run its last step (a connection that ended Silent
    // counts as run). Returns false if that did not happen within the limit.
    bool Wait(std::chrono::milliseconds limit = 20s);
    // Waits until the client has closed its end of connection `index`.
    bool WaitClientClosed(size_t index, std::chrono::milliseconds limit = 20s);
    // Ends every wait and pause at once, closes all connections and joins the thread. Never hangs,
    // also when the client never connected. Called by the destructor.
    void Stop();

    // Snapshots of what was recorded so far; safe to call at any time.
    TConnRecord Record(size_t index) const;
    std::string Received(size_t index) const { return Record(index).Received; }
    bool ClientClosed(size_t index) const { return Record(index).ClientClosed; }
    size_t Accepted() const; // connections accepted so far

private:
    friend class TSilentServer;
    struct TEndless {};
    explicit TScriptedPeer(TEndless);
    void StartThread(const std::string& address, uint16_t port);

    struct TState;
    std::unique_ptr<TState> State;
};

// A loopback port that nobody listens on, held for this object's lifetime: a connect to it is
// refused at once. (The port is bound but not listening, so no one else can take it meanwhile.)
class TRefusedPort {
public:
    // On "127.0.0.1" or "::1"; a given port that is taken throws std::runtime_error.
    explicit TRefusedPort(const std::string& address = "127.0.0.1", uint16_t port = 0);
    ~TRefusedPort();
    TRefusedPort(const TRefusedPort&) = delete;
    TRefusedPort& operator=(const TRefusedPort&) = delete;
    uint16_t Port() const { return PortNumber; }
    std::string Url(const std::string& path = "/", const std::string& host = "127.0.0.1") const;

private:
    int Fd = -1;
    uint16_t PortNumber = 0;
};

// A server that accepts every connection and never sends or closes anything until it is
// destroyed: the dead server that a time-out or an abort must get the client out of.
class TSilentServer {
public:
    TSilentServer();
    ~TSilentServer();
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;
    uint16_t Port() const;
    std::string Url(const std::string& path = "/", const std::string& host = "127.0.0.1") const;
    size_t Accepted() const;

private:
    // A silent server is a scripted peer whose every connection goes silent.
    std::unique_ptr<TScriptedPeer> Peer;
};

// Helpers shared by the fixtures.
// The loopback addresses a server fixture listens on.
enum class TLoopback { Ipv4, Ipv6, Both };
// "127.0.0.1", "::1", or both in that order.
std::vector<std::string> LoopbackAddresses(TLoopback loopback);
// The address as the host of a URL: an IPv6 address in its brackets.
std::string UrlHost(const std::string& address);
// A port that was free a moment ago on every address of `loopback`. Whoever binds it must cope
// with losing a race.
uint16_t FreeLoopbackPort(TLoopback loopback = TLoopback::Ipv4);
// True if something accepts a TCP connection on address:port ("127.0.0.1" or "::1").
bool PortAnswers(uint16_t port, const std::string& address = "127.0.0.1");
std::string LoopbackUrl(const std::string& host, uint16_t port, const std::string& path);
// A TCP socket bound to `address` ("127.0.0.1" or "::1") and `port`, or to a port the system
// picks when `port` is 0; `port` then holds it. Close-on-exec, so that the server processes the
// fixtures start never inherit it; `flags` are added to socket()'s type (SOCK_NONBLOCK).
// Throws std::runtime_error when the address is taken.
int BoundLoopbackSocket(const std::string& address, uint16_t& port, int flags = 0);

} // namespace qbtest
