/*
 * Splits addresses into components, resolves a reference against a base and joins the result
 * again. ResolveReference drives the rest: it splits both texts, takes each component from the
 * reference or the base, cleans the path of dot segments where the reference brings one, and hands
 * the parts to JoinUri. The Has flags travel along, so an empty query or fragment keeps its "?" or
 * "#".
 */
#include "http/url_resolve.h"

#include "http/address.h"

namespace {

std::string Merge(const TUriParts& base, const std::string& path) {
    if (base.HasAuthority && base.Path.empty()) return "/" + path;
    const auto slash = base.Path.rfind('/');
    if (slash == std::string::npos) return path;
    return base.Path.substr(0, slash + 1) + path;
}

// Moves the first segment of `input` (with its leading "/", if any) onto `output`.
void MoveFirstSegment(std::string& input, std::string& output) {
    // The search skips a leading "/", which belongs to the segment: "/b/c" moves "/b" and leaves
    // "/c". Without a further slash, npos moves everything, so the caller's loop ends.
    const auto next = input.find('/', input[0] == '/' ? 1 : 0);
    output += input.substr(0, next);
    input.erase(0, next);
}

// Removes the slash along with the segment. An output that is already empty stays so, which is why
// a ".." above the root is dropped: "/../a" becomes "/a".
void DropLastSegment(std::string& output) {
    const auto slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
}

} // namespace

TUriParts SplitUri(const std::string& text) {
    TUriParts parts;
    std::string rest = text;
    // The fragment goes first, since it may hold a "?", and then the query, since it may hold "/"
    // or ":"; only then are the scheme and the authority looked for.
    const auto hash = rest.find('#');
    if (hash != std::string::npos) {
        parts.HasFragment = true;
        parts.Fragment = rest.substr(hash + 1);
        rest.erase(hash);
    }
    const auto question = rest.find('?');
    if (question != std::string::npos) {
        parts.HasQuery = true;
        parts.Query = rest.substr(question + 1);
        rest.erase(question);
    }
    const size_t schemeLength = SchemeLength(rest);
    if (schemeLength > 0) {
        parts.Scheme = rest.substr(0, schemeLength);
        rest.erase(0, schemeLength + 1);
    }
    if (rest.rfind("//", 0) == 0) {
        parts.HasAuthority = true;
        const auto slash = rest.find('/', 2);
        parts.Authority = rest.substr(2, slash == std::string::npos ? slash : slash - 2);
        rest.erase(0, slash == std::string::npos ? rest.size() : slash);
    }
    parts.Path = rest;
    return parts;
}

std::string JoinUri(const TUriParts& parts) {
    std::string text;
    if (!parts.Scheme.empty()) text += parts.Scheme + ":";
    if (parts.HasAuthority) text += "//" + parts.Authority;
    text += parts.Path;
    if (parts.HasQuery) text += "?" + parts.Query;
    if (parts.HasFragment) text += "#" + parts.Fragment;
    return text;
}

// Example: "/a/b/../c" moves "/a" and "/b" to the output; "/../c" then shrinks to "/c" and drops
// "/b", which gives "/a/c".
std::string RemoveDotSegments(const std::string& path) {
    std::string input = path;
    std::string output;
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0) {
            input.erase(0, 3);
        } else if (input.rfind("./", 0) == 0) {
            input.erase(0, 2);
        } else if (input.rfind("/./", 0) == 0) {
            // Leaves the second slash in place, as the start of the next segment.
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.rfind("/../", 0) == 0) {
            input.erase(0, 3);
            DropLastSegment(output);
        } else if (input == "/..") {
            input = "/";
            DropLastSegment(output);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            MoveFirstSegment(input, output);
        }
    }
    return output;
}

std::string ResolveReference(const std::string& base, const std::string& reference) {
    const TUriParts b = SplitUri(base);
    const TUriParts r = SplitUri(reference);
    TUriParts t;
    // The fragment comes from the reference alone; one in the base is not carried over.
    t.HasFragment = r.HasFragment;
    t.Fragment = r.Fragment;
    if (!r.Scheme.empty()) {
        t = r;
        t.Path = RemoveDotSegments(r.Path);
        return JoinUri(t);
    }
    t.Scheme = b.Scheme;
    if (r.HasAuthority) {
        t.HasAuthority = true;
        t.Authority = r.Authority;
        t.Path = RemoveDotSegments(r.Path);
        t.HasQuery = r.HasQuery;
        t.Query = r.Query;
        return JoinUri(t);
    }
    t.HasAuthority = b.HasAuthority;
    t.Authority = b.Authority;
    if (r.Path.empty()) {
        t.Path = b.Path;
        t.HasQuery = r.HasQuery || b.HasQuery;
        t.Query = r.HasQuery ? r.Query : b.Query;
    } else {
        t.Path = RemoveDotSegments(r.Path[0] == '/' ? r.Path : Merge(b, r.Path));
        t.HasQuery = r.HasQuery;
        t.Query = r.Query;
    }
    return JoinUri(t);
}
