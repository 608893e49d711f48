#include "http/response_reader.h"

#include <algorithm>
#include <memory>

#include "platform/exceptions.h"

namespace {

// The header capture: the file named by Header in output file mode, the Header text otherwise.
// The file gets its lines in one write per answer rather than one per line; an answer that ends
// in an error still leaves the lines that came.
class THeaderCapture {
public:
    THeaderCapture(bool toFile, std::string& header) : ToFile(toFile), Header(header) { Start(); }
    ~THeaderCapture() {
        try {
            Finish();
        } catch (...) {
            // The error that ended the header is the one to report.
        }
    }
    THeaderCapture(const THeaderCapture&) = delete;
    THeaderCapture& operator=(const THeaderCapture&) = delete;
    // Each answer's header replaces the one before: the capture holds the final answer's.
    void Start() {
        Finish();
        File.reset();
        if (ToFile)
            File = std::make_unique<platform::TFileStream>(Header, platform::TFileMode::fmCreate,
                                                           platform::TLinks::NoFollow);
        else
            Header.clear();
    }
    void Take(const std::string& line) {
        if (File)
            Pending += line;
        else
            Header += line;
    }
    void Finish() {
        if (!File || Pending.empty()) return;
        const std::string lines = std::move(Pending);
        Pending.clear();
        File->WriteBuffer(lines.data(), static_cast<int32_t>(lines.size()));
    }

private:
    bool ToFile;
    std::string& Header;
    std::unique_ptr<platform::TFileStream> File;
    std::string Pending; // lines of the file not written yet
};

bool IsInterim(const TResponseHeaderParser& answer) {
    return answer.Complete && answer.ReplyNumber >= 100 && answer.ReplyNumber <= 199;
}

} // namespace

void TResponseReader::ReadHeader(TTcpClient& socket, bool toFile, std::string& header,
                                 const std::function<void()>& taken) {
    FAnswer = TResponseHeaderParser();
    taken();
    THeaderCapture capture(toFile, header);
    try {
        socket.ReadLines([&](const std::string& line) {
            capture.Take(line);
            const bool ended = FAnswer.TakeLine(line);
            taken();
            if (!ended) return true;
            if (!IsInterim(FAnswer)) return false;
            FAnswer.StartNextAnswer();
            capture.Start();
            return true;
        });
    } catch (const platform::ERangeError&) {
        // The line did not fit the transfer buffer: that is what the user must be told.
        throw platform::EFailure(platform::TFailureKind::BadFraming, "Header line too long");
    }
    capture.Finish();
}

void TResponseReader::StartBody(bool bodiless) {
    FChunked = FAnswer.Chunked && !bodiless;
    FChunks = TChunkDecoder();
    // Past a length the bytes are none of the body's; a chunked body's length is its chunks'.
    FBodyLength = bodiless                                       ? 0
                  : FAnswer.HasContentLength && !FAnswer.Chunked ? FAnswer.BytesExpected
                                                                 : -1;
}

int64_t TResponseReader::Remaining(int64_t received) const {
    if (FChunked) return FChunks.Ended() ? 0 : -1;
    if (FBodyLength < 0) return -1;
    return std::max<int64_t>(FBodyLength - received, 0);
}

platform::TFailure TResponseReader::BodyFault(int64_t received) const {
    using platform::TFailureKind;
    if (FBodyLength == 0) return {};
    if (FChunked) {
        if (FChunks.Malformed()) return {TFailureKind::BadFraming, "Malformed chunked body"};
        if (!FChunks.Finished()) return {TFailureKind::CutShort, "Chunked body cut off"};
        return {};
    }
    if (FBodyLength > 0 && received < FBodyLength)
        return {TFailureKind::CutShort, "short body: " + std::to_string(received) + " of " +
                                            std::to_string(FBodyLength) + " bytes"};
    return {};
}

bool TResponseReader::EndedExactly(int64_t received) const {
    if (!BodyFramed() || !FAnswer.KeepsConnection()) return false;
    if (FChunked) return FChunks.EndedExactly();
    return FBodyLength >= 0 && received == FBodyLength;
}
