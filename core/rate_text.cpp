#include "core/rate_text.h"

namespace core {

std::optional<int64_t> ParseRate(const std::string& text) {
    std::string number = text;
    int64_t unit = 1;
    if (!number.empty() && (number.back() == 'k' || number.back() == 'K')) unit = 1024;
    if (!number.empty() && (number.back() == 'm' || number.back() == 'M')) unit = 1024 * 1024;
    if (unit > 1) number.pop_back();
    // Digits, and at most one point with digits on both sides.
    const auto point = number.find('.');
    const std::string whole = number.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : number.substr(point + 1);
    const auto digitsOnly = [](const std::string& part) {
        return !part.empty() && part.size() <= 15 &&
               part.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digitsOnly(whole) || (point != std::string::npos && !digitsOnly(fraction)))
        return std::nullopt;
    // Whole numbers only: the decimal point is a point whatever the locale says.
    const int64_t wholeValue = std::stoll(whole);
    if (wholeValue > MostRate / unit) return std::nullopt;
    int64_t part = 0;
    int64_t scale = 1;
    for (const char digit : fraction.substr(0, 6)) {
        part = part * 10 + (digit - '0');
        scale *= 10;
    }
    const int64_t rate = wholeValue * unit + part * unit / scale;
    if (rate > MostRate) return std::nullopt;
    // A tiny limit is still a limit, never "none".
    return rate == 0 && (wholeValue > 0 || part > 0) ? 1 : rate;
}

} // namespace core
