/*
 * Divides by 1,024 until the value is below 1,024 or the units run out: 1,536 gives "1.5 KiB", and
 * 2,048 TiB stays "2048.0 TiB".
 */
#include "core/size_text.h"

#include <cstdio>
#include <iterator>

namespace core {

std::string SizeText(int64_t bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

} // namespace core
