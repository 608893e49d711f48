#include "core/target_path.h"

namespace core {

std::string FileNameFromURL(const std::string& url) {
    const auto slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

std::string TargetPath(const std::string& destinationFolder, const std::string& url) {
    return destinationFolder + "/" + FileNameFromURL(url);
}

} // namespace core
