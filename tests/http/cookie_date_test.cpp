// The expiry dates of cookies, in the forms servers write them and in those that make no date.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "http/cookie_date.h"

namespace {

TEST(CookieDate, TheFormsServersWriteAndWhatMakesNoDate) {
    const struct {
        const char* Text;
        std::optional<int64_t> Seconds;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"06 NOVEMBER 1994 8:49:37", 784111777},
        {"Tue!#01&Jan<2019?00:24:20}GMT", 1546302260},
        {"1 jan 69 00:00:00", 3124224000},
        {"1 jan 70 00:00:00", 0},
        {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
        {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483648},
        {"Mon, 01 Jan 1601 00:00:00 GMT", -11644473600},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        {"", std::nullopt},
        {"Sun, 06 Nov 1994 GMT", std::nullopt},       // no time
        {"Sun, Nov 1994 08:49:37 GMT", std::nullopt}, // no day
        {"Sun, 06 1994 08:49:37 GMT", std::nullopt},  // no month
        {"Sun, 06 Nov 08:49:37 GMT", std::nullopt},   // no year
        {"Thu, 30 Feb 2023 10:00:00 GMT", std::nullopt},
        {"Thu, 29 Feb 1900 10:00:00 GMT", std::nullopt},
        {"Fri, 31 Dec 1600 23:59:59 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 123:49:37 GMT", std::nullopt},
        {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CookieDate(c.Text), c.Seconds) << c.Text;
}

} // namespace
