/*
 * Walks past n - 1 separators and returns what precedes the next one, so "a;b;" with n = 3 gives
 * its empty last field.
 */
#include "http/nth_field.h"

std::string NthField(const std::string& text, char separator, int n) {
    if (n < 1 || text.empty()) return {};
    std::string::size_type start = 0;
    for (int field = 1; field < n; ++field) {
        const auto next = text.find(separator, start);
        if (next == std::string::npos) return {};
        start = next + 1;
    }
    const auto end = text.find(separator, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
