// A speed as the user writes it for the speed limit, as other downloaders take it: bytes per
// second, or a number with "k" (1,024) or "M" (1,048,576) after it: "500k", "2M", "1.5M".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace core {

// The largest limit taken: far above any line, small enough for every sum made with it.
constexpr int64_t MostRate = int64_t{1} << 40;

// Bytes per second; 0 for "0" (no limit). nullopt for anything else: a sign, a space, another
// unit, or more than MostRate.
std::optional<int64_t> ParseRate(const std::string& text);

} // namespace core
