// The schemes an address may name, in the one table that every parser reads: which port an
// address of the scheme has when it names none, whether its connection is secure, and whether
// the client fetches it as such (a redirect may lead there).
#pragma once

#include <cstdint>
#include <string_view>

struct TScheme {
    std::string_view Name; // lower case
    int32_t DefaultPort;
    bool Secure;
    // False for a scheme that only lends its port: such an address is still asked over plain
    // HTTP, but no server may send the client there.
    bool Fetched;
};

// The scheme of that name, letter case ignored; nullptr for one that is not in the table.
const TScheme* FindScheme(std::string_view name);

// What an address that names no scheme, or one that is not in the table, is read as.
const TScheme& PlainHttp();
