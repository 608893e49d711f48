/*
 * Joins and splits queue entries without any escaping, so an entry survives the round trip only
 * while it holds no line break or NUL.
 */
#include "core/queue_format.h"

#include <algorithm>

#include "core/line_splitter.h"

namespace core {

std::string QueueFileText(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& entry : entries) {
        text += entry;
        text += "\r\n";
    }
    return text;
}

std::vector<std::string> ParseQueueFile(const std::string& bytes) {
    // With no NUL, find gives npos, the largest size, so min takes the whole text.
    const std::string_view text(bytes.data(), std::min(bytes.find('\0'), bytes.size()));
    std::vector<std::string> entries;
    ForEachLine(text, [&](std::string_view line) { entries.emplace_back(line); });
    return entries;
}

} // namespace core
