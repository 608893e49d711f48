// Decoding of a chunked body, fed the bytes as they arrive in pieces of any size (a piece may
// end inside a size line, a chunk or its closing line end). It does no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class TChunkDecoder {
public:
    // Receives the content bytes of the body, in order, as pointers into the fed piece.
    using TSink = std::function<void(const char* data, size_t count)>;

    // Decodes one piece and returns how many content bytes it held. Bytes after the last
    // chunk, and everything after a fault, are ignored.
    int64_t Feed(const char* data, size_t count, const TSink& sink);

    // The last (zero-sized) chunk has arrived: the body is whole.
    bool Finished() const { return FState == TState::Trailer || FState == TState::Done; }
    // The stream broke the chunk rules; nothing after the fault was passed on.
    bool Malformed() const { return FState == TState::Fault; }
    // Nothing more of the stream belongs to the body: its trailer has ended, or it broke.
    bool Ended() const { return FState == TState::Done || FState == TState::Fault; }
    // The body ended with its trailer, and no byte past that end was fed: the stream goes on
    // exactly where the body ended.
    bool EndedExactly() const { return FState == TState::Done && !FOverrun; }

private:
    enum class TState {
        Size,      // hex digits of a chunk size
        Extension, // after the size, up to the line feed
        Data,      // the chunk's content
        DataCr,    // the CR after the content
        DataLf,    // the LF after the content
        Trailer,   // header lines after the last chunk, up to an empty line
        Done,
        Fault,
    };
    // A chunk size beyond this many hex digits would overflow 64 bits.
    static constexpr int MaxSizeDigits = 15;

    void TakeSizeByte(char c);
    void TakeExtensionByte(char c);
    void TakeTrailerByte(char c);

    TState FState = TState::Size;
    uint64_t FRemaining = 0;
    int FDigits = 0;
    size_t FTrailerLineLength = 0;
    bool FOverrun = false; // bytes came after the end of the body
};
