// Reading an answer off the connection: its status line and header lines (captured as they
// came, into the header file or the header text), interim answers, and where its body ends,
// taken apart as it arrives when it comes in chunks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "http/chunked_body.h"
#include "http/response_header.h"
#include "platform/outcome.h"
#include "sock/tcp_client.h"

class TResponseReader {
public:
    // The header of the current answer, as far as it has been read.
    const TResponseHeaderParser& Answer() const { return FAnswer; }
    // Before a request: nothing of an earlier answer counts for the next one.
    void Forget() { FAnswer = TResponseHeaderParser(); }

    // Reads the header of the next final answer off `socket`, past interim (1xx) ones, and
    // captures each answer's lines as they came: into the file named `header` when `toFile`
    // (created anew for each answer, never through a link), onto the text `header` otherwise,
    // so that the capture holds the final answer's header. `taken` runs after every line.
    // Raises "Header line too long" for a line that does not fit the socket's buffer, the
    // header's own bounds, what the socket's reads raise, and the file-create error.
    void ReadHeader(TTcpClient& socket, bool toFile, std::string& header,
                    const std::function<void()>& taken);

    // After the header: where the body of the answer ends. `bodiless`: it has none whatever its
    // header says (the answer to HEAD, 204, 304).
    void StartBody(bool bodiless);
    // The answer came whole and its body can be told from what follows it; otherwise there is no
    // body worth keeping.
    bool BodyFramed() const {
        return FAnswer.IsHttp() && FAnswer.Complete && !FAnswer.LengthFault();
    }
    // The body comes in chunks, which Decode takes apart.
    bool Chunked() const { return FChunked; }
    // How many more bytes belong to the body after `received` of its content; -1 while only
    // the end of the connection can tell.
    int64_t Remaining(int64_t received) const;
    // A piece of a chunked body: its content goes to `deliver`; returns how many content bytes
    // it held.
    int64_t Decode(const char* data, size_t count, const TChunkDecoder::TSink& deliver) {
        return FChunks.Feed(data, count, deliver);
    }
    // Why the body of a 2xx answer, of which `received` content bytes came, is not whole (kind
    // None when it is): cut short of its length, or chunks cut off or broken.
    platform::TFailure BodyFault(int64_t received) const;
    // The body ended exactly where the header said it would, so that the connection can carry
    // the next answer (when the server means to go on, and nothing cut the stream).
    bool EndedExactly(int64_t received) const;
    // Only the end of the connection ends this body: a cut one leaves no telling whether it
    // was whole.
    bool EndsWithConnection() const { return FBodyLength < 0 && !FAnswer.Chunked; }

private:
    TResponseHeaderParser FAnswer;
    bool FChunked = false;
    TChunkDecoder FChunks;
    // The length of the body when the header tells it (0 for an answer that has none), -1 when
    // it ends with the connection.
    int64_t FBodyLength = -1;
};
