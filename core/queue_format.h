// The queue file: plain text, one entry per line.
#pragma once

#include <string>
#include <vector>

namespace core {

// Every entry followed by CR LF; an empty queue gives no bytes at all.
std::string QueueFileText(const std::vector<std::string>& entries);

// The entries of a queue file: the bytes up to the first NUL are split at CR LF, a lone CR
// and a lone LF. Empty lines are kept as empty entries; a line end at the very end adds no
// entry.
std::vector<std::string> ParseQueueFile(const std::string& bytes);

} // namespace core
