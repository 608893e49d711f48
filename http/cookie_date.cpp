/*
 * Picks a date out of loosely written text. DateTokens cuts the text at delimiters, and CookieDate
 * tries a token as time, day, month and year in that order, skipping what it has already found.
 * Only when all four are there does it widen short years, check the ranges and count the seconds.
 * The digit tests write to their outputs even when they fail, so the found flags decide which
 * values count.
 */
#include "http/cookie_date.h"

#include <array>
#include <cctype>
#include <ctime>
#include <vector>

namespace {

// The colon (0x3A) falls between the ranges, so "08:49:37" stays one token, while the hyphen is
// inside them, so "06-Nov-94" becomes three.
bool IsDelimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::vector<std::string> DateTokens(const std::string& text) {
    std::vector<std::string> tokens;
    std::string token;
    for (const char c : text) {
        if (IsDelimiter(static_cast<unsigned char>(c))) {
            if (!token.empty()) tokens.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    if (!token.empty()) tokens.push_back(token);
    return tokens;
}

// Reads `least` to `most` digits at `at`; the digits must end the token or be followed by a
// character that is no digit (what follows that means nothing).
bool ReadDigits(const std::string& token, size_t& at, size_t least, size_t most, int& value) {
    size_t count = 0;
    value = 0;
    // Stops after `most` digits even when more follow, and the last line then refuses the token:
    // read as a day, "1994" gives 19, meets another 9 and is left for the year.
    while (at + count < token.size() && IsDigit(token[at + count]) && count < most) {
        value = value * 10 + (token[at + count] - '0');
        ++count;
    }
    if (count < least) return false;
    at += count;
    return at == token.size() || !IsDigit(token[at]);
}

bool IsTime(const std::string& token, int& hour, int& minute, int& second) {
    size_t at = 0;
    if (!ReadDigits(token, at, 1, 2, hour) || at >= token.size() || token[at] != ':') return false;
    ++at;
    if (!ReadDigits(token, at, 1, 2, minute) || at >= token.size() || token[at] != ':')
        return false;
    ++at;
    return ReadDigits(token, at, 1, 2, second);
}

bool IsNumber(const std::string& token, size_t least, size_t most, int& value) {
    size_t at = 0;
    return ReadDigits(token, at, least, most, value);
}

// Only the first three letters count, in either case, so "NOV" and "November" both give 11.
bool IsMonth(const std::string& token, int& month) {
    static const std::array<const char*, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
    if (token.size() < 3) return false;
    std::string start;
    for (size_t i = 0; i < 3; ++i)
        start += static_cast<char>(std::tolower(static_cast<unsigned char>(token[i])));
    for (size_t i = 0; i < names.size(); ++i) {
        if (start == names[i]) {
            month = static_cast<int>(i) + 1;
            return true;
        }
    }
    return false;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[static_cast<size_t>(month - 1)];
}

} // namespace

std::optional<int64_t> CookieDate(const std::string& text) {
    bool foundTime = false, foundDay = false, foundMonth = false, foundYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    for (const std::string& token : DateTokens(text)) {
        // The time goes first because the day test would accept "08:49:37" as 8, its digits being
        // followed by a colon.
        if (!foundTime && IsTime(token, hour, minute, second)) {
            foundTime = true;
        } else if (!foundDay && IsNumber(token, 1, 2, day)) {
            foundDay = true;
        } else if (!foundMonth && IsMonth(token, month)) {
            foundMonth = true;
        } else if (!foundYear && IsNumber(token, 2, 4, year)) {
            foundYear = true;
        }
    }
    if (!foundTime || !foundDay || !foundMonth || !foundYear) return std::nullopt;
    // Two digits name a year of the last century from 70 on, of this one below it.
    if (year >= 70 && year <= 99) year += 1900;
    // By now 94 is 1994 and outside this range; 37 becomes 2037.
    if (year >= 0 && year <= 69) year += 2000;
    if (year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // DaysInMonth indexes its table with month - 1, which stays in bounds because IsMonth gives
    // only 1 to 12.
    if (day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    // timegm takes the fields as UTC, where mktime would apply the machine's time zone.
    return static_cast<int64_t>(::timegm(&time));
}
