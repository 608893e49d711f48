// The checksum lists that download folders publish beside their files, one line per file as the
// common digest tools write and check them: "DIGEST  NAME" or "DIGEST *NAME" (the star marks
// binary mode, which means nothing here), "#" comments, and a name with a backslash or a line
// break written escaped after a leading backslash. The length of a digest tells its kind: 32
// hex digits are MD5, 64 SHA-256, 128 SHA-512. Digests are OpenSSL's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

enum class TDigestKind : uint8_t { Md5, Sha256, Sha512 };

// "md5", "sha256" or "sha512", as the reasons name them.
const char* DigestName(TDigestKind kind);

struct TListedDigest {
    TDigestKind Kind = TDigestKind::Sha256;
    std::string Hex; // lower case
};

class TChecksumList {
public:
    // Raises platform::Exception "line N: ..." for a line that is no checksum line, and for a
    // name listed twice with different digests: a list that contradicts itself checks nothing.
    static TChecksumList Parse(const std::string& bytes);

    // The digest listed for a file of this name (a leading "./" in the list means nothing);
    // null when the name is not listed.
    const TListedDigest* Find(const std::string& name) const;
    size_t Size() const { return FDigests.size(); }

private:
    std::unordered_map<std::string, TListedDigest> FDigests;
};

// A digest computed piece by piece as the bytes come.
class TDigest {
public:
    explicit TDigest(TDigestKind kind);
    ~TDigest();
    TDigest(const TDigest&) = delete;
    TDigest& operator=(const TDigest&) = delete;

    void Add(const char* data, size_t size);
    // The digest of everything added, in lower-case hex; ends the computation.
    std::string Hex();

private:
    struct TContext;
    std::unique_ptr<TContext> FContext;
};
