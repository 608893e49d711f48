#include "http/public_suffix.h"

#include <libpsl.h>

namespace {

// The newer of the list built into the library and the one the system installs, read once for
// the whole run; the built-in one when the system's cannot be read.
const psl_ctx_t* SuffixList() {
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest != nullptr ? latest : psl_builtin();
    }();
    return list;
}

} // namespace

bool IsPublicSuffix(const std::string& domain) {
    const psl_ctx_t* list = SuffixList();
    // Without any list every name is taken for a public suffix: a cookie then stays with the
    // host that set it, which is never wrong, only less than the site may have meant.
    if (list == nullptr) return true;
    // "co.uk." is the domain "co.uk", which the list knows only without its final dot (and
    // would otherwise take for a name registered under it).
    const std::string bare =
        !domain.empty() && domain.back() == '.' ? domain.substr(0, domain.size() - 1) : domain;
    return psl_is_public_suffix2(list, bare.c_str(), PSL_TYPE_ANY) != 0;
}
