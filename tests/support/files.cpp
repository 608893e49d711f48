/*
 * Provides temporary folders, whole-file reading and writing, SHA-256 digests and reproducible
 * pseudo-random data for tests. The digest and the generator both work piecewise: WriteRandomFile
 * passes one buffer through the generator, the file and the hash in turn, so the digest it returns
 * describes the bytes it generated without reading the file back. Sha256File computes the same
 * digest from disk, which lets a test compare a transferred copy with its source.
 */
#include "tests/support/files.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace qbtest {

namespace {

// SHA-256 as the standard defines it, fed in pieces so that large files need not fit in memory.
class TSha256 {
public:
    // Fills Block and compresses it each time it reaches 64 bytes, so Used is always below 64
    // between calls and the split of the input does not affect the digest. With Used at 60 and 10
    // new bytes, 4 complete the block and 6 start the next one.
    void Add(const unsigned char* data, size_t size) {
        Length += size;
        while (size > 0) {
            size_t take = std::min(size, 64 - Used);
            std::copy(data, data + take, Block.begin() + static_cast<std::ptrdiff_t>(Used));
            Used += take;
            data += take;
            size -= take;
            if (Used == 64) {
                Compress();
                Used = 0;
            }
        }
    }

    // Pads and finishes the hash. The padding goes through Add and changes the state, so an object
    // gives one digest and takes no more data afterwards.
    std::string HexDigest() {
        // Taken before padding, because Add also counts the padding bytes in Length.
        uint64_t bits = Length * 8;
        unsigned char pad = 0x80;
        Add(&pad, 1);
        unsigned char zero = 0;
        while (Used != 56) Add(&zero, 1);
        // The big-endian bit count fills bytes 56 to 63, and its last byte triggers the final
        // Compress. After 3 data bytes, the 0x80 makes 4, 52 zeros reach 56 and these 8 complete
        // the block. If the 0x80 lands beyond byte 56, the zeros run on through an extra block.
        for (int i = 7; i >= 0; --i) {
            unsigned char byte = static_cast<unsigned char>(bits >> (i * 8));
            Add(&byte, 1);
        }
        std::string hex;
        char digits[9];
        for (uint32_t word : H) {
            std::snprintf(digits, sizeof digits, "%08x", word);
            hex += digits;
        }
        return hex;
    }

private:
    // n must be from 1 to 31; a shift by 32 would be undefined.
    static uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    // Mixes the full Block into H. The sums rely on uint32_t wrapping modulo 2^32.
    void Compress() {
        static constexpr std::array<uint32_t, 64> K = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        std::array<uint32_t, 64> w;
        for (int i = 0; i < 16; ++i) {
            // Words are read big-endian byte by byte, so the result does not depend on the
            // machine's byte order.
            w[i] = uint32_t(Block[i * 4]) << 24 | uint32_t(Block[i * 4 + 1]) << 16 |
                   uint32_t(Block[i * 4 + 2]) << 8 | uint32_t(Block[i * 4 + 3]);
        }
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 =
                h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
            uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding to the old state, rather than replacing it, chains this block to those before it.
        H[0] += a;
        H[1] += b;
        H[2] += c;
        H[3] += d;
        H[4] += e;
        H[5] += f;
        H[6] += g;
        H[7] += h;
    }

    std::array<uint32_t, 8> H = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<unsigned char, 64> Block{};
    // Bytes waiting in Block; older contents beyond this index are stale and get overwritten
    // before the next Compress.
    size_t Used = 0;
    // Total bytes added, needed for the length field at the end.
    uint64_t Length = 0;
};

// splitmix64: fast, and the same bytes for the same seed on every machine.
class TRandom {
public:
    explicit TRandom(uint32_t seed) : State(seed) {}
    // Each step of State yields 8 bytes, lowest byte first. A size that is not a multiple of 8
    // discards the rest of its last word, so filling 5 and then 3 bytes differs from filling 8 at
    // once.
    void Fill(char* out, size_t size) {
        for (size_t i = 0; i < size; i += 8) {
            uint64_t z = (State += 0x9e3779b97f4a7c15ULL);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            z ^= z >> 31;
            for (size_t j = 0; j < 8 && i + j < size; ++j)
                out[i + j] = static_cast<char>(z >> (j * 8));
        }
    }

private:
    uint64_t State;
};

} // namespace

std::filesystem::path MakeTempDir(const std::string& prefix) {
    // mkdtemp replaces the six X characters in place, so after success this string holds the real
    // path to return.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    return pattern;
}

std::string ReadFileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing here brings out a failed open or write while it can still be thrown; the stream's
    // destructor would hide it.
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

std::string Sha256Hex(const std::string& bytes) {
    TSha256 sha;
    sha.Add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return sha.HexDigest();
}

std::string Sha256File(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // An unreadable file gives an empty string, while an empty file still gives the 64-digit
    // digest of no data.
    if (!in) return "";
    TSha256 sha;
    std::vector<char> buffer(1 << 20);
    // The last read usually comes up short and ends the loop, but its bytes still count through
    // gcount: a 1.5 MiB file adds 1048576 bytes, then 524288.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        sha.Add(reinterpret_cast<const unsigned char*>(buffer.data()),
                static_cast<size_t>(in.gcount()));
    }
    return sha.HexDigest();
}

std::string RandomBytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    TRandom(seed).Fill(bytes.data(), size);
    return bytes;
}

std::string WriteRandomFile(const std::filesystem::path& file, size_t size, uint32_t seed) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    TRandom random(seed);
    TSha256 sha;
    // The buffer size is a multiple of 8, so only the final piece can cut a generator word short.
    // That keeps the file identical to what RandomBytes gives for the same size and seed.
    std::vector<char> buffer(1 << 20);
    for (size_t done = 0; done < size;) {
        size_t take = std::min(buffer.size(), size - done);
        random.Fill(buffer.data(), take);
        out.write(buffer.data(), static_cast<std::streamsize>(take));
        sha.Add(reinterpret_cast<const unsigned char*>(buffer.data()), take);
        done += take;
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
    return sha.HexDigest();
}

} // namespace qbtest
