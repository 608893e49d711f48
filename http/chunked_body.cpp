/*
 * Decodes a chunked body with a state machine whose state outlives each call. Feed hands content
 * to the sink in runs and gives the bytes of size lines and trailer singly to the Take methods,
 * which move the state on. A chunk goes from Size through Extension and Data back to Size; a zero
 * size leads to Trailer and Done instead. FRemaining is built from the size digits and counted
 * down to zero by Data, ready for the next size.
 */
#include "http/chunked_body.h"

#include <algorithm>

#include "http/address.h"

int64_t TChunkDecoder::Feed(const char* data, size_t count, const TSink& sink) {
    int64_t content = 0;
    size_t i = 0;
    while (i < count && FState != TState::Done && FState != TState::Fault) {
        switch (FState) {
        case TState::Data: {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(FRemaining, count - i));
            sink(data + i, take);
            content += static_cast<int64_t>(take);
            FRemaining -= take;
            i += take;
            if (FRemaining == 0) FState = TState::DataCr;
            // i already stands past the run, so the step at the loop's end must be skipped.
            continue;
        }
        case TState::DataCr:
            // A bare LF after the content is taken as the line end too.
            FState = data[i] == '\r'   ? TState::DataLf
                     : data[i] == '\n' ? TState::Size
                                       : TState::Fault;
            break;
        case TState::DataLf:
            FState = data[i] == '\n' ? TState::Size : TState::Fault;
            break;
        case TState::Size:
            TakeSizeByte(data[i]);
            break;
        case TState::Extension:
            TakeExtensionByte(data[i]);
            break;
        case TState::Trailer:
            TakeTrailerByte(data[i]);
            break;
        case TState::Done:
        case TState::Fault:
            break;
        }
        ++i;
    }
    if (i < count && FState == TState::Done) FOverrun = true;
    return content;
}

void TChunkDecoder::TakeSizeByte(char c) {
    const int digit = HexValue(c);
    if (digit >= 0) {
        if (++FDigits > MaxSizeDigits) {
            FState = TState::Fault;
            return;
        }
        // From zero, "1a" gives 1, then 1 * 16 + 10 = 26.
        FRemaining = FRemaining * 16 + static_cast<uint64_t>(digit);
        return;
    }
    // A size line without a single digit is no size at all, and one with anything but an
    // extension or the line end after the digits is not one either.
    const bool extensionOrEnd = c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (FDigits == 0 || !extensionOrEnd) {
        FState = TState::Fault;
        return;
    }
    FState = TState::Extension;
    // The byte may itself be the line feed that ends the size line, so it is passed on.
    TakeExtensionByte(c);
}

void TChunkDecoder::TakeExtensionByte(char c) {
    if (c != '\n') return;
    FDigits = 0;
    if (FRemaining == 0) {
        FState = TState::Trailer;
        FTrailerLineLength = 0;
    } else {
        FState = TState::Data;
    }
}

void TChunkDecoder::TakeTrailerByte(char c) {
    if (c != '\n') {
        // A carriage return does not count, so a line of "\r\n" is empty and ends the body.
        if (c != '\r') ++FTrailerLineLength;
        return;
    }
    if (FTrailerLineLength == 0) FState = TState::Done;
    FTrailerLineLength = 0;
}
