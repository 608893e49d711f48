// The HTTP/2 framing of one connection against a server in the same process: the library's own
// server side for answers that keep the rules, and frames made by hand for those that break
// them. Every byte goes from one side to the other through the test, so nothing depends on a
// socket or on time.
#include <gtest/gtest.h>

#include <nghttp2/nghttp2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/h2_session.h"

namespace {

// What one stream of the session under test heard.
struct TRecorder : TH2Stream {
    int Status = 0;
    std::vector<TH2Field> Fields;
    std::string Body;
    bool Done = false;
    TH2StreamEnd End;
    int HeaderCalls = 0;

    void Header(int status, const std::vector<TH2Field>& fields) override {
        ++HeaderCalls;
        Status = status;
        Fields = fields;
    }
    void Data(const char* data, size_t size) override { Body.append(data, size); }
    void Closed(const TH2StreamEnd& end) override {
        Done = true;
        End = end;
    }
};

// A server on the library's server side: it records each request and answers as told.
class TServer {
public:
    struct TRequest {
        std::map<std::string, std::string> Fields;
    };

    explicit TServer(std::vector<nghttp2_settings_entry> settings = {}) {
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_on_header_callback(
            callbacks,
            [](nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLength,
               const uint8_t* value, size_t valueLength, uint8_t, void* user) {
                static_cast<TServer*>(user)
                    ->Requests[frame->hd.stream_id]
                    .Fields[std::string(reinterpret_cast<const char*>(name), nameLength)] =
                    std::string(reinterpret_cast<const char*>(value), valueLength);
                return 0;
            });
        nghttp2_session_callbacks_set_on_frame_recv_callback(
            callbacks, [](nghttp2_session*, const nghttp2_frame* frame, void* user) {
                auto& server = *static_cast<TServer*>(user);
                if (frame->hd.type == NGHTTP2_SETTINGS && !(frame->hd.flags & NGHTTP2_FLAG_ACK)) {
                    for (size_t i = 0; i < frame->settings.niv; ++i)
                        server.ClientSettings[frame->settings.iv[i].settings_id] =
                            frame->settings.iv[i].value;
                }
                if (frame->hd.type == NGHTTP2_RST_STREAM)
                    server.Resets[frame->hd.stream_id] = frame->rst_stream.error_code;
                return 0;
            });
        nghttp2_session_server_new(&Session, callbacks, this);
        nghttp2_session_callbacks_del(callbacks);
        nghttp2_submit_settings(Session, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
    }
    ~TServer() { nghttp2_session_del(Session); }

    // Answers the stream with the status, fields and body; `length` false leaves out the
    // content-length field.
    void Answer(int32_t id, int status, const std::string& body,
                std::vector<std::pair<std::string, std::string>> fields = {}, bool length = true) {
        auto& kept = Bodies[id];
        kept = std::make_unique<TBody>();
        kept->Bytes = body;
        kept->Names.push_back(":status");
        kept->Values.push_back(std::to_string(status));
        if (length) {
            kept->Names.push_back("content-length");
            kept->Values.push_back(std::to_string(body.size()));
        }
        for (auto& [name, value] : fields) {
            kept->Names.push_back(name);
            kept->Values.push_back(value);
        }
        std::vector<nghttp2_nv> block;
        for (size_t i = 0; i < kept->Names.size(); ++i)
            block.push_back({reinterpret_cast<uint8_t*>(kept->Names[i].data()),
                             reinterpret_cast<uint8_t*>(kept->Values[i].data()),
                             kept->Names[i].size(), kept->Values[i].size(), NGHTTP2_NV_FLAG_NONE});
        nghttp2_data_provider provider{};
        provider.source.ptr = kept.get();
        provider.read_callback = [](nghttp2_session*, int32_t, uint8_t* buffer, size_t most,
                                    uint32_t* flags, nghttp2_data_source* source, void*) {
            auto& body = *static_cast<TBody*>(source->ptr);
            const size_t count = std::min(most, body.Bytes.size() - body.Sent);
            std::copy_n(body.Bytes.data() + body.Sent, count, buffer);
            body.Sent += count;
            if (body.Sent == body.Bytes.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
            return static_cast<ssize_t>(count);
        };
        nghttp2_submit_response(Session, id, block.data(), block.size(), &provider);
    }

    nghttp2_session* Session = nullptr;
    std::map<int32_t, TRequest> Requests;
    std::map<int32_t, uint32_t> ClientSettings;
    std::map<int32_t, uint32_t> Resets;

private:
    struct TBody {
        std::string Bytes;
        size_t Sent = 0;
        std::vector<std::string> Names, Values;
    };
    std::map<int32_t, std::unique_ptr<TBody>> Bodies;
};

// Carries bytes both ways until neither side has anything to send. `piece` > 0 hands the
// server's bytes to the client that many at a time.
void Pump(TH2Session& client, TServer& server, size_t piece = 0) {
    for (bool moved = true; moved;) {
        moved = false;
        for (std::string_view out; !(out = client.Output()).empty();) {
            moved = true;
            nghttp2_session_mem_recv(server.Session, reinterpret_cast<const uint8_t*>(out.data()),
                                     out.size());
        }
        const uint8_t* data = nullptr;
        for (ssize_t length; (length = nghttp2_session_mem_send(server.Session, &data)) > 0;) {
            moved = true;
            const std::string bytes(reinterpret_cast<const char*>(data),
                                    static_cast<size_t>(length));
            const size_t step = piece == 0 ? bytes.size() : piece;
            for (size_t at = 0; at < bytes.size(); at += step)
                client.Receive(bytes.data() + at, std::min(step, bytes.size() - at));
        }
    }
}

// One frame made by hand: its header, then the payload.
std::string Frame(uint8_t type, uint8_t flags, int32_t id, const std::string& payload) {
    std::string frame;
    const size_t length = payload.size();
    frame += static_cast<char>((length >> 16) & 0xff);
    frame += static_cast<char>((length >> 8) & 0xff);
    frame += static_cast<char>(length & 0xff);
    frame += static_cast<char>(type);
    frame += static_cast<char>(flags);
    for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((id >> shift) & 0xff);
    return frame + payload;
}

// A header block as HEADERS and as many CONTINUATION frames as the largest frame size needs.
std::string Headers(uint8_t flags, int32_t id, const std::string& block) {
    constexpr size_t most = 16384;
    std::string frames;
    for (size_t at = 0; at == 0 || at < block.size(); at += most) {
        const bool last = at + most >= block.size();
        const uint8_t type = at == 0 ? NGHTTP2_HEADERS : NGHTTP2_CONTINUATION;
        const uint8_t own = static_cast<uint8_t>((at == 0 ? flags & NGHTTP2_FLAG_END_STREAM : 0) |
                                                 (last ? NGHTTP2_FLAG_END_HEADERS : 0));
        frames += Frame(type, own, id, block.substr(at, most));
    }
    return frames;
}

// A header block in HPACK, whatever its fields are.
std::string Block(const std::vector<std::pair<std::string, std::string>>& fields) {
    nghttp2_hd_deflater* deflater = nullptr;
    nghttp2_hd_deflate_new(&deflater, 4096);
    std::vector<nghttp2_nv> block;
    for (const auto& [name, value] : fields)
        block.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                         reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                         value.size(), NGHTTP2_NV_FLAG_NONE});
    std::string bytes(nghttp2_hd_deflate_bound(deflater, block.data(), block.size()), '\0');
    const ssize_t length = nghttp2_hd_deflate_hd(deflater, reinterpret_cast<uint8_t*>(bytes.data()),
                                                 bytes.size(), block.data(), block.size());
    nghttp2_hd_deflate_del(deflater);
    bytes.resize(static_cast<size_t>(length));
    return bytes;
}

// Everything the client has to send, sent nowhere: its preface and its requests are on the wire.
void Flush(TH2Session& client) {
    while (!client.Output().empty()) {
    }
}

// The server's first words: its settings, and the acknowledgement of the client's.
std::string ServerPreface() {
    return Frame(NGHTTP2_SETTINGS, 0, 0, "") + Frame(NGHTTP2_SETTINGS, NGHTTP2_FLAG_ACK, 0, "");
}

TEST(H2Session, StreamsAskAndHearTheirOwnAnswersWhateverTheBytesArriveIn) {
    for (const size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
        SCOPED_TRACE(piece);
        TH2Session client;
        TServer server;
        TRecorder a, b, c;
        const int32_t ida = client.Get("example.test:8443", "/a.bin", {{"range", "bytes=3-"}}, &a);
        const int32_t idb = client.Get("example.test:8443", "/b.bin", {}, &b);
        const int32_t idc = client.Get("example.test:8443", "/c.bin", {}, &c);
        ASSERT_GT(ida, 0);
        EXPECT_EQ(client.Open(), 3u);
        Pump(client, server, piece);
        EXPECT_EQ(server.Requests[ida].Fields[":path"], "/a.bin");
        EXPECT_EQ(server.Requests[ida].Fields[":authority"], "example.test:8443");
        EXPECT_EQ(server.Requests[ida].Fields[":scheme"], "https");
        EXPECT_EQ(server.Requests[ida].Fields[":method"], "GET");
        EXPECT_EQ(server.Requests[ida].Fields["range"], "bytes=3-");
        // Answered in another order than asked, and long enough to be interleaved.
        const std::string big(200000, 'b');
        server.Answer(idc, 404, "none", {{"etag", "\"c\""}});
        server.Answer(idb, 200, big);
        server.Answer(ida, 206, "lo", {{"content-range", "bytes 3-4/5"}});
        Pump(client, server, piece);
        EXPECT_EQ(a.Status, 206);
        EXPECT_EQ(a.Body, "lo");
        EXPECT_EQ(a.Fields, (std::vector<TH2Field>{{"content-length", "2"},
                                                   {"content-range", "bytes 3-4/5"}}));
        EXPECT_EQ(b.Body, big);
        EXPECT_EQ(c.Status, 404);
        EXPECT_EQ(c.Body, "none");
        for (TRecorder* stream : {&a, &b, &c}) {
            EXPECT_TRUE(stream->Done);
            EXPECT_EQ(stream->End.Kind, TH2StreamEnd::TKind::Whole) << stream->End.Reason;
            EXPECT_EQ(stream->HeaderCalls, 1);
        }
        EXPECT_EQ(client.Open(), 0u);
    }
}

// The client asks for no pushed streams and opens its windows wide: a big file on a fast link
// far away is not held back, and a body far larger than the windows still arrives whole.
TEST(H2Session, NoPushAndWideWindows) {
    TH2Session client;
    TServer server;
    TRecorder stream;
    const int32_t id = client.Get("h", "/big", {}, &stream);
    Pump(client, server);
    EXPECT_EQ(server.ClientSettings[NGHTTP2_SETTINGS_ENABLE_PUSH], 0u);
    EXPECT_GE(server.ClientSettings[NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE], 4u << 20);
    EXPECT_GE(nghttp2_session_get_remote_window_size(server.Session), 4 << 20);
    const std::string body(20 << 20, 'x');
    server.Answer(id, 200, body);
    Pump(client, server);
    EXPECT_EQ(stream.Body.size(), body.size());
    EXPECT_EQ(stream.End.Kind, TH2StreamEnd::TKind::Whole);
}

TEST(H2Session, TheServersLimitOnStreamsIsTold) {
    TH2Session client;
    EXPECT_EQ(client.MostOpen(), 100u);
    TServer server({{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 2}});
    TRecorder stream;
    client.Get("h", "/", {}, &stream);
    Pump(client, server);
    EXPECT_EQ(client.MostOpen(), 2u);
}

// A stream the server resets ends alone; what it had sent stays what it was, and the other
// streams go on.
TEST(H2Session, AResetEndsOnlyItsStream) {
    TH2Session client;
    TServer server;
    TRecorder cut, other;
    const int32_t id = client.Get("h", "/cut", {}, &cut);
    const int32_t otherId = client.Get("h", "/other", {}, &other);
    Pump(client, server);
    std::string bytes = Frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, id,
                              Block({{":status", "200"}, {"content-length", "10"}}));
    bytes += Frame(NGHTTP2_DATA, 0, id, "abcd");
    bytes += Frame(NGHTTP2_RST_STREAM, 0, id, std::string("\0\0\0\x02", 4)); // INTERNAL_ERROR
    TH2Session fresh;
    TRecorder a, b;
    ASSERT_EQ(fresh.Get("h", "/cut", {}, &a), id);
    ASSERT_EQ(fresh.Get("h", "/other", {}, &b), otherId);
    Flush(fresh);
    ASSERT_TRUE(fresh.Receive(ServerPreface().data(), ServerPreface().size()));
    ASSERT_TRUE(fresh.Receive(bytes.data(), bytes.size()));
    EXPECT_EQ(a.Body, "abcd");
    EXPECT_EQ(a.End.Kind, TH2StreamEnd::TKind::Reset);
    EXPECT_EQ(a.End.Reason, "The server reset the stream (HTTP/2 INTERNAL_ERROR)");
    EXPECT_FALSE(b.Done);
    EXPECT_TRUE(fresh.Accepting());
}

// A reset that comes before the answer's end leaves the answer unfinished, whatever its code:
// without a length, a body cut by NO_ERROR would pass for a whole one, and a stream the server
// has begun to answer was taken by it, so it is no refused stream to be asked again.
TEST(H2Session, AResetBeforeTheEndNeverPassesForAWholeOrRefusedAnswer) {
    const struct {
        const char* name;
        std::string code;
        std::string reason;
    } rows[] = {
        {"NO_ERROR", std::string("\0\0\0\0", 4), "The server reset the stream (HTTP/2 NO_ERROR)"},
        {"REFUSED_STREAM", std::string("\0\0\0\x07", 4),
         "The server reset the stream (HTTP/2 REFUSED_STREAM)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TH2Session client;
        TRecorder cut;
        const int32_t id = client.Get("h", "/cut", {}, &cut);
        Flush(client);
        std::string bytes = ServerPreface();
        bytes += Frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, id, Block({{":status", "200"}}));
        bytes += Frame(NGHTTP2_DATA, 0, id, "abcd");
        bytes += Frame(NGHTTP2_RST_STREAM, 0, id, row.code);
        ASSERT_TRUE(client.Receive(bytes.data(), bytes.size()));
        EXPECT_TRUE(cut.Done);
        EXPECT_EQ(cut.Body, "abcd");
        EXPECT_EQ(cut.End.Kind, TH2StreamEnd::TKind::Reset);
        EXPECT_EQ(cut.End.Reason, row.reason);
    }
}

// GOAWAY: the streams above its last id were never taken and may be asked again elsewhere; the
// one below goes on to its end, and nothing new starts on this connection.
TEST(H2Session, GoAwayRefusesTheStreamsAboveItsLastId) {
    TH2Session client;
    TRecorder first, second, third;
    const int32_t id1 = client.Get("h", "/1", {}, &first);
    client.Get("h", "/2", {}, &second);
    client.Get("h", "/3", {}, &third);
    Flush(client);
    std::string bytes = ServerPreface();
    bytes += Frame(NGHTTP2_GOAWAY, 0, 0, std::string("\0\0\0\x01\0\0\0\0", 8)); // last id 1
    bytes += Frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, id1,
                   Block({{":status", "200"}, {"content-length", "2"}}));
    bytes += Frame(NGHTTP2_DATA, NGHTTP2_FLAG_END_STREAM, id1, "ok");
    ASSERT_TRUE(client.Receive(bytes.data(), bytes.size()));
    EXPECT_EQ(first.End.Kind, TH2StreamEnd::TKind::Whole);
    EXPECT_EQ(first.Body, "ok");
    for (TRecorder* refused : {&second, &third}) {
        EXPECT_TRUE(refused->Done);
        EXPECT_EQ(refused->End.Kind, TH2StreamEnd::TKind::Refused);
        EXPECT_EQ(refused->HeaderCalls, 0);
    }
    EXPECT_FALSE(client.Accepting());
    TRecorder late;
    EXPECT_EQ(client.Get("h", "/4", {}, &late), 0);
}

// Answers that break the rules fail their stream with a reason, and none of their body, nor
// anything beyond an announced length, reaches the handler; the other streams go on.
TEST(H2Session, AnswersThatBreakTheRulesFailTheirStreamOnly) {
    const std::string bigValue(70 << 10, 'v');
    const struct {
        const char* name;
        std::string frames; // for stream 1
        std::string body;   // what the handler may have seen
        std::string reason; // "" for any
    } rows[] = {
        {"data past its length",
         Frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, 1,
               Block({{":status", "200"}, {"content-length", "3"}})) +
             Frame(NGHTTP2_DATA, 0, 1, "ab") +
             Frame(NGHTTP2_DATA, NGHTTP2_FLAG_END_STREAM, 1, "cd"),
         "ab", ""},
        {"a header block beyond the bound",
         Headers(0, 1, Block({{":status", "200"}, {"x-big", bigValue}})), "", ""},
        {"a second status",
         Frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS | NGHTTP2_FLAG_END_STREAM, 1,
               Block({{":status", "200"}, {":status", "404"}})),
         "", ""},
        {"an upper-case name",
         Frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS | NGHTTP2_FLAG_END_STREAM, 1,
               Block({{":status", "200"}, {"X-Name", "v"}})),
         "", ""},
        {"a field of the connection",
         Frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS | NGHTTP2_FLAG_END_STREAM, 1,
               Block({{":status", "200"}, {"connection", "keep-alive"}})),
         "", ""},
        {"an end before the whole length",
         Frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, 1,
               Block({{":status", "200"}, {"content-length", "5"}})) +
             Frame(NGHTTP2_DATA, NGHTTP2_FLAG_END_STREAM, 1, "abc"),
         "abc", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TH2Session client;
        TRecorder broken, other;
        ASSERT_EQ(client.Get("h", "/1", {}, &broken), 1);
        ASSERT_EQ(client.Get("h", "/3", {}, &other), 3);
        Flush(client);
        const std::string bytes = ServerPreface() + row.frames;
        client.Receive(bytes.data(), bytes.size());
        Flush(client);
        EXPECT_TRUE(broken.Done);
        EXPECT_EQ(broken.End.Kind, TH2StreamEnd::TKind::Broken) << broken.End.Reason;
        EXPECT_FALSE(broken.End.Reason.empty());
        EXPECT_EQ(broken.Body, row.body);
        EXPECT_FALSE(other.Done);
        EXPECT_TRUE(client.Accepting());
    }
}

// A server that chose h2 and then speaks HTTP/1.1 has no HTTP/2 connection: every stream
// ends with the reason.
TEST(H2Session, AServerThatSpeaksSomethingElseEndsTheConnection) {
    TH2Session client;
    TRecorder stream;
    client.Get("h", "/", {}, &stream);
    Flush(client);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    client.Receive(answer.data(), answer.size());
    client.Output();
    EXPECT_TRUE(stream.Done);
    EXPECT_NE(stream.End.Kind, TH2StreamEnd::TKind::Whole);
    EXPECT_FALSE(stream.End.Reason.empty());
    EXPECT_FALSE(client.Accepting());
}

TEST(H2Session, CancelResetsTheStreamAndEndTellsEveryOpenOne) {
    TH2Session client;
    TServer server;
    TRecorder cancelled, lost;
    const int32_t id = client.Get("h", "/a", {}, &cancelled);
    client.Get("h", "/b", {}, &lost);
    Pump(client, server);
    client.Cancel(id);
    EXPECT_TRUE(cancelled.Done);
    EXPECT_EQ(cancelled.End.Kind, TH2StreamEnd::TKind::Cancelled);
    Pump(client, server);
    EXPECT_EQ(server.Resets[id], static_cast<uint32_t>(NGHTTP2_CANCEL));
    client.End("Timed out: no data for 60 s");
    EXPECT_EQ(lost.End.Kind, TH2StreamEnd::TKind::Lost);
    EXPECT_EQ(lost.End.Reason, "Timed out: no data for 60 s");
    EXPECT_FALSE(client.Accepting());
}

} // namespace
