#include "http/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "http/part_ranges.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace {

std::string::size_type NameStart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// The folder a path names its file in, as a path of its own.
std::string FolderOf(const std::string& path) {
    const auto start = NameStart(path);
    return start == 0 ? "." : path.substr(0, start);
}

// The longest name the folder's file system takes. A run asks it for every file, nearly always
// of one folder, so each thread keeps the last answer for a second: a file system mounted on
// the folder meanwhile is seen soon after, and a run of small files is not two calls a file
// slower.
std::string::size_type MaxNameLength(const std::string& path) {
    struct TKnown {
        std::string Folder;
        long Most = 0;
        std::chrono::steady_clock::time_point At;
    };
    thread_local TKnown known;
    const std::string folder = FolderOf(path);
    const auto now = std::chrono::steady_clock::now();
    if (known.Folder != folder || known.Most <= 0 || now - known.At > std::chrono::seconds(1))
        known = {folder, ::pathconf(folder.c_str(), _PC_NAME_MAX), now};
    return known.Most > 0 ? static_cast<std::string::size_type>(known.Most) : 255;
}

// FNV-1a: short, stable between runs, and enough to tell the long names of one folder apart.
std::string NameHash(const std::string& name) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<size_t>(i)] = digits[hash & 15];
    return text;
}

// Both paths name one file: the same name in the same folder, however each folder is written
// (the working folder as ".", as its full path, or through a link).
bool SameEntry(const std::string& a, const std::string& b) {
    if (a.substr(NameStart(a)) != b.substr(NameStart(b))) return false;
    struct stat folderA {};
    struct stat folderB {};
    return ::stat(FolderOf(a).c_str(), &folderA) == 0 &&
           ::stat(FolderOf(b).c_str(), &folderB) == 0 && folderA.st_dev == folderB.st_dev &&
           folderA.st_ino == folderB.st_ino;
}

bool HoldsControlCharacter(const std::string& name) {
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

bool EndsIn(const std::string& name, const std::string& ending) {
    return name.size() >= ending.size() &&
           name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

// The name of a file of ours beside `target`: target + `ending`, or, where that would be too
// long for the file system, the name cut and a hash of the whole name before the ending. The
// cut never splits a UTF-8 character.
std::string NameBeside(const std::string& target, const std::string& ending) {
    const auto start = NameStart(target);
    const std::string name = target.substr(start);
    const auto most = MaxNameLength(target);
    if (name.size() + ending.size() <= most) return target + ending;
    // A name that is legal but leaves no room for the ending: cut, and told apart from the other
    // names cut the same way by a hash of the whole, so that a resume finds it again.
    const auto room = ending.size() + 17;
    auto keep = most < room ? 0 : most - room;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return target.substr(0, start) + name.substr(0, keep) + "~" + NameHash(name) + ending;
}

std::string ReadAttribute(const std::string& path, const char* attribute) {
    char value[1024];
    const ssize_t size = ::lgetxattr(path.c_str(), attribute, value, sizeof value);
    return size > 0 ? std::string(value, static_cast<size_t>(size)) : std::string();
}

// A file system that refuses extended attributes only costs the validator: the next resume
// then asks without If-Range, and compares a little of the .part's end instead. An empty value
// removes the attribute.
void WriteAttribute(const platform::TFileStream& file, const char* attribute,
                    const std::string& value) {
    if (value.empty())
        ::fremovexattr(file.Handle(), attribute);
    else
        ::fsetxattr(file.Handle(), attribute, value.data(), value.size(), 0);
}

std::string LengthText(int64_t length) {
    return length >= 0 ? std::to_string(length) : std::string();
}

std::string RenameFailure(const std::string& part, int error) {
    return "Cannot rename " + part + ": " + std::strerror(error);
}

// How many numbered names beside a taken one are tried.
constexpr int MostNumberedNames = 999;

} // namespace

std::string RefusedName(const std::string& target, const std::vector<std::string>& programFiles) {
    if (!platform::IsPathName(target)) return "The file name holds a NUL byte";
    const std::string name = target.substr(NameStart(target));
    if (HoldsControlCharacter(name)) return "The file name holds a control character";
    const auto most = MaxNameLength(target);
    if (name.size() > most)
        return "File name too long: " + std::to_string(name.size()) + " bytes (at most " +
               std::to_string(most) + ")";
    if (EndsIn(name, ".part")) return "The file name ends in .part";
    if (EndsIn(name, ".part.ranges")) return "The file name ends in .part.ranges";
    for (const std::string& own : programFiles)
        if (SameEntry(target, own)) return "Reserved for the program's own use: " + target;
    return {};
}

std::string PartialPath(const std::string& target) {
    return NameBeside(target, ".part");
}

std::string RangesPath(const std::string& target) {
    return NameBeside(target, ".part.ranges");
}

TPathLook LookAt(const std::string& path) {
    TPathLook look;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return look;
    if (S_ISREG(info.st_mode)) {
        look.Kind = TPathLook::TKind::File;
        look.Size = static_cast<int64_t>(info.st_size);
        look.ModifiedSeconds = static_cast<int64_t>(info.st_mtime);
    } else {
        look.Kind = S_ISDIR(info.st_mode) ? TPathLook::TKind::Folder : TPathLook::TKind::Other;
    }
    return look;
}

std::string InTheWay(const std::string& path, const TPathLook& look) {
    switch (look.Kind) {
    case TPathLook::TKind::Missing:
    case TPathLook::TKind::File:
        return {};
    case TPathLook::TKind::Folder:
        return platform::EFCreateError(path).message();
    case TPathLook::TKind::Other:
        break;
    }
    return "Not a regular file: " + path;
}

std::string ReadValidator(const std::string& path) {
    return ReadAttribute(path, ValidatorAttribute);
}

std::string NumberedName(const std::string& path, int number) {
    const auto dot = path.rfind('.');
    const auto at = dot != std::string::npos && dot > NameStart(path) ? dot : path.size();
    return path.substr(0, at) + " (" + std::to_string(number) + ")" + path.substr(at);
}

TPartOrigin TPartFile::ReadOrigin() const {
    TPartOrigin origin;
    origin.Validator = ReadAttribute(FPath, ValidatorAttribute);
    origin.Length = KeptLength(ReadAttribute(FPath, LengthAttribute));
    return origin;
}

void TPartFile::Create(const TPartOrigin& origin) {
    FFile = std::make_unique<platform::TFileStream>(FPath, platform::TFileMode::fmCreate,
                                                    platform::TLinks::NoFollow);
    WriteAttribute(*FFile, ValidatorAttribute, origin.Validator);
    WriteAttribute(*FFile, LengthAttribute, LengthText(origin.Length));
    // Whatever the old .part held is gone, and so is what its record told of it.
    WriteAttribute(*FFile, WholeStartAttribute, "");
    RemoveRanges(FRanges);
}

void TPartFile::OpenForAppend(const std::string& validator, int64_t total, int64_t at) {
    // A .part that went meanwhile is made anew; the range then does not fill it, and the file
    // starts over.
    const bool there = platform::FileExists(FPath);
    FFile = std::make_unique<platform::TFileStream>(
        FPath, there ? platform::TFileMode::fmOpenWrite : platform::TFileMode::fmCreate,
        platform::TLinks::NoFollow);
    if (there)
        FFile->Seek(at >= 0 ? at : 0,
                    at >= 0 ? platform::TSeekOrigin::soBeginning : platform::TSeekOrigin::soEnd);
    WriteAttribute(*FFile, ValidatorAttribute, validator);
    if (total >= 0) WriteAttribute(*FFile, LengthAttribute, LengthText(total));
}

int64_t TPartFile::ReadWholeStart() const {
    return KeptLength(ReadAttribute(FPath, WholeStartAttribute));
}

bool TPartFile::MarkWholeStart(int64_t bytes) {
    const std::string text = LengthText(bytes);
    return FFile &&
           ::fsetxattr(FFile->Handle(), WholeStartAttribute, text.data(), text.size(), 0) == 0;
}

void TPartFile::CutTo(int64_t size) {
    Close();
    try {
        platform::TFileStream file(FPath, platform::TFileMode::fmOpenWrite,
                                   platform::TLinks::NoFollow);
        if (LookAt(FPath).Size > size) file.SetSize(size);
        WriteAttribute(file, WholeStartAttribute, "");
    } catch (const platform::Exception&) {
        // Gone meanwhile: there is nothing left to trust, and nothing to cut.
    }
    ForgetRanges();
}

void TPartFile::ForgetRanges() {
    RemoveRanges(FRanges);
}

std::string TPartFile::Placed(const std::string& name) {
    ::lremovexattr(name.c_str(), WholeStartAttribute);
    ForgetRanges();
    return name;
}

void TPartFile::Read(int64_t first, int64_t most,
                     const std::function<void(const char*, size_t)>& take) const {
    platform::TFileStream file(FPath, platform::TFileMode::fmOpenRead, platform::TLinks::NoFollow);
    if (first > 0) file.Seek(first, platform::TSeekOrigin::soBeginning);
    std::vector<char> buffer(1 << 16);
    int64_t left = most;
    int32_t count = 0;
    while (left > 0 && (count = file.Read(buffer.data(), static_cast<int32_t>(std::min<int64_t>(
                                                             left, buffer.size())))) > 0) {
        take(buffer.data(), static_cast<size_t>(count));
        left -= count;
    }
}

void TPartFile::SetModifiedSeconds(int64_t seconds) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    if (FFile)
        ::futimens(FFile->Handle(), times);
    else
        ::utimensat(AT_FDCWD, FPath.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

int64_t TPartFile::Remove() {
    Close();
    ForgetRanges();
    if (std::remove(FPath.c_str()) == 0) return -1;
    return LookAt(FPath).Size;
}

std::string TPartFile::Place(const std::string& target, bool mayReplace,
                             const std::vector<std::string>& programFiles, std::string& why) {
    Close();
    if (mayReplace) {
        // What came into the folder meanwhile is not replaced unless it is a file.
        why = InTheWay(target, LookAt(target));
        if (!why.empty()) return {};
        if (::rename(FPath.c_str(), target.c_str()) == 0) return Placed(target);
        why = RenameFailure(FPath, errno);
        return {};
    }
    for (int number = 0; number <= MostNumberedNames; ++number) {
        const std::string name = number == 0 ? target : NumberedName(target, number);
        if (number > 0 && !RefusedName(name, programFiles).empty()) break;
        if (::renameat2(AT_FDCWD, FPath.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
            return Placed(name);
        const int error = errno;
        // EINVAL: a file system that cannot rename without replacing. It is asked whether the
        // name is free first; only another program in that very moment could then be replaced.
        if (error != EEXIST && error != EINVAL) {
            why = RenameFailure(FPath, error);
            return {};
        }
        // The name is looked at only now that the rename did not take it: only a file that came
        // under it makes way for a numbered name, a link or a folder fails the download.
        const TPathLook there = LookAt(name);
        if (number == 0) {
            why = InTheWay(name, there);
            if (!why.empty()) return {};
        }
        if (error == EEXIST || there.Kind != TPathLook::TKind::Missing) continue;
        if (::rename(FPath.c_str(), name.c_str()) == 0) return Placed(name);
        why = RenameFailure(FPath, errno);
        return {};
    }
    why = "Another file took the name meanwhile: " + target;
    return {};
}
