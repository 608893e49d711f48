// Resolving a reference (a redirect's Location) against the address it was found at, the way
// RFC 3986 section 5 does it. Plain text in and out.
#pragma once

#include <cstdint>
#include <string>

// The five components of an address; the optional ones say whether they were present at all
// ("http://h/p?" has an empty query, "http://h/p" none).
struct TUriParts {
    std::string Scheme;
    bool HasAuthority = false;
    std::string Authority;
    std::string Path;
    bool HasQuery = false;
    std::string Query;
    bool HasFragment = false;
    std::string Fragment;
};

TUriParts SplitUri(const std::string& text);
std::string JoinUri(const TUriParts& parts);

// The path with its "." and ".." segments taken out.
std::string RemoveDotSegments(const std::string& path);

// The target address of `reference` found at the absolute address `base`.
std::string ResolveReference(const std::string& base, const std::string& reference);
