/*
 * Encodes one stream into another as base64 or uuencode text, in lines of up to 45 input bytes.
 * Encode wraps EncodeStreams, which first fills Alphabet for the chosen Method and then has
 * EncodeLine turn each block into text through it. FinishEncode runs whether or not that
 * succeeded.
 */
#include "http/uu_processor.h"

#include <cstring>
#include <string>

namespace {

// A multiple of three, so a full block makes 60 characters and base64 padding is not needed after
// it.
constexpr int BytesPerLine = 45;
const char MimeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

void TUUProcessor::EncodeLine(const unsigned char* bytes, int count, std::string& line) const {
    line.clear();
    // The line starts with its byte count as a character: 45 gives 'M'.
    if (Method == uuCode) line += Alphabet[count];
    int i = 0;
    for (; i + 3 <= count; i += 3) {
        // Three bytes are regrouped into four 6-bit values: "Man" gives 19, 22, 5, 46, in base64
        // "TWFu".
        line += Alphabet[bytes[i] >> 2];
        line += Alphabet[((bytes[i] & 0x03) << 4) | (bytes[i + 1] >> 4)];
        line += Alphabet[((bytes[i + 1] & 0x0F) << 2) | (bytes[i + 2] >> 6)];
        line += Alphabet[bytes[i + 2] & 0x3F];
    }
    const int rest = count - i;
    if (rest == 1) {
        line += Alphabet[bytes[i] >> 2];
        line += Alphabet[(bytes[i] & 0x03) << 4];
        // Padding fills the group up to four characters: "M" alone gives "TQ==".
        if (Method == uuMime) line += "==";
    } else if (rest == 2) {
        line += Alphabet[bytes[i] >> 2];
        line += Alphabet[((bytes[i] & 0x03) << 4) | (bytes[i + 1] >> 4)];
        line += Alphabet[(bytes[i + 1] & 0x0F) << 2];
        if (Method == uuMime) line += '=';
    }
    line += "\r\n";
}

void TUUProcessor::Encode() {
    try {
        EncodeStreams();
    } catch (...) {
        FinishEncode();
        throw;
    }
    FinishEncode();
}

void TUUProcessor::FinishEncode() {
    // Rewound so that the output can be read from its start, also after a failure.
    if (OutputStream) OutputStream->SetPosition(0);
    if (OnEndEncode) OnEndEncode(this);
}

void TUUProcessor::EncodeStreams() {
    InputStream->SetPosition(0);
    if (OnBeginEncode) OnBeginEncode(this);

    if (Method == uuMime) {
        // Copies the 64 characters without the closing NUL.
        std::memcpy(Alphabet, MimeAlphabet, 64);
    } else {
        // uuencode writes 0 as '`' so that no line holds a space; 1 to 63 are '!' to '_'.
        Alphabet[0] = '`';
        for (int value = 1; value < 64; ++value) Alphabet[value] = static_cast<char>(32 + value);
    }

    unsigned char block[BytesPerLine];
    std::string line;
    const int64_t size = InputStream->Size();
    while (InputStream->Position() < size) {
        const int32_t count = InputStream->Read(block, BytesPerLine);
        // A read that brings nothing would otherwise loop for ever.
        if (count <= 0) break;
        EncodeLine(block, count, line);
        OutputStream->WriteBuffer(line.data(), static_cast<int32_t>(line.size()));
    }
    if (Method == uuCode) {
        // A line with a count of zero marks the end of uuencoded data.
        line.assign(1, Alphabet[0]);
        line += "\r\n";
        OutputStream->WriteBuffer(line.data(), static_cast<int32_t>(line.size()));
    }
}
