#include "http/file_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "http/content_disposition.h"
#include "http/url_request.h"
#include "platform/classes.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace {

// -1 when the file is missing, or no regular file (a symbolic link is not followed).
int64_t FileSize(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<int64_t>(info.st_size);
}

// Why something under the name keeps the download from it ("" when nothing does): a folder can
// never become the file, and a link or a device is no file of ours to write, replace or delete.
// `size`, when given, gets the size of the regular file there, or -1.
std::string InTheWay(const std::string& path, int64_t* size = nullptr) {
    if (size) *size = -1;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {};
    if (S_ISREG(info.st_mode)) {
        if (size) *size = static_cast<int64_t>(info.st_size);
        return {};
    }
    if (S_ISDIR(info.st_mode)) return platform::EFCreateError(path).message();
    return "Not a regular file: " + path;
}

std::string::size_type NameStart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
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
    const std::string folder = NameStart(path) == 0 ? "." : path.substr(0, NameStart(path));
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

// The folder a path names its file in, as a path of its own.
std::string FolderOf(const std::string& path) {
    const auto start = NameStart(path);
    return start == 0 ? "." : path.substr(0, start);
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

bool EndsInPart(const std::string& name) {
    static const std::string ending = ".part";
    return name.size() >= ending.size() &&
           name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

// Why a file cannot arrive under this name ("" when it can): a name no download may take, or
// anything but a regular file where it goes.
std::string NameProblem(const std::string& target, const std::vector<std::string>& programFiles) {
    const std::string why = RefusedName(target, programFiles);
    return why.empty() ? InTheWay(target) : why;
}

// Everything that would keep the file from arriving under its name, checked before the request
// and before any other file call: an address that cannot be fetched, a name no download may
// take, and anything but a regular file where the file or its .part goes. Returns the size of
// the .part that is there, or -1.
int64_t CheckTarget(const std::string& url, const std::string& target, const std::string& part,
                    const std::vector<std::string>& programFiles) {
    TUrlParts address;
    address.URL = url;
    TakeUrlApart(address);
    int64_t partSize = -1;
    for (const std::string& why : {NameProblem(target, programFiles), InTheWay(part, &partSize)})
        if (!why.empty()) throw platform::Exception(why);
    return partSize;
}

// A weak entity tag may not guard a range; the date is the next best thing.
std::string ValidatorOf(const TResponseHeaderParser& answer) {
    if (!answer.ETag.empty() && answer.ETag.rfind("W/", 0) != 0) return answer.ETag;
    return answer.LastModified;
}

// The validator is an entity tag (kept only when strong), not a date.
bool IsEntityTag(const std::string& validator) {
    return !validator.empty() && validator[0] == '"';
}

int64_t ModifiedSeconds(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return -1;
    return static_cast<int64_t>(info.st_mtime);
}

// A file system that refuses the time only costs the next run's question its date. The file is
// reached through its open descriptor when there is one.
void SetModifiedSeconds(const std::string& path, const platform::TFileStream* file,
                        int64_t seconds) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    if (file)
        ::futimens(file->Handle(), times);
    else
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::string ReadAttribute(const std::string& path, const char* attribute) {
    char value[1024];
    const ssize_t size = ::lgetxattr(path.c_str(), attribute, value, sizeof value);
    return size > 0 ? std::string(value, static_cast<size_t>(size)) : std::string();
}

std::string ReadValidator(const std::string& path) {
    return ReadAttribute(path, ValidatorAttribute);
}

// A file system that refuses extended attributes only costs the validator: the next resume
// then asks without If-Range, and compares a little of the .part's end instead. Like the file
// itself, the attribute is never reached through a link. An empty value removes it.
void WriteAttribute(const std::string& path, const char* attribute, const std::string& value) {
    if (value.empty())
        ::lremovexattr(path.c_str(), attribute);
    else
        ::lsetxattr(path.c_str(), attribute, value.data(), value.size(), 0);
}

void WriteAttribute(const platform::TFileStream& file, const char* attribute,
                    const std::string& value) {
    if (value.empty())
        ::fremovexattr(file.Handle(), attribute);
    else
        ::fsetxattr(file.Handle(), attribute, value.data(), value.size(), 0);
}

// What a .part was started from, kept beside it.
struct TPartOrigin {
    std::string Validator; // of the answer it began with; "" for none
    int64_t Length = -1;   // of the whole file; -1 where the answer did not tell it
};

// A .part of an earlier version has no length beside it, and one that is not digits alone is
// none either.
TPartOrigin ReadOrigin(const std::string& part) {
    TPartOrigin origin;
    origin.Validator = ReadValidator(part);
    const std::string length = ReadAttribute(part, LengthAttribute);
    if (!length.empty() && length.size() <= 18 &&
        length.find_first_not_of("0123456789") == std::string::npos)
        origin.Length = std::stoll(length);
    return origin;
}

std::string LengthText(int64_t length) {
    return length >= 0 ? std::to_string(length) : std::string();
}

// How much of its end a .part without a validator asks for again: those bytes must come back
// as they are, or the server's file is no longer the one the .part was started from.
constexpr int64_t OverlapBytes = 64 * 1024;

// Where the range that resumes a .part of `partSize` bytes begins: at its end when a validator
// guards the resume, otherwise a little before it.
int64_t RangeStart(int64_t partSize, const TPartOrigin& origin) {
    return origin.Validator.empty() ? partSize - std::min(partSize, OverlapBytes) : partSize;
}

// The answer's validator of the kind the .part keeps; "" when it gives none of that kind.
std::string ComparableValidator(const TResponseHeaderParser& answer, const std::string& kept) {
    return IsEntityTag(kept) ? answer.ETag : answer.LastModified;
}

// Whether a 206 to the request for the bytes from `first` on continues the .part of `partSize`
// bytes. Only the rest of this very file fits: the range starts where it was asked for, reaches
// at least the .part's end and then the end of the file, is as long as the body says, and
// comes from the file the .part was started from. A server that does not honour If-Range sends
// a range of whatever file it has now, so its validator and its length are compared with those
// kept; where one of them is not told, the other still counts.
bool ContinuesPart(const TResponseHeaderParser& answer, int64_t first, int64_t partSize,
                   const TPartOrigin& origin, TContentRange& range) {
    if (!ParseContentRange(answer.ContentRange, range) || range.First != first ||
        range.Last + 1 < partSize)
        return false;
    if (range.Total >= 0 && range.Last + 1 != range.Total) return false;
    if (answer.HasContentLength && answer.BytesExpected != range.Last - range.First + 1)
        return false;
    if (origin.Length >= 0 && range.Total >= 0 && range.Total != origin.Length) return false;
    const std::string validator = ComparableValidator(answer, origin.Validator);
    return origin.Validator.empty() || validator.empty() || validator == origin.Validator;
}

// The answer to a range from the .part's end says that the .part already holds all of the
// file (and, where its length was kept, that this is still the file's length).
bool AlreadyWhole(const TResponseHeaderParser& answer, int64_t first, int64_t partSize,
                  const TPartOrigin& origin) {
    TContentRange range;
    return answer.ReplyNumber == 416 && partSize > 0 && first == partSize &&
           ParseContentRange(answer.ContentRange, range) && range.Total == partSize &&
           (origin.Length < 0 || origin.Length == partSize);
}

// Every validator of the answer that can be compared with the file says that the server's copy
// is the file: the entity tag kept on it, and a Last-Modified no later than its time.
bool SameAsFile(const std::string& path, const TResponseHeaderParser& answer) {
    bool compared = false;
    const std::string kept = ReadValidator(path);
    if (IsEntityTag(kept) && !answer.ETag.empty()) {
        if (answer.ETag != kept) return false;
        compared = true;
    }
    const int64_t modified = HttpDateSeconds(answer.LastModified);
    const int64_t fileTime = ModifiedSeconds(path);
    if (modified >= 0 && fileTime >= 0) {
        if (modified > fileTime) return false;
        compared = true;
    }
    return compared;
}

// The questions that let the server answer "not modified" for the file that is there.
void AskIfNewer(THeaderInfo& info, const std::string& target) {
    const std::string kept = ReadValidator(target);
    if (IsEntityTag(kept)) info.IfNoneMatch = kept;
    const int64_t modified = ModifiedSeconds(target);
    if (modified >= 0) info.IfModifiedSince = HttpDateText(modified);
}

// Puts the client's settings back however the call ends.
class TClientSettings {
public:
    explicit TClientSettings(THttpClient& client)
        : Client(client), Body(client.Body), InputFileMode(client.InputFileMode),
          OnBodyStart(client.OnBodyStart), OnBodyData(client.OnBodyData), Info(client.HeaderInfo) {}
    ~TClientSettings() {
        Client.GivenBody = nullptr;
        Client.Body = Body;
        Client.InputFileMode = InputFileMode;
        Client.OnBodyStart = OnBodyStart;
        Client.OnBodyData = OnBodyData;
        Client.HeaderInfo.Range = Info.Range;
        Client.HeaderInfo.IfRange = Info.IfRange;
        Client.HeaderInfo.IfNoneMatch = Info.IfNoneMatch;
        Client.HeaderInfo.IfModifiedSince = Info.IfModifiedSince;
    }
    TClientSettings(const TClientSettings&) = delete;
    TClientSettings& operator=(const TClientSettings&) = delete;

private:
    THttpClient& Client;
    std::string Body;
    bool InputFileMode;
    TBodyStartEvent OnBodyStart;
    std::function<void(const char*, size_t)> OnBodyData;
    THeaderInfo Info;
};

// The check of a file against the digest its checksum list gives it, fed as the bytes arrive.
class TFileCheck {
public:
    // `listed` null: the file is not checked.
    void Start(const TListedDigest* listed) {
        Listed = listed;
        Digest = listed ? std::make_unique<TDigest>(listed->Kind) : nullptr;
    }
    bool Active() const { return Listed != nullptr; }
    TDigestKind Kind() const { return Listed->Kind; }
    void Add(const char* data, size_t size) { Digest->Add(data, size); }
    // What an earlier attempt left in the .part, read once from the disk.
    void AddFile(const std::string& path) {
        platform::TFileStream file(path, platform::TFileMode::fmOpenRead,
                                   platform::TLinks::NoFollow);
        std::vector<char> buffer(1 << 16);
        int32_t count = 0;
        while ((count = file.Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0)
            Add(buffer.data(), static_cast<size_t>(count));
    }
    // Ends the check.
    bool Matches() { return Digest->Hex() == Listed->Hex; }

private:
    const TListedDigest* Listed = nullptr;
    std::unique_ptr<TDigest> Digest;
};

// Raised by the body of a resume whose first bytes are not those the .part ends with.
struct TOverlapMismatch : std::runtime_error {
    TOverlapMismatch() : std::runtime_error("The file changed since its .part was started") {}
};

// Where the body of a resume that asked again for the .part's last bytes goes: those bytes are
// compared with the .part's, and only what follows them is appended (and checked). The first
// byte that differs ends the transfer: what follows is another file's.
class TOverlapSink : public platform::TStream {
public:
    TOverlapSink(platform::TFileStream& part, std::string tail, TFileCheck& check)
        : Part(part), Tail(std::move(tail)), Check(check) {}
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        const char* data = static_cast<const char*>(buffer);
        const size_t size = static_cast<size_t>(std::max(count, 0));
        const size_t same = std::min(Tail.size() - Compared, size);
        if (std::memcmp(data, Tail.data() + Compared, same) != 0) throw TOverlapMismatch();
        Compared += same;
        if (same < size) {
            Part.WriteBuffer(data + same, static_cast<int32_t>(size - same));
            if (Check.Active()) Check.Add(data + same, size - same);
        }
        return count;
    }
    int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override {
        return Part.Seek(offset, origin);
    }
    void SetSize(int64_t value) override { Part.SetSize(value); }

private:
    platform::TFileStream& Part;
    const std::string Tail;
    size_t Compared = 0;
    TFileCheck& Check;
};

// The bytes of the file from `first` to its end (at most OverlapBytes).
std::string ReadTail(const std::string& path, int64_t first) {
    platform::TFileStream file(path, platform::TFileMode::fmOpenRead, platform::TLinks::NoFollow);
    file.Seek(first, platform::TSeekOrigin::soBeginning);
    std::string tail(static_cast<size_t>(OverlapBytes), '\0');
    int32_t size = 0;
    int32_t count = 0;
    while (size < OverlapBytes &&
           (count = file.Read(tail.data() + size, static_cast<int32_t>(OverlapBytes) - size)) > 0)
        size += count;
    tail.resize(static_cast<size_t>(size));
    return tail;
}

// What one Get made of the .part.
enum class TPartFate { Untouched, Appended, Replaced, StartOver, Declined };

// Why an answer's body was not wanted: the server named a file that is there already and is
// the same (Unchanged) or to be skipped, or a name that cannot be a file here.
enum class TDeclined { Unchanged, Skipped, Refused };

class TAttempt {
public:
    TAttempt(THttpClient& client, std::string target, std::string part,
             const TDownloadOptions& options)
        : Client(client), Target(std::move(target)), Part(std::move(part)), Options(options),
          TargetWasThere(FileSize(Target) >= 0) {}

    // One Get that resumes the .part when there is one (`partSize` bytes; -1: none).
    void Run(const std::string& url, int64_t partSize) {
        Sink.reset();
        PartFile.reset();
        Offset = std::max<int64_t>(partSize, 0);
        Origin = Offset > 0 ? ReadOrigin(Part) : TPartOrigin();
        First = Offset > 0 ? RangeStart(Offset, Origin) : 0;
        Client.HeaderInfo.Range = Offset > 0 ? "bytes=" + std::to_string(First) + "-" : "";
        Client.HeaderInfo.IfRange = Origin.Validator;
        Fate = TPartFate::Untouched;
        RangeEnd = -1;
        FinalTarget = Target;
        FinalWasThere = TargetWasThere;
        LastModified = -1;
        Check.Start(nullptr);
        Client.OnBodyData = nullptr;
        Client.OnBodyStart = [this](const TResponseHeaderParser& answer) {
            return BodyDisposal(answer);
        };
        try {
            Client.Get(url);
        } catch (const TOverlapMismatch&) {
            Fate = TPartFate::StartOver;
        }
        Sink.reset();
    }

    // Removes the .part, closed first; returns the size of what is still under its name (-1:
    // nothing).
    int64_t RemovePart() {
        Sink.reset();
        PartFile.reset();
        std::remove(Part.c_str());
        return FileSize(Part);
    }

    // The .part holds the whole file: it is checked from the disk, as nothing arrived.
    void CheckWholePart() {
        const TListedDigest* listed = Listed(Target);
        Check.Start(listed);
        if (listed) Check.AddFile(Part);
    }

    bool AlreadyWhole() const { return ::AlreadyWhole(Client.LastAnswer(), First, Offset, Origin); }

    int64_t Offset = 0;
    TPartFate Fate = TPartFate::Untouched;
    // The size the .part has once an appended range has arrived whole.
    int64_t RangeEnd = -1;
    // The name the file takes: the target, or the server's name for it; and whether a file was
    // under that name when the download began, which it then replaces.
    std::string FinalTarget;
    bool FinalWasThere = false;
    TDeclined Declined = TDeclined::Refused;
    std::string Refusal;
    int64_t LastModified = -1; // of the answer whose body the .part holds; -1 without one
    TFileCheck Check;
    // The .part as this Get opened it, still open; null when the Get did not.
    std::unique_ptr<platform::TFileStream> PartFile;

private:
    TBodyDisposal BodyDisposal(const TResponseHeaderParser& answer) {
        const int code = answer.ReplyNumber;
        TContentRange range;
        if (code == 206) {
            if (Offset <= 0 || !ContinuesPart(answer, First, Offset, Origin, range)) {
                Fate = TPartFate::StartOver;
                return TBodyDisposal::Discard;
            }
        } else if (code < 200 || code > 299) {
            return TBodyDisposal::Discard;
        }
        if (Options.ServerNames && !TakeServerName(answer)) {
            Fate = TPartFate::Declined;
            return TBodyDisposal::Leave;
        }
        LastModified = HttpDateSeconds(answer.LastModified);
        const TListedDigest* listed = Listed(FinalTarget);
        Check.Start(listed);
        if (code == 206) return Resumed(answer, range);
        if (listed)
            Client.OnBodyData = [this](const char* data, size_t size) { Check.Add(data, size); };
        // A whole body: the file starts over. The .part is made here so that its validator
        // and length are in place before the first byte, should the transfer be cut; it stays
        // open for the body and for the file's time.
        Fate = TPartFate::Replaced;
        PartFile = std::make_unique<platform::TFileStream>(Part, platform::TFileMode::fmCreate,
                                                           platform::TLinks::NoFollow);
        WriteAttribute(*PartFile, ValidatorAttribute, ValidatorOf(answer));
        const bool told = answer.HasContentLength && !answer.Chunked;
        WriteAttribute(*PartFile, LengthAttribute, LengthText(told ? answer.BytesExpected : -1));
        Client.GivenBody = PartFile.get();
        return TBodyDisposal::Given;
    }

    // The rest of the file, after the bytes of the .part's end that were asked for again.
    TBodyDisposal Resumed(const TResponseHeaderParser& answer, const TContentRange& range) {
        Fate = TPartFate::Appended;
        RangeEnd = range.Last + 1;
        WriteAttribute(Part, ValidatorAttribute, ValidatorOf(answer));
        if (range.Total >= 0) WriteAttribute(Part, LengthAttribute, LengthText(range.Total));
        // The digest covers the whole file, whose start is in the .part.
        if (Check.Active()) Check.AddFile(Part);
        if (First == Offset) {
            if (Check.Active())
                Client.OnBodyData = [this](const char* data, size_t size) {
                    Check.Add(data, size);
                };
            return TBodyDisposal::Append;
        }
        PartFile = std::make_unique<platform::TFileStream>(Part, platform::TFileMode::fmOpenWrite,
                                                           platform::TLinks::NoFollow);
        PartFile->Seek(0, platform::TSeekOrigin::soEnd);
        Sink = std::make_unique<TOverlapSink>(*PartFile, ReadTail(Part, First), Check);
        Client.GivenBody = Sink.get();
        return TBodyDisposal::Given;
    }

    // Takes the name the server gives the file, if it gives one; false when its body is not
    // wanted: a file of that name is there and stays, or the name cannot be a file here.
    bool TakeServerName(const TResponseHeaderParser& answer) {
        const std::string name = ContentDispositionName(answer.ContentDisposition);
        if (name.empty()) return true;
        FinalTarget = Target.substr(0, NameStart(Target)) + name;
        if (FinalTarget == Target) return true;
        Refusal = NameProblem(FinalTarget, Options.ProgramFiles);
        if (!Refusal.empty()) {
            Declined = TDeclined::Refused;
            return false;
        }
        FinalWasThere = FileSize(FinalTarget) >= 0;
        if (!FinalWasThere) return true;
        if (Options.OnlyIfNewer) {
            Declined = TDeclined::Unchanged;
            return !SameAsFile(FinalTarget, answer);
        }
        Declined = TDeclined::Skipped;
        return !Options.SkipExisting;
    }

    const TListedDigest* Listed(const std::string& path) const {
        return Options.Checksums ? Options.Checksums->Find(path.substr(NameStart(path))) : nullptr;
    }

    THttpClient& Client;
    const std::string Target;
    const std::string Part;
    const TDownloadOptions& Options;
    const bool TargetWasThere;
    TPartOrigin Origin;
    int64_t First = 0; // where the range asked for begins
    std::unique_ptr<TOverlapSink> Sink;
};

// "b.bin" as "b (1).bin": the number goes before the extension, as browsers put it.
std::string NumberedName(const std::string& path, int number) {
    const auto dot = path.rfind('.');
    const auto at = dot != std::string::npos && dot > NameStart(path) ? dot : path.size();
    return path.substr(0, at) + " (" + std::to_string(number) + ")" + path.substr(at);
}

// How many numbered names beside a taken one are tried.
constexpr int MostNumberedNames = 999;

// Gives the whole file in `part` the name `target`, or, when a file has come under that name
// meanwhile, the first free numbered name beside it: nothing that is there is ever replaced,
// also when it comes a moment before the rename. Returns the name taken, or "" with `why`.
std::string PlaceWithoutReplacing(const std::string& part, const std::string& target,
                                  const std::vector<std::string>& programFiles, std::string& why) {
    for (int number = 0; number <= MostNumberedNames; ++number) {
        const std::string name = number == 0 ? target : NumberedName(target, number);
        if (number > 0 && !RefusedName(name, programFiles).empty()) break;
        if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
            return name;
        if (errno == EEXIST) continue;
        if (errno == EINVAL) {
            // A file system that cannot rename without replacing is asked whether the name is
            // free first; only another program in that very moment could then be replaced.
            struct stat info {};
            if (::lstat(name.c_str(), &info) == 0) continue;
            if (::rename(part.c_str(), name.c_str()) == 0) return name;
        }
        why = "Cannot rename " + part + ": " + std::strerror(errno);
        return {};
    }
    why = "Another file took the name meanwhile: " + target;
    return {};
}

// `partFile`: the .part, when it is still open; it is closed before the file takes its name.
// `mayReplace`: a file that is under the name is the one this download means to replace.
platform::TEntryOutcome Finished(const std::string& part, const std::string& target,
                                 bool mayReplace, const TDownloadOptions& options,
                                 int64_t lastModified,
                                 std::unique_ptr<platform::TFileStream> partFile,
                                 platform::TEntryOutcome result) {
    // The validator stays with the file, and the file takes the server's time: a later run
    // asks with both whether the server's copy has changed since.
    if (lastModified >= 0) SetModifiedSeconds(part, partFile.get(), lastModified);
    int64_t size = -1;
    if (partFile) {
        struct stat info {};
        if (::fstat(partFile->Handle(), &info) == 0) size = static_cast<int64_t>(info.st_size);
        partFile.reset();
    }
    // What came into the folder meanwhile is not replaced unless it is a file.
    std::string why = InTheWay(target);
    if (!why.empty()) {
        result.Reason = why;
        return result;
    }
    std::string placed = target;
    if (!mayReplace) {
        placed = PlaceWithoutReplacing(part, target, options.ProgramFiles, why);
        if (placed.empty()) {
            result.Reason = why;
            return result;
        }
    } else if (::rename(part.c_str(), target.c_str()) != 0) {
        result.Reason = "Cannot rename " + part + ": " + std::strerror(errno);
        return result;
    }
    result.State = platform::TEntryState::Done;
    result.Reason.clear();
    // The figures of the whole file, also where only its rest came this time.
    result.Bytes = size >= 0 ? size : FileSize(placed);
    if (result.BytesExpected > 0 || result.ResumedAt > 0) result.BytesExpected = result.Bytes;
    result.TargetPath = placed;
    return result;
}

// The file that is there stays as it is, and counts as arrived.
platform::TEntryOutcome Kept(platform::TEntryOutcome result, TDeclined why,
                             const std::string& target) {
    result.State = why == TDeclined::Unchanged ? platform::TEntryState::Unchanged
                                               : platform::TEntryState::Skipped;
    result.Reason.clear();
    result.TargetPath = target;
    return result;
}

} // namespace

std::string RefusedName(const std::string& target, const std::vector<std::string>& programFiles) {
    if (!platform::IsPathName(target)) return "The file name holds a NUL byte";
    const std::string name = target.substr(NameStart(target));
    if (HoldsControlCharacter(name)) return "The file name holds a control character";
    const auto most = MaxNameLength(target);
    if (name.size() > most)
        return "File name too long: " + std::to_string(name.size()) + " bytes (at most " +
               std::to_string(most) + ")";
    if (EndsInPart(name)) return "The file name ends in .part";
    for (const std::string& own : programFiles)
        if (SameEntry(target, own)) return "Reserved for the program's own use: " + target;
    return {};
}

std::string PartialPath(const std::string& target) {
    const auto start = NameStart(target);
    const std::string name = target.substr(start);
    const auto most = MaxNameLength(target);
    if (name.size() + 5 <= most) return target + ".part";
    // A name that is legal but leaves no room for ".part": cut, and told apart from the other
    // names cut the same way by a hash of the whole, so that a resume finds it again. The cut
    // never splits a UTF-8 character.
    auto keep = most < 22 ? 0 : most - 22;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return target.substr(0, start) + name.substr(0, keep) + "~" + NameHash(name) + ".part";
}

std::string ChecksumMismatchText(TDigestKind kind) {
    return std::string("Checksum mismatch (") + DigestName(kind) + ")";
}

platform::TEntryOutcome DownloadFile(THttpClient& client, const std::string& url,
                                     const std::string& target, const TDownloadOptions& options) {
    const std::string part = PartialPath(target);
    int64_t partSize = CheckTarget(url, target, part, options.ProgramFiles);
    TClientSettings settings(client);
    client.InputFileMode = true;
    client.Body = part;
    const bool askIfNewer = options.OnlyIfNewer && FileSize(target) >= 0;
    if (askIfNewer) AskIfNewer(client.HeaderInfo, target);
    TAttempt attempt(client, target, part, options);
    // Another round only when the server's answer showed that the .part is not a start of the
    // file it has now, and once more when the file did not match its listed digest.
    bool startedOver = false;
    bool fetchedAgain = false;
    for (;;) {
        attempt.Run(url, partSize);
        const platform::TEntryOutcome& outcome = client.LastOutcome;
        // The client's account of the call, to which the file's own facts are added: only a
        // file under its name, whole or kept as it was, ends the download well.
        platform::TEntryOutcome result = outcome;
        result.State = platform::TEntryState::Failed;
        result.TargetPath = target;
        if (askIfNewer && outcome.StatusCode == 304)
            return Kept(result, TDeclined::Unchanged, target);
        if (attempt.Fate == TPartFate::Declined) {
            if (attempt.Declined != TDeclined::Refused)
                return Kept(result, attempt.Declined, attempt.FinalTarget);
            result.Reason = attempt.Refusal;
            return result;
        }
        const bool whole = attempt.AlreadyWhole();
        // Both need a .part to go on from, so a resumed file always has ResumedAt > 0.
        result.ResumedAt = attempt.Fate == TPartFate::Appended || whole ? attempt.Offset : 0;
        if (whole) {
            attempt.CheckWholePart();
        } else {
            // A range that does not continue the .part to the end of the file, or a body that
            // did not fill it, would leave a file that looks whole and is not.
            const bool rangeWrong = attempt.Fate == TPartFate::StartOver ||
                                    (attempt.Fate == TPartFate::Appended && outcome.Ok() &&
                                     FileSize(part) != attempt.RangeEnd);
            const bool startOver = rangeWrong || (outcome.StatusCode == 416 && attempt.Offset > 0);
            if (startOver && !startedOver) {
                startedOver = true;
                partSize = attempt.RemovePart();
                continue;
            }
            if (rangeWrong) {
                result.ResumedAt = 0;
                result.Reason = "Content-Range does not match the request";
                return result;
            }
            if (!outcome.Ok() || attempt.Fate == TPartFate::Untouched) return result;
        }
        if (attempt.Check.Active()) {
            // Bytes that are not the listed file are no start for anything: from zero, once.
            if (!attempt.Check.Matches()) {
                partSize = attempt.RemovePart();
                if (!fetchedAgain) {
                    fetchedAgain = true;
                    continue;
                }
                result.ResumedAt = 0;
                result.Reason = ChecksumMismatchText(attempt.Check.Kind());
                return result;
            }
            result.Checked = true;
        }
        return Finished(part, attempt.FinalTarget, attempt.FinalWasThere, options,
                        attempt.LastModified, std::move(attempt.PartFile), result);
    }
}
