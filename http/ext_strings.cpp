#include "http/ext_strings.h"

#include "platform/sysutils.h"

namespace {

// The header name of a line is the text before its first ':'. A line without a colon has
// none: the plain search skips it, while the sorted search counts it as an empty name.
bool HeaderName(const std::string& line, std::string& name) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
        name.clear();
        return false;
    }
    name.assign(line, 0, colon);
    return true;
}

} // namespace

int TExStringList::IndexOfHeader(const std::string& name) const {
    std::string lineName;
    if (!Sorted()) {
        for (int i = 0; i < Count(); ++i)
            if (HeaderName(FItems[i], lineName) && platform::SameText(lineName, name)) return i;
        return -1;
    }
    // A sorted list keeps its lines in case-insensitive order, so the names are ordered too
    // and a binary search finds the line.
    int low = 0;
    int high = Count() - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        HeaderName(FItems[middle], lineName);
        const int order = platform::CompareText(lineName, name);
        if (order == 0) return middle;
        if (order < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

void TExStringList::SetHeader(const std::string& name, const std::string& value) {
    const int index = IndexOfHeader(name);
    if (value.empty()) {
        if (index != -1) Delete(index);
        return;
    }
    const std::string line = name + ": " + value;
    if (index == -1)
        Add(line);
    else
        Put(index, line);
}
