#include "core/copied_addresses.h"

#include "core/address_list.h"

namespace core {

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool EndsWithNoCase(const std::string& text, const std::string& ending) {
    if (ending.size() > text.size()) return false;
    const size_t start = text.size() - ending.size();
    for (size_t i = 0; i < ending.size(); ++i) {
        if (Lower(text[start + i]) != Lower(ending[i])) return false;
    }
    return true;
}

// The last part of the address's path; empty when it names no file ("http://host" or a path
// that ends in "/"). A name ending in ".zip" belongs to the path, never to the host.
std::string NameOf(const std::string& address) {
    const size_t hostStart = address.find("://") + 3;
    const size_t pathStart = address.find('/', hostStart);
    if (pathStart == std::string::npos) return "";
    const size_t pathEnd = address.find_first_of("?#", pathStart);
    const std::string path = address.substr(pathStart, pathEnd - pathStart);
    return path.substr(path.rfind('/') + 1);
}

} // namespace

std::vector<std::string> CopiedEndings(const std::string& list) {
    std::vector<std::string> endings;
    size_t at = 0;
    while (at < list.size()) {
        const size_t start = list.find_first_not_of(" \t,", at);
        if (start == std::string::npos) break;
        const size_t end = list.find_first_of(" \t,", start);
        std::string ending = list.substr(start, end - start);
        // A lone dot would match every name that ends in one, which nobody means.
        if (ending != ".") endings.push_back(ending[0] == '.' ? ending : "." + ending);
        at = end;
    }
    return endings;
}

std::vector<std::string> CopiedAddresses(const std::string& text,
                                         const std::vector<std::string>& endings) {
    std::vector<std::string> matching;
    for (const std::string& address : AddressesIn(text).Addresses) {
        const std::string name = NameOf(address);
        for (const std::string& ending : endings) {
            if (name.size() > ending.size() && EndsWithNoCase(name, ending)) {
                matching.push_back(address);
                break;
            }
        }
    }
    return matching;
}

} // namespace core
