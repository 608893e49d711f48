// The dates a server writes in a cookie's Expires attribute. Servers have written them in every
// form there is ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6
// 08:49:37 1994", and worse), so the date is read the forgiving way that cookies have always
// been read: the time, the day, the month and the year are picked out of the text in any order,
// whatever stands between them, and the date is always UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Seconds since 1970-01-01 00:00:00 UTC of the date the text names; nullopt when the text holds
// no time, day, month or year, or they make no date (the 30th of February, a year before 1601,
// the 24th hour).
std::optional<int64_t> CookieDate(const std::string& text);
