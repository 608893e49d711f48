// A scripted peer for one file fetched over several connections at once. It serves the file
// over HTTP/1.1, whole or from the first byte a request's Range asks for, one request per
// connection, every connection on a thread of its own; each connection (in the order they
// arrive) follows the row of the script for it, which may break what a download over several
// connections relies on, and connections past the script are served as asked. It records the
// Range of each request.
//
//   TRangePeer peer(RandomBytes(512 * 1024),
//                   {{.HoldAfter = 65536, .Until = 1}, {.Answer = TRangeAnswer::Status}});
//   ... fetch peer.Url() over two connections ...
//   EXPECT_EQ(peer.RangeAsked(1), "bytes=262144-");
//
// A row can hold its body back until another connection has ended, so that a test orders what
// the connections see by what they do, never by how fast they are.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qbtest {

using namespace std::chrono_literals;

enum class TRangeAnswer {
    Serve,  // the range asked for (206), or the whole file (200) without a Range
    Whole,  // the whole file with 200, whatever the Range says
    Status, // Status, with no body
    Cut,    // as Serve, then the connection closes after CutAfter bytes of the body
    Drop,   // the connection closes before any answer
};

struct TRangeConn {
    TRangeAnswer Answer = TRangeAnswer::Serve;
    int Status = 503;
    size_t CutAfter = 0;
    // After this many bytes of the body, the rest waits until connection Until has ended (the
    // client closed it after its answer); -1 sends it all at once.
    int64_t HoldAfter = -1;
    size_t Until = 0;
};

class TRangePeer {
public:
    // The file is `content` with the entity tag "v1", Accept-Ranges: bytes and a length.
    TRangePeer(std::string content, std::vector<TRangeConn> script);
    ~TRangePeer(); // stops every connection and joins the threads
    TRangePeer(const TRangePeer&) = delete;
    TRangePeer& operator=(const TRangePeer&) = delete;

    // From connection `index` on, the file is `content`, with the entity tag "v2".
    void ChangeFrom(size_t index, std::string content);
    std::string Url(const std::string& path = "/file.bin") const;
    // The Range line of connection `index`'s request ("" for none); "-" while none came.
    std::string RangeAsked(size_t index) const;
    size_t Accepted() const;
    // Waits until connection `index` has ended.
    bool WaitEnded(size_t index, std::chrono::milliseconds limit = 20s) const;

private:
    struct TState;
    std::shared_ptr<TState> State;
};

} // namespace qbtest
