// Reading an answer off the connection: its status line and header lines (captured as they
// came), interim answers, and its body, decoded when it comes in chunks.
#include <algorithm>
#include <memory>

#include "http/http_client.h"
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

void THttpClient::ReadResponseHeader() {
    FAnswer = TResponseHeaderParser();
    auto takeValues = [this] {
        ReplyNumber = FAnswer.ReplyNumber;
        SetCookieValue = FAnswer.SetCookieValue;
        Location = FAnswer.Location;
        // A chunked body's length is its chunks', whatever a length line said.
        BytesExpected = FAnswer.Chunked ? 0 : FAnswer.BytesExpected;
    };
    takeValues();
    THeaderCapture capture(OutputFileMode, Header);
    try {
        ReadLines([&](const std::string& line) {
            capture.Take(line);
            const bool ended = FAnswer.TakeLine(line);
            takeValues();
            if (!ended) return true;
            if (!IsInterim(FAnswer)) return false;
            FAnswer.StartNextAnswer();
            capture.Start();
            return true;
        });
    } catch (const platform::ERangeError&) {
        // The line did not fit the transfer buffer: that is what the user must be told.
        throw platform::Exception("Header line too long");
    }
    capture.Finish();
}

// Where the body of the answer ends, as its header tells it.
int64_t THttpClient::DataRemaining() const {
    if (FChunkedBody) return FChunks.Ended() ? 0 : -1;
    if (FBodyLength < 0) return -1;
    return std::max<int64_t>(FBodyLength - BytesReceived, 0);
}

void THttpClient::CaptureBody() {
    BytesReceived = 0;
    StreamCut = false;
    // The answer to HEAD announces the body it would send, and 204 and 304 have none by
    // definition, whatever their length or transfer coding say; past a length the bytes are
    // none of the body's.
    const bool bodiless = CurrentCmd == CmdHead || ReplyNumber == 204 || ReplyNumber == 304;
    FChunkedBody = FAnswer.Chunked && !bodiless;
    FChunks = TChunkDecoder();
    FBodyLength = bodiless                                       ? 0
                  : FAnswer.HasContentLength && !FAnswer.Chunked ? FAnswer.BytesExpected
                                                                 : -1;
    // No answer, one cut off in its header, or one whose body cannot be told from what follows
    // it has no body worth keeping.
    if (!FAnswer.IsHttp() || !FAnswer.Complete || FAnswer.LengthFault()) {
        if (!InputFileMode) Body.clear();
        return;
    }
    if (!InputFileMode) {
        CaptureString(Body, -1);
        return;
    }
    switch (OnBodyStart ? OnBodyStart(FAnswer) : TBodyDisposal::Create) {
    case TBodyDisposal::Create:
        CaptureFile(Body);
        break;
    case TBodyDisposal::Append:
        CaptureFile(Body, true);
        break;
    case TBodyDisposal::Given:
        CaptureStream(*GivenBody);
        break;
    case TBodyDisposal::Discard:
        CaptureNothing();
        break;
    case TBodyDisposal::Leave:
        break;
    }
}

int32_t THttpClient::DeliverReceived(const char* data, int32_t count, platform::TStream* file,
                                     std::string* text) {
    const auto deliver = [&](const char* piece, size_t size) {
        TTcpClient::DeliverReceived(piece, static_cast<int32_t>(size), file, text);
        if (file != nullptr && OnBodyData) OnBodyData(piece, size);
    };
    if (!FChunkedBody) {
        deliver(data, static_cast<size_t>(count));
        return count;
    }
    return static_cast<int32_t>(FChunks.Feed(data, static_cast<size_t>(count), deliver));
}
