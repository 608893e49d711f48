// Header lines that a user gives for every request ("Name: value"). Such a line goes into a
// request as it is, so it must be one line of one header, and it must not be one of the
// headers the program writes from what it knows itself: a second Host or Content-Length
// would frame the request differently for different readers, a Range would break the resume of
// a .part file, and a login or a cookie in a line would travel to every server a redirect or a
// page leads to, where the program's own keep them to their host.
#pragma once

#include <string>

struct TUserHeader {
    std::string Name;  // as written
    std::string Value; // without the spaces around it; may be empty
};

// Reads "Name: value" into `header`; returns "" when the line may go with a request, otherwise
// why not.
std::string ReadUserHeader(const std::string& line, TUserHeader& header);

// Why the program keeps the header to itself (any letter case); "" for one a user may give.
std::string OwnHeaderReason(const std::string& name);
