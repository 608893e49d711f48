// One HTTP/2 connection's framing, apart from any socket: what the server sent goes in, what is
// to be sent to it comes out, and each request's answer is told to the stream it was asked on.
//
// The wire format, HPACK and flow control are the library's (libnghttp2); what an answer may be
// is also checked here, so that nothing of a stream that breaks the rules, and nothing beyond
// its announced length, ever reaches its handler. The caller moves the bytes with its own
// reads and writes, its own time-outs and its own abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct nghttp2_session;

struct TH2Field {
    std::string Name;
    std::string Value;

    bool operator==(const TH2Field&) const = default;
};

// How a stream ended.
struct TH2StreamEnd {
    enum class TKind : uint8_t {
        Whole,     // the answer came to its end (END_STREAM), as long as it said
        Reset,     // the server reset the stream (RST_STREAM)
        Refused,   // the server never processed it (GOAWAY above its last stream, REFUSED_STREAM):
                   // it may be asked again on another connection
        Broken,    // the answer broke HTTP/2's rules or ours; the stream was reset
        Lost,      // the connection ended under it
        Cancelled, // our own Cancel
    };
    TKind Kind = TKind::Whole;
    uint32_t ErrorCode = 0; // HTTP/2's error code, where one was sent or received
    std::string Reason;     // for the user; empty when whole
};

// The handler of one request's answer; it lives at least until Closed.
class TH2Stream {
public:
    virtual ~TH2Stream() = default;
    // The answer's header block: its status and its fields (names in lower case), in order.
    // Informational answers (1xx) are not told.
    virtual void Header(int status, const std::vector<TH2Field>& fields) = 0;
    // A piece of the body, in order.
    virtual void Data(const char* data, size_t size) = 0;
    // The last call for the stream.
    virtual void Closed(const TH2StreamEnd& end) = 0;
};

class TH2Session {
public:
    struct TLimits {
        // What the server may send ahead of our reading, per stream and for the connection: a
        // big file on a fast link with 20 ms of round trip is not held back by 4 MiB.
        int32_t StreamWindow = 8 << 20;
        int32_t ConnectionWindow = 16 << 20;
        // A header block larger than this fails its stream.
        size_t MostHeaderBytes = 64 << 10;
    };

    explicit TH2Session(const TLimits& limits);
    TH2Session() : TH2Session(TLimits{}) {}
    ~TH2Session();
    TH2Session(const TH2Session&) = delete;
    TH2Session& operator=(const TH2Session&) = delete;

    // Asks for `path` of `authority` over https with GET and the further fields (names in lower
    // case, none of the connection's own). Returns the stream's id, or 0 when no stream can start
    // on this connection any more (the server said GOAWAY, or the connection has ended); then
    // `stream` hears nothing.
    int32_t Get(const std::string& authority, const std::string& path,
                const std::vector<TH2Field>& fields, TH2Stream* stream);
    // Resets the stream (CANCEL); its Closed follows at once.
    void Cancel(int32_t id);

    // What the server sent. False once the connection is beyond use: every open stream has then
    // been told Closed, and Failure() says why.
    bool Receive(const char* data, size_t size);
    // The bytes to send to the server now (empty when there are none); valid until the next call.
    std::string_view Output();
    // The connection has gone (closed, cut, timed out): every open stream is told Lost with the
    // reason, and no stream starts any more.
    void End(const std::string& reason);

    // New streams may still start.
    bool Accepting() const;
    // Streams asked for and not yet closed.
    size_t Open() const { return FStreams.size(); }
    // How many streams may be open at once: the server's own limit once it has told it, and a
    // cautious guess before.
    uint32_t MostOpen() const;
    // The library still has something to read or write; false once both sides are done.
    bool Alive() const;
    const std::string& Failure() const { return FFailure; }

private:
    struct TOpenStream;
    friend struct TH2Callbacks;

    TOpenStream* Find(int32_t id);
    // Tells the stream its end and forgets it.
    void Close(int32_t id, TH2StreamEnd end);
    // Tells a stream we reset for breaking our rules that it is over, with its reason.
    void BreakNow(int32_t id);
    void Fail(const std::string& reason);

    nghttp2_session* FSession = nullptr;
    const TLimits FLimits;
    std::map<int32_t, std::unique_ptr<TOpenStream>> FStreams;
    bool FGoneAway = false;
    bool FSettingsTold = false; // the server's SETTINGS have come
    bool FEnded = false;
    std::string FFailure;
    std::string FLibraryError; // what the library said of a connection error
    std::string FFirstBytes;   // the header of the server's first frame, as far as it came
};
