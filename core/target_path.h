// Where a queued address is saved.
#pragma once

#include <string>

namespace core {

// Everything after the last "/" of the address, or the whole address when it has none.
// Nothing is decoded or removed (a query stays in the name, a backslash is no separator), but
// for the credentials of an address that has no path ("http://user:password@host").
std::string FileNameFromURL(const std::string& url);

// The destination folder, "/", and the file name of the address.
std::string TargetPath(const std::string& destinationFolder, const std::string& url);

} // namespace core
