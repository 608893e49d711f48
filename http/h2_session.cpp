/*
 * Carries many GET requests over one HTTP/2 connection with nghttp2, without touching a socket
 * itself. Received bytes go in through Receive, where the library calls back into TH2Callbacks;
 * these keep each stream's state in FStreams and tell its handler the header, the data and the
 * end. Requests, resets and settings are only queued in the library and leave through Output, so
 * the caller has to send what that returns. Streams leave FStreams through Close alone, which
 * gives a handler its Closed call once.
 */
#include "http/h2_session.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <charconv>

namespace {

// Until the server has told its own limit, as many streams as most servers allow.
constexpr uint32_t StreamsBeforeSettings = 100;
// Three bytes of length, one of type, one of flags and four of stream id.
constexpr size_t FrameHeaderSize = 9;

std::string ErrorName(uint32_t code) {
    return nghttp2_http2_strerror(code);
}

} // namespace

// What is known of one request from Get until Close. The callbacks find it by stream id, and a
// late frame for a closed stream finds nothing and is ignored.
struct TH2Session::TOpenStream {
    // Not owned: the handler must live until its Closed has been called.
    TH2Stream* Handler = nullptr;
    int Status = 0;
    std::vector<TH2Field> Fields;
    // Counted over all header blocks of the stream, so informational answers and trailers use up
    // the same limit.
    size_t HeaderBytes = 0;
    // The length the answer announced; -1 without one.
    int64_t Length = -1;
    // The body bytes handed to the handler, without padding.
    int64_t Received = 0;
    // The DATA frames' lengths as they began, padding included.
    int64_t Offered = 0;
    // Set with the final answer's header; from then on a further block, such as trailers, is not
    // told to the handler.
    bool HeaderTold = false;
    bool ResetByServer = false;
    // Why we reset it ourselves; empty where the library did.
    std::string Broken;
};

// The library's callbacks, each handed the session through its user data.
struct TH2Callbacks {
    static TH2Session& Of(void* user) { return *static_cast<TH2Session*>(user); }

    static int BeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        if (TH2Session::TOpenStream* stream = Of(user).Find(frame->hd.stream_id)) {
            // A block after an informational answer starts anew; trailers add to none.
            stream->Fields.clear();
            stream->Status = 0;
        }
        return 0;
    }

    static int Header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t nameLength, const uint8_t* value, size_t valueLength, uint8_t,
                      void* user) {
        TH2Session& session = Of(user);
        TH2Session::TOpenStream* stream = session.Find(frame->hd.stream_id);
        if (!stream || !stream->Broken.empty()) return 0;
        // HTTP/2 measures a header list as name, value and 32 bytes per field: "content-length"
        // with "1234" counts 14 + 4 + 32 = 50.
        stream->HeaderBytes += nameLength + valueLength + 32;
        if (stream->HeaderBytes > session.FLimits.MostHeaderBytes) {
            stream->Broken = "Header block larger than " +
                             std::to_string(session.FLimits.MostHeaderBytes >> 10) + " KiB";
            // This frees the stream's state, so stream must not be used after it. The reset need
            // not be submitted here: the returned code makes the library send one.
            session.BreakNow(frame->hd.stream_id);
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
        const std::string_view key(reinterpret_cast<const char*>(name), nameLength);
        const std::string_view text(reinterpret_cast<const char*>(value), valueLength);
        // The status goes to the handler as a number of its own and is not among the fields.
        if (key == ":status") {
            int status = 0;
            std::from_chars(text.data(), text.data() + text.size(), status);
            stream->Status = status;
            return 0;
        }
        if (key == "content-length") {
            int64_t length = -1;
            const auto parsed = std::from_chars(text.data(), text.data() + text.size(), length);
            // A value that is not a number to its last character leaves Length as it was, and the
            // body is then not measured by it.
            if (parsed.ec == std::errc() && parsed.ptr == text.data() + text.size())
                stream->Length = length;
        }
        stream->Fields.push_back({std::string(key), std::string(text)});
        return 0;
    }

    static int FrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        TH2Session& session = Of(user);
        switch (frame->hd.type) {
        // The library reports this frame once its whole header block has been read, so Fields is
        // complete here.
        case NGHTTP2_HEADERS: {
            TH2Session::TOpenStream* stream = session.Find(frame->hd.stream_id);
            if (!stream || !stream->Broken.empty() || stream->HeaderTold) return 0;
            // An informational answer is followed by the real one.
            if (stream->Status >= 100 && stream->Status < 200) return 0;
            // These have no body, whatever length they name (that of the file they speak of).
            if (stream->Status == 204 || stream->Status == 304) stream->Length = -1;
            stream->HeaderTold = true;
            // The last use of stream: a handler that calls Cancel from here frees it.
            stream->Handler->Header(stream->Status, stream->Fields);
            return 0;
        }
        case NGHTTP2_RST_STREAM:
            // Only noted here; the library closes the stream right after, and StreamClosed needs
            // the mark to tell a server's reset from an error found on our side.
            if (TH2Session::TOpenStream* stream = session.Find(frame->hd.stream_id))
                stream->ResetByServer = true;
            return 0;
        case NGHTTP2_SETTINGS:
            // An acknowledgement only confirms our own settings and says nothing of the server's
            // limits.
            if ((frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) session.FSettingsTold = true;
            return 0;
        case NGHTTP2_GOAWAY:
            // The streams above its last id are closed as refused by the library itself.
            session.FGoneAway = true;
            return 0;
        default:
            return 0;
        }
    }

    static int BeginFrame(nghttp2_session*, const nghttp2_frame_hd* frame, void* user) {
        if (frame->type != NGHTTP2_DATA) return 0;
        // Counted from the frame's header, before its payload, because the library may reject the
        // excess itself and never pass it to DataChunk. With a length of 100, frames of 80 and 50
        // make 130 here, which lets StreamClosed name the reason.
        if (TH2Session::TOpenStream* stream = Of(user).Find(frame->stream_id))
            stream->Offered += static_cast<int64_t>(frame->length);
        return 0;
    }

    static int DataChunk(nghttp2_session* raw, uint8_t, int32_t id, const uint8_t* data,
                         size_t size, void* user) {
        TH2Session& session = Of(user);
        TH2Session::TOpenStream* stream = session.Find(id);
        if (!stream || !stream->Broken.empty()) return 0;
        // Nothing beyond the announced length is ever handed on.
        if (stream->Length >= 0 && stream->Received + static_cast<int64_t>(size) > stream->Length) {
            // With a length of 100 and 96 received, a piece of 10 would make 106, and none of the
            // 10 is passed on. The reason is set before BreakNow, which reads it.
            stream->Broken =
                "More data than its Content-Length of " + std::to_string(stream->Length) + " bytes";
            nghttp2_submit_rst_stream(raw, NGHTTP2_FLAG_NONE, id, NGHTTP2_PROTOCOL_ERROR);
            session.BreakNow(id);
            return 0;
        }
        // Counted before the handler is called, since a Cancel from inside Data frees stream.
        stream->Received += static_cast<int64_t>(size);
        stream->Handler->Data(reinterpret_cast<const char*>(data), size);
        return 0;
    }

    static int Error(nghttp2_session*, int, const char* message, size_t length, void* user) {
        TH2Session& session = Of(user);
        // The first message is kept, as the nearest to the cause; Receive puts it into its failure
        // text.
        if (session.FLibraryError.empty()) session.FLibraryError.assign(message, length);
        return 0;
    }

    // Turns the library's close code and the stream's own record into one end. The order of the
    // tests matters: a more exact reason is looked for before the bare code, and the checks for a
    // missing answer or a short body apply only to a stream closed without an error. An answer
    // that passes them all keeps the Kind that a new TH2StreamEnd has.
    static int StreamClosed(nghttp2_session*, int32_t id, uint32_t code, void* user) {
        TH2Session& session = Of(user);
        TH2Session::TOpenStream* stream = session.Find(id);
        // Cancel and BreakNow have told the handler already when their reset goes out, and the
        // library's close then ends here.
        if (!stream) return 0;
        TH2StreamEnd end;
        end.ErrorCode = code;
        if (!stream->Broken.empty()) {
            end.Kind = TH2StreamEnd::TKind::Broken;
            end.Reason = stream->Broken;
        } else if (code == NGHTTP2_REFUSED_STREAM && !stream->HeaderTold) {
            // No header has come, so nothing of an answer was handed on. Streams that a GOAWAY
            // leaves out arrive here too.
            end.Kind = TH2StreamEnd::TKind::Refused;
            end.Reason = "The server did not take the request (HTTP/2 " + ErrorName(code) + ")";
        } else if (stream->ResetByServer) {
            // A stream whose answer has ended is closed before any reset can come: this one's
            // answer is cut, whatever the code says, and one that had begun was taken.
            end.Kind = TH2StreamEnd::TKind::Reset;
            end.Reason = "The server reset the stream (HTTP/2 " + ErrorName(code) + ")";
        } else if (code == NGHTTP2_PROTOCOL_ERROR && stream->Length >= 0 &&
                   stream->Offered > stream->Length) {
            // The library's own check of the length came first; the reason is the same.
            end.Kind = TH2StreamEnd::TKind::Broken;
            end.Reason =
                "More data than its Content-Length of " + std::to_string(stream->Length) + " bytes";
        } else if (code != NGHTTP2_NO_ERROR) {
            end.Kind = TH2StreamEnd::TKind::Broken;
            end.Reason = "The server's answer breaks the rules of HTTP/2 (" + ErrorName(code) + ")";
        } else if (!stream->HeaderTold) {
            end.Kind = TH2StreamEnd::TKind::Broken;
            end.Reason = "The stream ended without an answer";
        } else if (stream->Length >= 0 && stream->Received != stream->Length) {
            // The stream ended in good order but early, say after 700 of 1000 bytes; without this
            // check a cut file would pass for a whole one.
            end.Kind = TH2StreamEnd::TKind::Broken;
            end.Reason = "short body: " + std::to_string(stream->Received) + " of " +
                         std::to_string(stream->Length) + " bytes";
        }
        session.Close(id, end);
        return 0;
    }
};

// Sets up the library's client session and queues the first settings; nothing is sent until Output
// is called. The library keeps this as its user data, so the object must stay at its address.
TH2Session::TH2Session(const TLimits& limits) : FLimits(limits) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &TH2Callbacks::BeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &TH2Callbacks::Header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &TH2Callbacks::FrameReceived);
    nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, &TH2Callbacks::BeginFrame);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &TH2Callbacks::DataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &TH2Callbacks::StreamClosed);
    nghttp2_session_callbacks_set_error_callback2(callbacks, &TH2Callbacks::Error);
    nghttp2_option* options = nullptr;
    nghttp2_option_new(&options);
    // The server's HPACK table may not grow beyond what we tell it (the default 4 KiB).
    nghttp2_option_set_max_deflate_dynamic_table_size(options, 4096);
    nghttp2_session_client_new2(&FSession, callbacks, this, options);
    nghttp2_option_del(options);
    // The session has taken its own copy of the callbacks and options, so both can go.
    nghttp2_session_callbacks_del(callbacks);

    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(FLimits.StreamWindow)},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(FLimits.MostHeaderBytes)},
    };
    nghttp2_submit_settings(FSession, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    // Stream 0 is the connection as a whole. SETTINGS cannot change its window, so the library
    // raises it with a WINDOW_UPDATE: for 1 MiB, by 1048576 - 65535 = 983041 bytes.
    nghttp2_session_set_local_window_size(FSession, NGHTTP2_FLAG_NONE, 0, FLimits.ConnectionWindow);
}

TH2Session::~TH2Session() {
    // Calls no Closed: handlers of streams still open hear of the end only through End or Fail.
    nghttp2_session_del(FSession);
}

TH2Session::TOpenStream* TH2Session::Find(int32_t id) {
    const auto found = FStreams.find(id);
    return found == FStreams.end() ? nullptr : found->second.get();
}

// Queues a GET and returns its stream id, or 0 when the connection takes no more requests or the
// library refuses this one. Ids of client streams are odd, so 0 is never a real one.
int32_t TH2Session::Get(const std::string& authority, const std::string& path,
                        const std::vector<TH2Field>& fields, TH2Stream* stream) {
    if (!Accepting()) return 0;
    const auto field = [](const std::string& name, const std::string& value) {
        // The library's struct wants pointers to non-const, but it only reads them and copies the
        // text as the request is submitted, so the caller's strings need not outlive the call.
        return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                          value.size(), NGHTTP2_NV_FLAG_NONE};
    };
    static const std::string method = ":method", get = "GET", scheme = ":scheme", https = "https",
                             authorityName = ":authority", pathName = ":path";
    // HTTP/2 demands the fields beginning with ':' before all others, so extra fields come after
    // them.
    std::vector<nghttp2_nv> block = {field(method, get), field(scheme, https),
                                     field(authorityName, authority), field(pathName, path)};
    for (const TH2Field& extra : fields) block.push_back(field(extra.Name, extra.Value));
    const int32_t id =
        nghttp2_submit_request(FSession, nullptr, block.data(), block.size(), nullptr, nullptr);
    if (id <= 0) return 0;
    auto open = std::make_unique<TOpenStream>();
    open->Handler = stream;
    FStreams.emplace(id, std::move(open));
    return id;
}

// Queues a reset and tells the handler before returning. An id that is not open, or has ended
// already, is ignored.
void TH2Session::Cancel(int32_t id) {
    if (!Find(id)) return;
    nghttp2_submit_rst_stream(FSession, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    TH2StreamEnd end;
    end.Kind = TH2StreamEnd::TKind::Cancelled;
    end.ErrorCode = NGHTTP2_CANCEL;
    end.Reason = "aborted";
    Close(id, end);
}

// Ends a stream whose Broken has just been set, which becomes the reason its handler is told.
void TH2Session::BreakNow(int32_t id) {
    TOpenStream* stream = Find(id);
    if (!stream) return;
    // Told at once: the library closes the stream only once its reset has gone out.
    TH2StreamEnd end;
    end.Kind = TH2StreamEnd::TKind::Broken;
    end.ErrorCode = NGHTTP2_PROTOCOL_ERROR;
    end.Reason = stream->Broken;
    Close(id, end);
}

void TH2Session::Close(int32_t id, TH2StreamEnd end) {
    const auto found = FStreams.find(id);
    if (found == FStreams.end()) return;
    // Taken out of the map before the handler is told, so that a handler calling Get or Cancel
    // from Closed meets a map without this stream. The local pointer keeps the state alive until
    // Closed returns.
    const std::unique_ptr<TOpenStream> stream = std::move(found->second);
    FStreams.erase(found);
    stream->Handler->Closed(end);
}

// Takes bytes in pieces of any size; false means that the connection is over and its open streams
// have been told.
bool TH2Session::Receive(const char* data, size_t size) {
    if (FEnded) return false;
    // The server's first frame is its SETTINGS. Anything else (an HTTP/1.1 answer from a server
    // that chose h2 and then did not speak it) is told as such, not waited out.
    if (FFirstBytes.size() < FrameHeaderSize) {
        // Gathers the first nine bytes across calls: pieces of 4 and 20 bytes give 4 and then 5.
        // They are copied for the check alone, and the library still gets each piece whole.
        // "HTTP/1.1 " fails, having 'P' where the frame type belongs.
        FFirstBytes.append(data, std::min(size, FrameHeaderSize - FFirstBytes.size()));
        if (FFirstBytes.size() == FrameHeaderSize &&
            (FFirstBytes[3] != NGHTTP2_SETTINGS || FFirstBytes.substr(5) != std::string(4, '\0'))) {
            Fail("The server chose HTTP/2 and does not speak it");
            return false;
        }
    }
    const ssize_t read =
        nghttp2_session_mem_recv(FSession, reinterpret_cast<const uint8_t*>(data), size);
    // A connection error leaves the library reading nothing more: what is open would never end.
    if (read < 0 || (nghttp2_session_want_read(FSession) == 0 && !FStreams.empty())) {
        const std::string why = !FLibraryError.empty() ? FLibraryError
                                : read < 0             ? nghttp2_strerror(static_cast<int>(read))
                                                       : "the server ended the connection";
        // A connection that stops reading with no stream open is no failure, since nobody is
        // waiting for an answer.
        Fail("The server's HTTP/2 cannot be read (" + why + ")");
        return false;
    }
    return true;
}

// Returns the next bytes to send, empty when there are none. One call need not return everything
// queued, so it is repeated until empty; a returned view is valid only until the next call.
std::string_view TH2Session::Output() {
    if (FEnded) return {};
    const uint8_t* data = nullptr;
    const ssize_t length = nghttp2_session_mem_send(FSession, &data);
    if (length < 0) {
        Fail("HTTP/2 cannot be written (" +
             std::string(nghttp2_strerror(static_cast<int>(length))) + ")");
        return {};
    }
    return {reinterpret_cast<const char*>(data), static_cast<size_t>(length)};
}

void TH2Session::Fail(const std::string& reason) {
    // The first failure is kept, as later ones tend to follow from it.
    if (FFailure.empty()) FFailure = reason;
    End(reason);
}

void TH2Session::End(const std::string& reason) {
    // Set before the handlers are told: a Get from inside Closed then returns 0, so the map only
    // shrinks and the loop ends. It takes begin() anew each time because a handler may cancel
    // other streams meanwhile.
    FEnded = true;
    while (!FStreams.empty()) {
        TH2StreamEnd end;
        end.Kind = TH2StreamEnd::TKind::Lost;
        end.Reason = reason;
        Close(FStreams.begin()->first, end);
    }
}

bool TH2Session::Accepting() const {
    // After a GOAWAY the open streams go on, but new requests need another connection.
    return !FEnded && !FGoneAway && nghttp2_session_check_request_allowed(FSession) != 0;
}

uint32_t TH2Session::MostOpen() const {
    if (!FSettingsTold) return StreamsBeforeSettings;
    // A server whose SETTINGS name no such limit gets the library's default, which is practically
    // none. Get does not check this number itself.
    return nghttp2_session_get_remote_settings(FSession, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
}

bool TH2Session::Alive() const {
    // Once the library wants neither to read nor to write, nothing more can happen on the
    // connection and it can be closed.
    return !FEnded &&
           (nghttp2_session_want_read(FSession) != 0 || nghttp2_session_want_write(FSession) != 0);
}
