/*
 * Splits text at ASCII white space and tests each piece for control bytes, then for its scheme and
 * the start of a host; the first piece to fail ends the split.
 */
#include "core/address_list.h"

namespace core {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// ASCII-only, as every other comparison of the program that ignores case.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        // Only `text` is folded, so `prefix` must be given in lower case.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

} // namespace

bool IsWebAddress(const std::string& text) {
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and be refused as a
        // control character.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return false;
    }
    return HasWebScheme(text);
}

bool HasWebScheme(const std::string& text) {
    for (const std::string scheme : {"http://", "https://"}) {
        // A host must follow: "http://" alone or "http:///path" names no server.
        if (StartsWithNoCase(text, scheme))
            return text.size() > scheme.size() && text[scheme.size()] != '/';
    }
    return false;
}

TAddressList AddressesIn(const std::string& text) {
    TAddressList list;
    for (size_t at = 0; at < text.size();) {
        if (IsSpace(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && !IsSpace(text[end])) ++end;
        std::string piece = text.substr(at, end - at);
        at = end;
        if (!IsWebAddress(piece)) {
            list.Addresses.clear();
            list.Refused = std::move(piece);
            return list;
        }
        list.Addresses.push_back(std::move(piece));
    }
    return list;
}

} // namespace core
