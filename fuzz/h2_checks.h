// What a client's HTTP/2 session must make of any bytes a server sends after its first SETTINGS,
// written once for the fuzzer and for the test that replays its kept inputs: every stream asked
// for ends exactly once, with a reason unless whole; nothing reaches a stream outside its
// answer or beyond the length it announced; a whole answer brought all of it.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/h2_session.h"

namespace qbfuzz {

class TH2Recorder : public TH2Stream {
public:
    void Header(int status, const std::vector<TH2Field>& fields) override {
        if (FState != TState::Asked) Fault("a second header");
        FState = TState::Answered;
        // These have no body, whatever length they name.
        if (status == 204 || status == 304) return;
        for (const TH2Field& field : fields) {
            if (field.Name != "content-length") continue;
            int64_t length = -1;
            const auto parsed = std::from_chars(field.Value.data(),
                                                field.Value.data() + field.Value.size(), length);
            if (parsed.ec == std::errc() && parsed.ptr == field.Value.data() + field.Value.size())
                FLength = length;
        }
    }
    void Data(const char* data, size_t size) override {
        if (FState != TState::Answered) Fault("data outside its answer");
        FBody.append(data, size);
        if (FLength >= 0 && static_cast<int64_t>(FBody.size()) > FLength)
            Fault("more data than its length");
    }
    void Closed(const TH2StreamEnd& end) override {
        if (FState == TState::Closed) Fault("closed twice");
        const bool whole = end.Kind == TH2StreamEnd::TKind::Whole;
        if (whole && FState != TState::Answered) Fault("whole without an answer");
        if (whole && FLength >= 0 && static_cast<int64_t>(FBody.size()) != FLength)
            Fault("whole but not as long as it said");
        if (!whole && end.Reason.empty()) Fault("ended without a reason");
        FState = TState::Closed;
    }
    bool Ended() const { return FState == TState::Closed; }
    const std::string& Problem() const { return FProblem; }

private:
    enum class TState : uint8_t { Asked, Answered, Closed };
    void Fault(const char* what) {
        if (FProblem.empty()) FProblem = what;
    }
    TState FState = TState::Asked;
    int64_t FLength = -1;
    std::string FBody;
    std::string FProblem;
};

// Input layout: a byte that sets the size of the reads (1 to 64 bytes), then what the server
// sends after its first (empty) SETTINGS frame.
inline std::string H2FramesProblem(const uint8_t* data, size_t size) {
    if (size == 0) return {};
    const size_t piece = 1 + data[0] % 64;
    std::string input("\0\0\0\4\0\0\0\0\0", 9);
    input.append(reinterpret_cast<const char*>(data + 1), size - 1);
    TH2Session session;
    std::array<TH2Recorder, 3> streams;
    for (size_t index = 0; index < streams.size(); ++index) {
        if (session.Get("localhost", "/" + std::to_string(index), {{"accept", "*/*"}},
                        &streams[index]) == 0)
            return "a stream was refused before the server said anything";
    }
    session.Output();
    for (size_t offset = 0; offset < input.size(); offset += piece) {
        const std::string_view chunk = std::string_view(input).substr(offset, piece);
        if (!session.Receive(chunk.data(), chunk.size())) break;
        session.Output();
    }
    session.End("the connection ended");
    for (const TH2Recorder& stream : streams) {
        if (!stream.Problem().empty()) return stream.Problem();
        if (!stream.Ended()) return "a stream never ended";
    }
    if (session.Open() != 0) return "the session still holds a stream";
    return {};
}

} // namespace qbfuzz
