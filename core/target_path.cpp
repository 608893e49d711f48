#include "core/target_path.h"

namespace core {

std::string FileNameFromURL(const std::string& url) {
    const auto slash = url.rfind('/');
    if (slash == std::string::npos) return url;
    std::string name = url.substr(slash + 1);
    // An address without a path is named after its host, never after the credentials before
    // it: a password has no business in a file name.
    if (slash > 0 && url[slash - 1] == '/') {
        const auto at = name.rfind('@');
        if (at != std::string::npos) name.erase(0, at + 1);
    }
    return name;
}

std::string TargetPath(const std::string& destinationFolder, const std::string& url) {
    return destinationFolder + "/" + FileNameFromURL(url);
}

} // namespace core
