/*
 * Reads a checksum list into a map from file name to digest, and computes digests in the same
 * form. Parse cuts the bytes into lines, ReadLine takes apart those that are neither blank nor
 * comments, and Find looks a name up under the spelling ReadLine stored, without a leading "./".
 * Listed and computed digests are both lower-case hex, so they can be compared as plain strings. A
 * TDigest takes its bytes through Add, in order, before Hex ends it.
 */
#include "http/checksum_list.h"

#include <openssl/evp.h>

#include <optional>

#include "platform/exceptions.h"

namespace {

std::optional<TDigestKind> KindOfLength(size_t hexDigits) {
    switch (hexDigits) {
    case 32:
        return TDigestKind::Md5;
    case 64:
        return TDigestKind::Sha256;
    case 128:
        return TDigestKind::Sha512;
    default:
        return std::nullopt;
    }
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char LowerHex(char c) {
    return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The name of an escaped line: "\\" is a backslash, "\n" a line feed, "\r" a carriage return.
std::optional<std::string> Unescaped(const std::string& name) {
    std::string plain;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            plain += name[i];
            continue;
        }
        // Two backslashes and an n give a backslash and an n, as the escaped character is stepped
        // over here; a backslash at the very end refuses the name.
        if (++i == name.size()) return std::nullopt;
        switch (name[i]) {
        case '\\':
            plain += '\\';
            break;
        case 'n':
            plain += '\n';
            break;
        case 'r':
            plain += '\r';
            break;
        default:
            return std::nullopt;
        }
    }
    return plain;
}

// Repeated prefixes all go, so "././a" becomes "a", while "../a" stays as it is.
std::string WithoutDotSlash(std::string name) {
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    return name;
}

// One line's name and digest; nullopt for a line that is none.
std::optional<std::pair<std::string, TListedDigest>> ReadLine(std::string line) {
    const bool escaped = !line.empty() && line[0] == '\\';
    if (escaped) line.erase(0, 1);
    size_t end = 0;
    while (end < line.size() && IsHexDigit(line[end])) ++end;
    // The count of leading hex digits alone picks the kind: 64 give Sha256, while 40 or 65 give
    // none and the line is refused.
    const auto kind = KindOfLength(end);
    // The digest ends at one space or tab; a marker of the mode may follow it.
    if (!kind || end + 1 >= line.size() || (line[end] != ' ' && line[end] != '\t'))
        return std::nullopt;
    size_t nameStart = end + 1;
    if (line[nameStart] == ' ' || line[nameStart] == '*') ++nameStart;
    std::optional<std::string> name = line.substr(nameStart);
    if (escaped) name = Unescaped(*name);
    if (!name) return std::nullopt;
    *name = WithoutDotSlash(*name);
    if (name->empty()) return std::nullopt;
    TListedDigest digest;
    digest.Kind = *kind;
    for (size_t i = 0; i < end; ++i) digest.Hex += LowerHex(line[i]);
    return std::make_pair(*name, digest);
}

} // namespace

const char* DigestName(TDigestKind kind) {
    switch (kind) {
    case TDigestKind::Md5:
        return "md5";
    case TDigestKind::Sha256:
        return "sha256";
    case TDigestKind::Sha512:
        return "sha512";
    }
    return "";
}

TChecksumList TChecksumList::Parse(const std::string& bytes) {
    TChecksumList list;
    size_t start = 0;
    // Blank and comment lines are counted too, so the number in a message is the line's place in
    // the whole list.
    for (int number = 1; start < bytes.size(); ++number) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        const auto read = ReadLine(line.substr(first));
        const std::string where = "line " + std::to_string(number) + ": ";
        if (!read) throw platform::Exception(where + "not a checksum line");
        const auto [listed, fresh] = list.FDigests.emplace(read->first, read->second);
        // emplace leaves an earlier entry untouched, so a repeated equal line changes nothing.
        // Comparing Hex alone covers the kind, as each kind has its own length.
        if (!fresh && (listed->second.Hex != read->second.Hex))
            throw platform::Exception(where + "a second, different digest for " + read->first);
    }
    return list;
}

const TListedDigest* TChecksumList::Find(const std::string& name) const {
    const auto found = FDigests.find(WithoutDotSlash(name));
    // The pointer leads into the map, so it must not outlive the list.
    return found == FDigests.end() ? nullptr : &found->second;
}

struct TDigest::TContext {
    EVP_MD_CTX* Context = EVP_MD_CTX_new();
    ~TContext() { EVP_MD_CTX_free(Context); }
};

TDigest::TDigest(TDigestKind kind) : FContext(std::make_unique<TContext>()) {
    const EVP_MD* method = kind == TDigestKind::Md5      ? EVP_md5()
                           : kind == TDigestKind::Sha512 ? EVP_sha512()
                                                         : EVP_sha256();
    // A throw here still frees the context: FContext is already built, so its TContext is
    // destroyed.
    if (FContext->Context == nullptr || EVP_DigestInit_ex(FContext->Context, method, nullptr) != 1)
        throw platform::Exception(std::string("Cannot compute ") + DigestName(kind) + " digests");
}

// Defined here because destroying FContext needs the complete TContext, which the header only
// declares.
TDigest::~TDigest() = default;

void TDigest::Add(const char* data, size_t size) {
    EVP_DigestUpdate(FContext->Context, data, size);
}

std::string TDigest::Hex() {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(FContext->Context, value, &length);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[value[i] >> 4];
        hex += digits[value[i] & 15];
    }
    return hex;
}
