// The cookies.txt files that browsers' export extensions and other downloaders read and write:
// one cookie a line, seven fields separated by tabs (domain, whether the hosts below the
// domain get it too, path, whether it goes over https only, expiry in seconds since 1970 with
// 0 for a cookie that ends with the run, name, value), a "#HttpOnly_" before the domain of an
// HttpOnly cookie, "#" comments and blank lines. A line that is no cookie is reported by its
// number and the others are used: one bad line must not cost a user the login of every other
// site. A written file holds the logins of its cookies, so it is its owner's alone from the
// moment it exists.
#pragma once

#include <string>
#include <vector>

#include "http/cookie_jar.h"

struct TCookieFileProblem {
    int Line = 0; // from 1
    std::string Reason;
    // "line N: REASON"
    std::string Text() const;
};

struct TCookieFileReading {
    int Taken = 0;   // cookies now in the jar
    int Expired = 0; // cookies whose time had come, left out
    std::vector<TCookieFileProblem> Problems;
};

// Takes the cookies of the text into the jar.
TCookieFileReading ReadNetscapeCookies(const std::string& text, TCookieJar& jar);
// The same from a file; raises platform::EFOpenError or EReadError when it cannot be read.
TCookieFileReading LoadNetscapeCookieFile(const std::string& fileName, TCookieJar& jar);

// The cookies as a cookies.txt file: the persistent ones, and with `withSessionCookies` those
// that end with the run too, written with the expiry 0.
std::string NetscapeCookiesText(const std::vector<TCookie>& cookies, bool withSessionCookies);
// Writes the jar's cookies to the file, readable and writable by its owner alone; raises
// platform::EFCreateError or EWriteError.
void SaveNetscapeCookieFile(const std::string& fileName, const TCookieJar& jar,
                            bool withSessionCookies);
