/*
 * Joins entries into text with CR LF after each, and splits text back into entries at CR, LF or CR
 * LF.
 */
#include "app/queue_format.h"

namespace app {

std::string QueueFileText(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& entry : entries) {
        text += entry;
        text += "\r\n";
    }
    return text;
}

std::vector<std::string> ParseQueueFile(const std::string& bytes) {
    const std::string text = bytes.substr(0, bytes.find('\0'));
    std::vector<std::string> entries;
    size_t begin = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        entries.push_back(text.substr(begin, i - begin));
        // CR LF counts as one break; otherwise "a\r\nb" would give an empty entry between a and b.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        begin = i + 1;
    }
    if (begin < text.size()) entries.push_back(text.substr(begin));
    return entries;
}

} // namespace app
