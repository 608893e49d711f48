/*
 * Form-encodes text byte by byte, so a character of several bytes becomes several %XX groups.
 */
#include "http/url_encoder.h"

#include "platform/exceptions.h"

namespace {

bool IsPlain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string FormEncode(const std::string& text) {
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    // Room for the worst case, where every byte becomes three characters.
    encoded.reserve(text.size() * 3);
    for (const char ch : text) {
        // Where char is signed, a byte above 0x7F would be negative and index outside hexDigits;
        // unsigned, 0xE9 gives "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if (IsPlain(c)) {
            encoded += ch;
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += hexDigits[c >> 4];
            encoded += hexDigits[c & 0x0F];
        }
    }
    return encoded;
}

} // namespace

std::string TUrlEncoder::Encode() {
    try {
        return FormEncode(InputString);
    } catch (const platform::Exception& error) {
        if (OnError) OnError(this, "Error during encode", error.message());
        return InputString;
    }
}
