// Where a queued address is saved, and the files of the program's own that no download takes.
#pragma once

#include <string>
#include <vector>

namespace core {

// Everything after the last "/" of the address, or the whole address when it has none, with
// its "%XX" escapes decoded where that gives a name that can stand as it is: whole UTF-8 with
// no "/", no control byte and no DEL, and neither "." nor "..". Otherwise the escapes stay as
// they are. Nothing else is removed (a query stays in the name, a backslash is no separator),
// but for the credentials of an address that has no path ("http://user:password@host").
std::string FileNameFromURL(const std::string& url);

// The destination folder, "/", and the file name of the address.
std::string TargetPath(const std::string& destinationFolder, const std::string& url);

// The header file of slot `slot` (0 for the first): "Temp1.txt", "Temp2.txt", ..., in the
// working folder.
std::string HeaderFileName(int slot);

// The program's own files in the working folder, which a download must never take for its
// target: the header file of every slot there can be, and the page file.
std::vector<std::string> ProgramFiles();

} // namespace core
