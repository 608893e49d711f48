/*
 * Takes addresses apart and puts them back together as text, with no shared state and no network
 * I/O. SplitHostPort separates the host from the port but does not judge the port text; PortNumber
 * does that on its own, and AuthorityText joins host and port again. The scheme helpers tell where
 * the authority starts. PasswordSpan builds on them, and both hiding and removing a password rest
 * on the span it returns.
 */
#include "http/address.h"

#include <arpa/inet.h>

#include <cstring>
#include <utility>

namespace {

bool IsSchemeChar(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Letters, digits, colons and dots only: what an IPv6 address written without its brackets
// is made of (a host name with a port has one colon at most).
bool LooksLikeIpv6(const std::string& text) {
    return text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
}

// An IPv6 address as written between the brackets ("::1", "fd00::2").
bool IsIpv6Address(const std::string& text) {
    in6_addr address{};
    // inet_pton reads a C string and would stop at an embedded NUL, so a text that holds one is
    // refused first.
    return text.find('\0') == std::string::npos &&
           ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

} // namespace

// Only the characters before the first colon decide, so "localhost:8080" gives 9 here;
// SchemeAndSlashesLength tells that case apart by asking for the slashes too.
size_t SchemeLength(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return 0;
    for (size_t i = 0; i < colon; ++i)
        if (!IsSchemeChar(text[i], i == 0)) return 0;
    return colon;
}

int32_t PortNumber(const std::string& text) {
    // At most five digits keep the value at 99999 or less, so the sum below cannot overflow.
    // Leading zeros count: "00080" is 80, "000080" is refused.
    if (text.empty() || text.size() > 5) return -1;
    int32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535 ? value : -1;
}

std::string SplitHostPort(const std::string& text, THostPort& parts) {
    // Clears what an earlier call left. A refusal further down can come after Host is set, so the
    // parts mean something only when the result is empty.
    parts = THostPort();
    std::string rest;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) return "Malformed IPv6 address: " + text;
        const std::string literal = text.substr(1, close - 1);
        // A zone names an interface of this machine, which means nothing to the server in a
        // Host line and would have to be taken out again everywhere else.
        if (literal.find('%') != std::string::npos)
            return "IPv6 zone ids are not supported: " + text.substr(0, close + 1);
        if (!IsIpv6Address(literal)) return "Malformed IPv6 address: " + text.substr(0, close + 1);
        parts.Host = literal;
        rest = text.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return "Malformed IPv6 address: " + text;
    } else {
        const auto colon = text.find(':');
        parts.Host = text.substr(0, colon);
        // Two colons alone do not make an IPv6 address: "fd00::2" is refused here, while
        // "host:1:2" passes with the port text "1:2", which PortNumber turns down.
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos &&
            LooksLikeIpv6(text))
            return "An IPv6 address must be written in brackets: " + text;
        rest = colon == std::string::npos ? std::string() : text.substr(colon);
    }
    if (!rest.empty()) {
        parts.HasPort = true;
        parts.PortText = rest.substr(1);
    }
    return {};
}

std::string AuthorityText(const std::string& host, int32_t port, int32_t defaultPort) {
    std::string text;
    if (host.find(':') == std::string::npos) {
        text = host;
    } else {
        text.append(1, '[').append(host).append(1, ']');
    }
    if (port != defaultPort) text.append(1, ':').append(std::to_string(port));
    return text;
}

std::string EncodedForRequest(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // Unsigned, because a plain char may be negative for bytes above 127, which would break
        // the range test and the index into digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || std::strchr("\"<>\\^`{|}", c) != nullptr) {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 15];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(const std::string& text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A percent sign without two hex digits after it stays as it is. Decoded output is not
        // read again: "%2541" becomes "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

size_t SchemeAndSlashesLength(const std::string& text) {
    const size_t scheme = SchemeLength(text);
    return scheme > 0 && text.compare(scheme, 3, "://") == 0 ? scheme + 3 : 0;
}

namespace {

// Where the ":password" of an address's "user:password@" stands, colon included; npos for none.
std::pair<size_t, size_t> PasswordSpan(const std::string& address) {
    const size_t start = SchemeAndSlashesLength(address);
    const auto authorityEnd = address.find_first_of("/?#", start);
    const std::string authority = address.substr(start, authorityEnd - start);
    // The last @ ends the user part, so a password with an @ in it is covered whole. A first colon
    // after that @ belongs to the host or port.
    const auto at = authority.rfind('@');
    if (at == std::string::npos) return {std::string::npos, 0};
    const auto colon = authority.find(':');
    if (colon == std::string::npos || colon > at) return {std::string::npos, 0};
    return {start + colon, at - colon};
}

} // namespace

std::string RedactedAddress(const std::string& address) {
    const auto [colon, length] = PasswordSpan(address);
    if (colon == std::string::npos) return address;
    std::string shown = address;
    shown.replace(colon + 1, length - 1, "***");
    return shown;
}

std::string AddressWithoutPassword(const std::string& address) {
    const auto [colon, length] = PasswordSpan(address);
    if (colon == std::string::npos) return address;
    std::string kept = address;
    kept.erase(colon, length);
    return kept;
}
