/*
 * Finds a scheme by name in a fixed table; the pointers and references handed out lead into that
 * table and stay valid for the whole run.
 */
#include "http/schemes.h"

namespace {

// "http" must stay the first row: PlainHttp returns row 0.
constexpr TScheme Schemes[] = {
    {"http", 80, false, true},
    {"https", 443, true, true},
    {"ftp", 21, false, false},
    {"gopher", 70, false, false},
};

// Folds only `a`, so `b` must already be lower case.
bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + ('a' - 'A')) : a[i];
        if (c != b[i]) return false;
    }
    return true;
}

} // namespace

const TScheme* FindScheme(std::string_view name) {
    for (const TScheme& scheme : Schemes)
        if (SameLetters(name, scheme.Name)) return &scheme;
    return nullptr;
}

const TScheme& PlainHttp() {
    return Schemes[0];
}
