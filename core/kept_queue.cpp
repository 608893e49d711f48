/*
 * Turns the queue's entries into text and back, keeping no state between calls. Writing escapes
 * each field before joining them, so a raw tab or line feed in the text is always a separator.
 * Reading therefore has to cut lines and tabs first and unescape the pieces last.
 */
#include "core/kept_queue.h"

#include "core/line_splitter.h"

namespace core {

namespace {

const std::string Heading = "quillbatch queue 1";

std::string Escaped(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\0':
            escaped += "\\0";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Goes left to right and takes each backslash with the character after it, so an escaped backslash
// followed by "t" gives a backslash and a "t", not a tab.
std::string Unescaped(const std::string& text) {
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to pair with and stays as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        switch (text[++i]) {
        case 't':
            plain += '\t';
            break;
        case 'r':
            plain += '\r';
            break;
        case 'n':
            plain += '\n';
            break;
        case '0':
            plain += '\0';
            break;
        // Undoes the doubled backslash too; an unknown pair loses its backslash and keeps its
        // character.
        default:
            plain += text[i];
        }
    }
    return plain;
}

} // namespace

std::string KeptQueueText(const std::vector<TKeptEntry>& entries) {
    std::string text = Heading + "\n";
    for (const TKeptEntry& entry : entries) {
        text += Escaped(entry.Mark) + '\t' + Escaped(entry.Note) + '\t' + Escaped(entry.Address);
        if (!entry.Referer.empty()) text += '\t' + Escaped(entry.Referer);
        text += '\n';
    }
    return text;
}

std::vector<TKeptEntry> ParseKeptQueue(const std::string& bytes) {
    std::vector<TKeptEntry> entries;
    bool first = true;
    ForEachLine(bytes, [&](std::string_view view) {
        const std::string line(view);
        // Only the first line can be the heading; the same words further down are read as an
        // address.
        const bool heading = first && line == Heading;
        first = false;
        if (heading || line.empty()) return;
        const size_t markEnd = line.find('\t');
        const size_t noteEnd =
            markEnd == std::string::npos ? markEnd : line.find('\t', markEnd + 1);
        if (noteEnd == std::string::npos) {
            entries.push_back({Unescaped(line), "", "", ""});
            return;
        }
        const size_t addressEnd = line.find('\t', noteEnd + 1);
        // Without a third tab the count is still at least what remains, and substr stops at the
        // line's end.
        const std::string address = line.substr(noteEnd + 1, addressEnd - noteEnd - 1);
        const std::string referer =
            addressEnd == std::string::npos ? std::string() : line.substr(addressEnd + 1);
        entries.push_back({Unescaped(address), Unescaped(line.substr(0, markEnd)),
                           Unescaped(line.substr(markEnd + 1, noteEnd - markEnd - 1)),
                           Unescaped(referer)});
    });
    return entries;
}

} // namespace core
