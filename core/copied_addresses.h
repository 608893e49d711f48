// Which copied text is worth a place in the queue: the addresses of files of the kinds the user
// listed, and nothing else a person copies in a day (passwords, sentences, other addresses).
#pragma once

#include <string>
#include <vector>

namespace core {

// The endings a copied address's name is matched against until the user lists others: the
// Page Scanner's end texts, and common archive, image and video types.
inline const std::string DefaultCopiedEndings =
    ".zip .jpg .avi .7z .rar .tar .gz .tgz .bz2 .xz .iso .jpeg .png .gif .webp .mp4 .mkv .webm "
    ".mov";

// The endings of a list the user typed, separated by spaces or commas, each with its leading
// dot ("zip" means ".zip").
std::vector<std::string> CopiedEndings(const std::string& list);

// The addresses of `text` whose name (the last part of the path, before any query) ends in one
// of `endings`, ignoring case. Text that holds anything but http and https addresses gives
// none: an address in the middle of a sentence was copied for the sentence.
std::vector<std::string> CopiedAddresses(const std::string& text,
                                         const std::vector<std::string>& endings);

} // namespace core
