// The file name that a server suggests in an answer's Content-Disposition line: the extended
// "filename*" parameter (RFC 6266, its value encoded as RFC 8187 says) before the plain
// "filename". A name is only ever a name: of a path in it, the last component is taken, so
// the server cannot point outside the folder.
#pragma once

#include <string>

// The name the value suggests, in UTF-8; "" when it suggests none that can be a name (no such
// parameter, a value that cannot be read, an empty name, "." or "..").
std::string ContentDispositionName(const std::string& value);
