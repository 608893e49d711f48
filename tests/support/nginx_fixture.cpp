#include "tests/support/nginx_fixture.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "tests/support/scripted_peer.h"

namespace qbtest {

namespace {

const char* const NginxBinary = "/usr/sbin/nginx";
constexpr int StartLimitMs = 20'000;
constexpr int StartAttempts = 5;

// SHA-256 as the standard defines it, fed in pieces so that large files need not fit in memory.
class TSha256 {
public:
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

    std::string HexDigest() {
        uint64_t bits = Length * 8;
        unsigned char pad = 0x80;
        Add(&pad, 1);
        unsigned char zero = 0;
        while (Used != 56) Add(&zero, 1);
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
    static uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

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
    size_t Used = 0;
    uint64_t Length = 0;
};

// splitmix64: fast, and the same bytes for the same seed on every machine.
class TRandom {
public:
    explicit TRandom(uint32_t seed) : State(seed) {}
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

std::string Config(const std::filesystem::path& dir, uint16_t port, const std::string& serverText,
                   const TCertificatePair& certificate) {
    std::string d = dir.string();
    std::string conf;
    // As root nginx would otherwise look up the unprivileged user of a system installation.
    if (geteuid() == 0) conf += "user root;\n";
    conf += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    conf += "pid " + d + "/nginx.pid;\n";
    conf += "error_log " + d + "/error.log info;\n";
    conf += "events { worker_connections 512; }\n";
    conf += "http {\n";
    conf += "  access_log off;\n";
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf += std::string("  ") + kind + "_temp_path " + d + "/temp/" + kind + ";\n";
    }
    conf += "  types { text/html html htm; text/plain txt; application/zip zip; image/png png;"
            " image/jpeg jpg jpeg; }\n";
    conf += "  default_type application/octet-stream;\n";
    conf += "  server {\n";
    const bool secure = !certificate.Cert.empty();
    conf += "    listen 127.0.0.1:" + std::to_string(port) + (secure ? " ssl" : "") + ";\n";
    if (secure) {
        conf += "    ssl_certificate " + certificate.Cert.string() + ";\n";
        conf += "    ssl_certificate_key " + certificate.Key.string() + ";\n";
    }
    conf += "    server_name localhost;\n";
    conf += "    root " + d + "/root;\n";
    conf += serverText + "\n";
    conf += "  }\n}\n";
    return conf;
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

} // namespace

std::string Sha256Hex(const std::string& bytes) {
    TSha256 sha;
    sha.Add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return sha.HexDigest();
}

std::string Sha256File(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "";
    TSha256 sha;
    std::vector<char> buffer(1 << 20);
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

TNginxFixture::TNginxFixture(const std::string& serverText) {
    Prepare(serverText);
}

TNginxFixture::TNginxFixture(const std::string& serverText, const TCertificatePair& certificate)
    : Certificate(certificate) {
    Prepare(serverText);
}

void TNginxFixture::Prepare(const std::string& serverText) {
    TempDir = MakeTempDir("qb-nginx-");
    RootDir = TempDir / "root";
    try {
        std::filesystem::create_directories(RootDir);
        std::filesystem::create_directories(TempDir / "temp");
        Start(serverText);
    } catch (...) {
        Stop();
        throw;
    }
}

TNginxFixture::~TNginxFixture() {
    Stop();
}

void TNginxFixture::Start(const std::string& serverText) {
    // The free port may be taken by someone else before nginx binds it; then try another.
    for (int attempt = 1; attempt <= StartAttempts; ++attempt) {
        PortNumber = FreeLoopbackPort();
        std::filesystem::path conf = TempDir / "nginx.conf";
        WriteText(conf, Config(TempDir, PortNumber, serverText, Certificate));
        std::filesystem::remove(TempDir / "error.log");
        Pid = SpawnChild({NginxBinary, "-p", TempDir.string() + "/", "-c", conf.string(), "-e",
                          (TempDir / "error.log").string()},
                         TempDir / "output.log");
        bool up = WaitUntilAnswers(Pid, PortNumber, StartLimitMs);
        std::string log = ErrorLog();
        bool lostPort = log.find("Address already in use") != std::string::npos;
        if (up && !lostPort) return;
        StopChild(Pid);
        Pid = -1;
        if (!lostPort) {
            throw std::runtime_error("nginx did not start:\n" + log +
                                     ReadFileBytes(TempDir / "output.log"));
        }
    }
    throw std::runtime_error("nginx found no free port");
}

void TNginxFixture::Stop() {
    StopChild(Pid);
    Pid = -1;
    std::error_code ignored;
    std::filesystem::remove_all(TempDir, ignored);
}

std::string TNginxFixture::Url(const std::string& path, const std::string& host) const {
    if (!Certificate.Cert.empty()) return SecureUrl(host, PortNumber, path);
    return LoopbackUrl(host, PortNumber, path);
}

std::string TNginxFixture::WriteFile(const std::string& name, const std::string& content) {
    std::filesystem::path file = RootDir / name;
    std::filesystem::create_directories(file.parent_path());
    WriteText(file, content);
    return Sha256Hex(content);
}

std::string TNginxFixture::WriteRandomFile(const std::string& name, size_t size, uint32_t seed) {
    std::filesystem::path file = RootDir / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    TRandom random(seed);
    TSha256 sha;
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

std::string TNginxFixture::ErrorLog() const {
    return ReadFileBytes(TempDir / "error.log");
}

} // namespace qbtest
