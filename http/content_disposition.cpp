/*
 * Gets a file name out of a Content-Disposition value. Parameters cuts the value into a map,
 * ContentDispositionName takes the extended name or else the plain one, and the choice is reduced
 * to its last path component. ExtendedValue undoes the percent encoding and returns UTF-8 or
 * nullopt; nullopt is what sends the choice on to the plain name.
 */
#include "http/content_disposition.h"

#include <map>
#include <optional>

#include "http/address.h"
#include "http/response_header.h"
#include "platform/sysutils.h"

namespace {

// A Latin-1 byte is its own code point, so from 0x80 on it takes two UTF-8 bytes: 0xE9 gives 0xC0
// | 3 and 0x80 | 0x29, that is 0xC3 0xA9.
std::string Latin1ToUtf8(const std::string& text) {
    std::string utf8;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

// An RFC 8187 value: charset, a quote, an optional language, a quote, then the bytes with
// "%XX" for those that may not stand as they are.
std::optional<std::string> ExtendedValue(const std::string& value) {
    const auto first = value.find('\'');
    if (first == std::string::npos) return std::nullopt;
    const auto second = value.find('\'', first + 1);
    if (second == std::string::npos) return std::nullopt;
    const std::string charset = platform::LowerCase(value.substr(0, first));
    std::string bytes;
    for (size_t i = second + 1; i < value.size(); ++i) {
        if (value[i] != '%') {
            bytes += value[i];
            continue;
        }
        // A cut-off or malformed escape spoils the whole value, whereas PercentDecoded would keep
        // it as text.
        if (i + 2 >= value.size()) return std::nullopt;
        const int high = HexValue(value[i + 1]);
        const int low = HexValue(value[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // The check has to follow the decoding, since escapes can spell bytes that are not valid
    // UTF-8.
    if (charset == "utf-8") return platform::IsUtf8(bytes) ? std::optional(bytes) : std::nullopt;
    if (charset == "iso-8859-1") return Latin1ToUtf8(bytes);
    return std::nullopt;
}

// The parameters after the disposition type, names in lower case. A quoted value that never
// ends is left out; the first of two parameters with one name counts.
std::map<std::string, std::string> Parameters(const std::string& value) {
    std::map<std::string, std::string> parameters;
    size_t at = value.find(';');
    while (at != std::string::npos && at < value.size()) {
        ++at;
        const auto equals = value.find_first_of("=;", at);
        // A semicolon before any equals sign ends a parameter without a value. The scan resumes
        // from that semicolon; npos ends the loop.
        if (equals == std::string::npos || value[equals] == ';') {
            at = equals;
            continue;
        }
        const std::string name = platform::LowerCase(TrimmedText(value.substr(at, equals - at)));
        at = value.find_first_not_of(" \t", equals + 1);
        if (at == std::string::npos) break;
        std::string text;
        if (value[at] == '"') {
            bool closed = false;
            for (++at; at < value.size(); ++at) {
                // A backslash makes the next character literal, so an escaped quote does not close
                // the value.
                if (value[at] == '\\' && at + 1 < value.size()) {
                    text += value[++at];
                } else if (value[at] == '"') {
                    closed = true;
                    break;
                } else {
                    text += value[at];
                }
            }
            if (!closed) break;
            // Searching from the closing quote keeps semicolons inside the quotes from splitting
            // the value, and drops any text before the next parameter.
            at = value.find(';', at);
        } else {
            const auto end = value.find(';', at);
            text = TrimmedText(value.substr(at, end == std::string::npos ? end : end - at));
            at = end;
        }
        parameters.emplace(name, text);
    }
    return parameters;
}

} // namespace

std::string ContentDispositionName(const std::string& value) {
    const auto parameters = Parameters(value);
    std::optional<std::string> name;
    if (const auto extended = parameters.find("filename*"); extended != parameters.end())
        name = ExtendedValue(extended->second);
    if (!name) {
        if (const auto plain = parameters.find("filename"); plain != parameters.end())
            name = plain->second;
    }
    if (!name) return "";
    // Either separator: a name meant for another system is still only a name here.
    const auto separator = name->find_last_of("/\\");
    if (separator != std::string::npos) name->erase(0, separator + 1);
    // Tested after the path is cut, so "a/.." is caught as well; "dir/" leaves an empty name,
    // which is returned as "".
    if (*name == "." || *name == "..") return "";
    return *name;
}
