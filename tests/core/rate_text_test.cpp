/*
 * Runs a table of typed speed limits through ParseRate, which gives bytes, with k and m as powers
 * of 1024, or nullopt for text it refuses.
 */
#include "core/rate_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace core;

namespace {

// Zero is a value of its own, apart from nullopt. "1.5M" is 1.5 * 1048576 = 1572864, and
// "0.0001k", about a tenth of a byte, goes up to 1. MostRate itself passes; one more is refused.
TEST(RateText, SpeedsAsTheUserWritesThem) {
    const struct {
        std::string Text;
        std::optional<int64_t> Rate;
    } cases[] = {
        {"2000000", 2000000},
        {"0", 0},
        {"500k", 500 * 1024},
        {"500K", 500 * 1024},
        {"2M", 2 * 1024 * 1024},
        {"2m", 2 * 1024 * 1024},
        {"1.5M", 1572864},
        {"0.5k", 512},
        // A limit too small to be whole bytes is still a limit, never "none".
        {"0.0001k", 1},
        {"1099511627776", MostRate},
        {"1024M", 1024 * 1024 * 1024},
        {"1099511627777", std::nullopt},
        {"2G", std::nullopt},
        {"", std::nullopt},
        {"k", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 k", std::nullopt},
        {"1.", std::nullopt},
        {".5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1,5M", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseRate(c.Text), c.Rate) << c.Text;
}

} // namespace
