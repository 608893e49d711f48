// Small runtime services: integer conversion, ASCII case folding, ticks, sleeping and the
// file system questions the program asks.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A decimal number with an optional sign, fitting 32 bits signed; anything else raises
// EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const std::string& text);
// As StrToInt, but returns `fallback` instead of raising.
int32_t StrToIntDef(const std::string& text, int32_t fallback);
std::string IntToStr(int64_t value);

// Case folding touches only the ASCII letters A-Z / a-z.
std::string UpperCase(const std::string& text);
std::string LowerCase(const std::string& text);
int CompareText(const std::string& a, const std::string& b); // <0, 0, >0, ASCII case-insensitive
bool SameText(const std::string& a, const std::string& b);
// Every byte sequence is whole UTF-8: no stray continuation byte, no cut character, no
// overlong or surrogate form.
bool IsUtf8(const std::string& text);

// Milliseconds since some fixed moment, wrapping at 2^32 like the platform's tick count.
uint32_t GetTickCount();
void Sleep(uint32_t milliseconds);

std::string GetCurrentDir();
// False for a name holding a NUL byte: the system would take only the part before it, which
// names another file (a scanned name "a\0.zip" would otherwise write, find or delete "a").
// The file functions here and the file streams refuse such names.
bool IsPathName(const std::string& path);
// True only for an existing regular file (a folder of that name does not count).
bool FileExists(const std::string& path);
bool DeleteFile(const std::string& path);

} // namespace platform
