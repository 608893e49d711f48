// Temporary folders, whole files read and written, and the digests and seeded bytes that let a
// test tell that a transfer delivered exactly what the server holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace qbtest {

// Makes a fresh folder under the system's temporary folder; its name starts with `prefix`.
std::filesystem::path MakeTempDir(const std::string& prefix);

// The whole content of a file; empty if it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& file);
// Replaces the file's content; throws std::runtime_error if it cannot be written.
void WriteText(const std::filesystem::path& file, const std::string& text);

// SHA-256 in lower-case hex.
std::string Sha256Hex(const std::string& bytes);
// SHA-256 of a file's content in lower-case hex; empty if the file cannot be read.
std::string Sha256File(const std::filesystem::path& file);
// `size` pseudo-random bytes, the same for the same seed.
std::string RandomBytes(size_t size, uint32_t seed = 1);
// Writes RandomBytes(size, seed) to `file` in pieces, so large files need not fit in memory,
// and returns their SHA-256 in hex.
std::string WriteRandomFile(const std::filesystem::path& file, size_t size, uint32_t seed = 1);

} // namespace qbtest
