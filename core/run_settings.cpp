/*
 * Supplies the default User-Agent text.
 */
#include "core/run_settings.h"

namespace core {

std::string DefaultUserAgent() {
    // Literals join at compile time, so QB_VERSION must be a string literal.
    return "Quillbatch/" QB_VERSION;
}

} // namespace core
