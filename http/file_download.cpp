#include "http/file_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// Why a file cannot arrive under this name ("" when it can): a name the system would cut or
// refuse, or anything but a regular file where it goes.
std::string NameProblem(const std::string& target) {
    if (!platform::IsPathName(target)) return "The file name holds a NUL byte";
    const auto length = target.size() - NameStart(target);
    const auto most = MaxNameLength(target);
    if (length > most)
        return "File name too long: " + std::to_string(length) + " bytes (at most " +
               std::to_string(most) + ")";
    return InTheWay(target);
}

// Everything that would keep the file from arriving under its name, checked before the request
// and before any other file call: an address that cannot be fetched, a name the system would
// cut or refuse, and anything but a regular file where the file or its .part goes. Returns the
// size of the .part that is there, or -1.
int64_t CheckTarget(const std::string& url, const std::string& target, const std::string& part) {
    TUrlParts address;
    address.URL = url;
    TakeUrlApart(address);
    int64_t partSize = -1;
    for (const std::string& why : {NameProblem(target), InTheWay(part, &partSize)})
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

std::string ReadValidator(const std::string& path) {
    char value[1024];
    const ssize_t size = ::lgetxattr(path.c_str(), ValidatorAttribute, value, sizeof value);
    return size > 0 ? std::string(value, static_cast<size_t>(size)) : std::string();
}

// A file system that refuses extended attributes only costs the validator: the next resume
// then asks without If-Range. Like the file itself, the attribute is never reached through a
// link.
void WriteValidator(const std::string& path, const std::string& validator) {
    if (validator.empty())
        ::lremovexattr(path.c_str(), ValidatorAttribute);
    else
        ::lsetxattr(path.c_str(), ValidatorAttribute, validator.data(), validator.size(), 0);
}

void WriteValidator(const platform::TFileStream& file, const std::string& validator) {
    if (validator.empty())
        ::fremovexattr(file.Handle(), ValidatorAttribute);
    else
        ::fsetxattr(file.Handle(), ValidatorAttribute, validator.data(), validator.size(), 0);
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

// What one Get made of the .part.
enum class TPartFate { Untouched, Appended, Replaced, StartOver, Declined };

// Why an answer's body was not wanted: the server named a file that is there already and is
// the same (Unchanged) or to be skipped, or a name that cannot be a file here.
enum class TDeclined { Unchanged, Skipped, Refused };

class TAttempt {
public:
    TAttempt(THttpClient& client, std::string target, std::string part,
             const TDownloadOptions& options)
        : Client(client), Target(std::move(target)), Part(std::move(part)), Options(options) {}

    // One Get that resumes the .part when there is one (`partSize` bytes; -1: none).
    void Run(const std::string& url, int64_t partSize) {
        PartFile.reset();
        Offset = std::max<int64_t>(partSize, 0);
        Client.HeaderInfo.Range = Offset > 0 ? "bytes=" + std::to_string(Offset) + "-" : "";
        Client.HeaderInfo.IfRange = Offset > 0 ? ReadValidator(Part) : "";
        Fate = TPartFate::Untouched;
        RangeEnd = -1;
        FinalTarget = Target;
        LastModified = -1;
        Check.Start(nullptr);
        Client.OnBodyData = nullptr;
        Client.OnBodyStart = [this](const TResponseHeaderParser& answer) {
            return BodyDisposal(answer);
        };
        Client.Get(url);
    }

    // Removes the .part, closed first; returns the size of what is still under its name (-1:
    // nothing).
    int64_t RemovePart() {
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

    int64_t Offset = 0;
    TPartFate Fate = TPartFate::Untouched;
    // The size the .part has once an appended range has arrived whole.
    int64_t RangeEnd = -1;
    // The name the file takes: the target, or the server's name for it.
    std::string FinalTarget;
    TDeclined Declined = TDeclined::Refused;
    std::string Refusal;
    int64_t LastModified = -1; // of the answer whose body the .part holds; -1 without one
    TFileCheck Check;
    // The .part as this Get made it anew, still open; null when the Get did not.
    std::unique_ptr<platform::TFileStream> PartFile;

private:
    TBodyDisposal BodyDisposal(const TResponseHeaderParser& answer) {
        const int code = answer.ReplyNumber;
        TContentRange range;
        if (code == 206) {
            // Only the rest of this very file fits: it starts where the .part ends, runs to the
            // end of the file, and is as long as the body says.
            const bool fits =
                Offset > 0 && ParseContentRange(answer.ContentRange, range) &&
                range.First == Offset && (range.Total < 0 || range.Last + 1 == range.Total) &&
                (!answer.HasContentLength || answer.BytesExpected == range.Last - range.First + 1);
            if (!fits) {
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
        if (listed)
            Client.OnBodyData = [this](const char* data, size_t size) { Check.Add(data, size); };
        if (code == 206) {
            Fate = TPartFate::Appended;
            RangeEnd = range.Last + 1;
            WriteValidator(Part, ValidatorOf(answer));
            // The digest covers the whole file, whose start is in the .part.
            if (listed) Check.AddFile(Part);
            return TBodyDisposal::Append;
        }
        // A whole body: the file starts over. The .part is made here so that its validator
        // is in place before the first byte, should the transfer be cut; it stays open for
        // the body and for the file's time.
        Fate = TPartFate::Replaced;
        PartFile = std::make_unique<platform::TFileStream>(Part, platform::TFileMode::fmCreate,
                                                           platform::TLinks::NoFollow);
        WriteValidator(*PartFile, ValidatorOf(answer));
        Client.GivenBody = PartFile.get();
        return TBodyDisposal::Given;
    }

    // Takes the name the server gives the file, if it gives one; false when its body is not
    // wanted: a file of that name is there and stays, or the name cannot be a file here.
    bool TakeServerName(const TResponseHeaderParser& answer) {
        const std::string name = ContentDispositionName(answer.ContentDisposition);
        if (name.empty()) return true;
        FinalTarget = Target.substr(0, NameStart(Target)) + name;
        if (FinalTarget == Target) return true;
        Refusal = NameProblem(FinalTarget);
        if (!Refusal.empty()) {
            Declined = TDeclined::Refused;
            return false;
        }
        if (FileSize(FinalTarget) < 0) return true;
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
};

// The server says the .part already holds all of the file.
bool AlreadyWhole(const THttpClient& client, int64_t offset) {
    TContentRange range;
    return client.LastAnswer().ReplyNumber == 416 && offset > 0 &&
           ParseContentRange(client.LastAnswer().ContentRange, range) && range.Total == offset;
}

// `partFile`: the .part, when it is still open; it is closed before the file takes its name.
platform::TEntryOutcome Finished(const std::string& part, const std::string& target,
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
    const std::string why = InTheWay(target);
    if (!why.empty()) {
        result.Reason = why;
        return result;
    }
    if (::rename(part.c_str(), target.c_str()) != 0) {
        result.Reason = "Cannot rename " + part + ": " + std::strerror(errno);
        return result;
    }
    result.State = platform::TEntryState::Done;
    result.Reason.clear();
    // The figures of the whole file, also where only its rest came this time.
    result.Bytes = size >= 0 ? size : FileSize(target);
    if (result.BytesExpected > 0 || result.ResumedAt > 0) result.BytesExpected = result.Bytes;
    result.TargetPath = target;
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
    int64_t partSize = CheckTarget(url, target, part);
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
        const bool whole = AlreadyWhole(client, attempt.Offset);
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
        return Finished(part, attempt.FinalTarget, attempt.LastModified,
                        std::move(attempt.PartFile), result);
    }
}
