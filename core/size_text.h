// Sizes as people read them, the same in the window and on the command line.
#pragma once

#include <cstdint>
#include <string>

namespace core {

// "512 bytes", "2.0 KiB", "1.2 MiB".
std::string SizeText(int64_t bytes);

} // namespace core
