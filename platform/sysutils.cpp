// Small runtime services over POSIX.
#include "platform/sysutils.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/exceptions.h"

namespace platform {

namespace {

// Parses an optional sign followed by one or more decimal digits and nothing else. The value
// must fit 32 bits signed; we accumulate in 64 bits and stop as soon as it cannot fit.
bool ParseInt32(const std::string& text, int32_t& result) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Rejects an empty text and a lone sign.
    if (i == text.size()) return false;
    // The limit is a magnitude: 2147483648 after a minus, 2147483647 otherwise. Widening comes
    // first because negating INT32_MIN in 32 bits would overflow.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // Checking after each digit keeps `value` far inside 64 bits, however long the text is.
        if (value > limit) return false;
    }
    result = static_cast<int32_t>(negative ? -value : value);
    return true;
}

// Only ASCII letters change, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through intact.
char FoldUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char FoldLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

int32_t StrToInt(const std::string& text) {
    int32_t value = 0;
    if (!ParseInt32(text, value))
        throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

int32_t StrToIntDef(const std::string& text, int32_t fallback) {
    int32_t value = 0;
    // Numbers out of range get the fallback too, not just malformed text.
    return ParseInt32(text, value) ? value : fallback;
}

std::string IntToStr(int64_t value) {
    return std::to_string(value);
}

std::string UpperCase(const std::string& text) {
    std::string result = text;
    for (char& c : result) c = FoldUpper(c);
    return result;
}

std::string LowerCase(const std::string& text) {
    std::string result = text;
    for (char& c : result) c = FoldLower(c);
    return result;
}

int CompareText(const std::string& a, const std::string& b) {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        // Going through unsigned char sorts bytes from 0x80 up after ASCII, even where char is
        // signed.
        const int ca = static_cast<unsigned char>(FoldUpper(a[i]));
        const int cb = static_cast<unsigned char>(FoldUpper(b[i]));
        if (ca != cb) return ca - cb;
    }
    if (a.size() == b.size()) return 0;
    // When one text is a prefix of the other, the shorter sorts first: "ab" before "ABC".
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

uint32_t GetTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // The count wraps to 0 after 2^32 ms, about 49.7 days, so elapsed time should be taken as an
    // unsigned 32-bit difference.
    return static_cast<uint32_t>(ms);
}

void Sleep(uint32_t milliseconds) {
    // 1500 ms becomes 1 s and 500000000 ns; the nanosecond part must stay below one second.
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal must not cut a sleep short: the callers' polling loops count on the pause.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

bool IsUtf8(const std::string& text) {
    // The smallest code point allowed for each number of following bytes. It rejects overlong
    // forms: C0 80 decodes to 0, below 0x80.
    static constexpr unsigned Least[] = {0, 0x80, 0x800, 0x10000};
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The bytes that follow a lead byte: 110xxxxx one, 1110xxxx two, 11110xxx three.
        const size_t more = lead >= 0xF8   ? 0
                            : lead >= 0xF0 ? 3
                            : lead >= 0xE0 ? 2
                            : lead >= 0xC0 ? 1
                                           : 0;
        // Catches stray continuation bytes, invalid leads and a sequence cut off by the end of the
        // text, before any following byte is read.
        if (more == 0 || i + more >= text.size()) return false;
        // Keeps the lead's payload bits. For E2 82 AC the code goes from 2 to 0x82 to 0x20AC.
        unsigned code = lead & (0x3Fu >> more);
        for (size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Surrogates and values above 0x10FFFF are not characters, even when their bytes are well
        // formed.
        if (code < Least[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

std::string GetCurrentDir() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        // Only a buffer that is too small is worth a retry at double size; other failures give an
        // empty string.
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

bool IsPathName(const std::string& path) {
    // c_str() would end at an embedded NUL, so the system call would act on a different, shorter
    // path.
    return path.find('\0') == std::string::npos;
}

bool FileExists(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts, while a directory does not.
    return IsPathName(path) && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DeleteFile(const std::string& path) {
    return IsPathName(path) && unlink(path.c_str()) == 0;
}

} // namespace platform
