// Reading an answer off the connection: its status line and header lines (captured as they
// came), interim answers, and its body, decoded when it comes in chunks.
#include <memory>

#include "http/http_client.h"

namespace {

// The header capture: the file named by Header in output file mode, the Header text otherwise.
class THeaderCapture {
public:
    THeaderCapture(bool toFile, std::string& header) : ToFile(toFile), Header(header) { Start(); }
    // Each answer's header replaces the one before: the capture holds the final answer's.
    void Start() {
        File.reset();
        if (ToFile)
            File = std::make_unique<platform::TFileStream>(Header, platform::TFileMode::fmCreate);
        else
            Header.clear();
    }
    void Take(const std::string& line) {
        if (File)
            File->WriteBuffer(line.data(), static_cast<int32_t>(line.size()));
        else
            Header += line;
    }

private:
    bool ToFile;
    std::string& Header;
    std::unique_ptr<platform::TFileStream> File;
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
    std::string line;
    for (;;) {
        ReadLn(line);
        capture.Take(line);
        const bool ended = FAnswer.TakeLine(line);
        takeValues();
        if (!ended) continue;
        if (!IsInterim(FAnswer)) break;
        FAnswer.StartNextAnswer();
        capture.Start();
    }
}

void THttpClient::CaptureBody() {
    BytesReceived = 0;
    FChunkedBody = FAnswer.Chunked;
    FChunks = TChunkDecoder();
    // No answer, or one cut off in its header, has no body worth keeping.
    if (!FAnswer.IsHttp() || !FAnswer.Complete) {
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
    case TBodyDisposal::Discard:
        CaptureNothing();
        break;
    }
}

int32_t THttpClient::DeliverReceived(const char* data, int32_t count, platform::TStream* file,
                                     std::string* text) {
    if (!FChunkedBody) return TTcpClient::DeliverReceived(data, count, file, text);
    const int64_t content =
        FChunks.Feed(data, static_cast<size_t>(count), [&](const char* piece, size_t size) {
            TTcpClient::DeliverReceived(piece, static_cast<int32_t>(size), file, text);
        });
    return static_cast<int32_t>(content);
}
