#include "core/target_path.h"

#include "core/download_scheduler.h"
#include "core/page_scan.h"
#include "platform/sysutils.h"

namespace core {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A name is saved as a reader of the address sees it ("caf%C3%A9.bin" is "café.bin"), and a
// long name in another script then fits the file system, which counts bytes. An escape that
// would put a separator, a control byte or a broken character into the name, or make it a
// folder's name, is left as it is, and so is every other escape of that name: half decoded,
// a name would be neither the server's nor the reader's. A "%" that starts no escape stays.
std::string DecodedName(const std::string& name) {
    std::string decoded;
    decoded.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const int high = i + 2 < name.size() && name[i] == '%' ? HexDigit(name[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(name[i + 2]) : -1;
        if (low < 0) {
            decoded += name[i];
            continue;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (decoded == "." || decoded == ".." || !platform::IsUtf8(decoded)) return name;
    for (const char c : decoded) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7F) return name;
    }
    return decoded;
}

} // namespace

std::string FileNameFromURL(const std::string& url) {
    const auto slash = url.rfind('/');
    if (slash == std::string::npos) return DecodedName(url);
    std::string name = url.substr(slash + 1);
    // An address without a path is named after its host, never after the credentials before
    // it: a password has no business in a file name.
    if (slash > 0 && url[slash - 1] == '/') {
        const auto at = name.rfind('@');
        if (at != std::string::npos) name.erase(0, at + 1);
    }
    return DecodedName(name);
}

std::string TargetPath(const std::string& destinationFolder, const std::string& url) {
    return destinationFolder + "/" + FileNameFromURL(url);
}

std::string HeaderFileName(int slot) {
    return "Temp" + std::to_string(slot + 1) + ".txt";
}

std::vector<std::string> ProgramFiles() {
    std::vector<std::string> files;
    for (int slot = 0; slot < MaxSlotCount; ++slot) files.push_back(HeaderFileName(slot));
    files.push_back(PageFileName);
    files.push_back(PageDownloadFileName);
    return files;
}

} // namespace core
