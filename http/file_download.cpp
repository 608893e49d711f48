#include "http/file_download.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
std::string InTheWay(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return {};
    if (S_ISDIR(info.st_mode)) return platform::EFCreateError(path).message();
    return "Not a regular file: " + path;
}

std::string::size_type NameStart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// The longest name the folder's file system takes.
std::string::size_type MaxNameLength(const std::string& path) {
    const std::string folder = NameStart(path) == 0 ? "." : path.substr(0, NameStart(path));
    const long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return most > 0 ? static_cast<std::string::size_type>(most) : 255;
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

// Everything that would keep the file from arriving under its name, checked before the request
// and before any other file call: an address that cannot be fetched, a name the system would
// cut or refuse, and anything but a regular file where the file or its .part goes.
void CheckTarget(const std::string& url, const std::string& target, const std::string& part) {
    TUrlParts address;
    address.URL = url;
    TakeUrlApart(address);
    if (!platform::IsPathName(target)) throw platform::Exception("The file name holds a NUL byte");
    const auto length = target.size() - NameStart(target);
    const auto most = MaxNameLength(target);
    if (length > most)
        throw platform::Exception("File name too long: " + std::to_string(length) +
                                  " bytes (at most " + std::to_string(most) + ")");
    for (const std::string& path : {target, part}) {
        const std::string why = InTheWay(path);
        if (!why.empty()) throw platform::Exception(why);
    }
}

// A weak entity tag may not guard a range; the date is the next best thing.
std::string ValidatorOf(const TResponseHeaderParser& answer) {
    if (!answer.ETag.empty() && answer.ETag.rfind("W/", 0) != 0) return answer.ETag;
    return answer.LastModified;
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

// Puts the client's settings back however the call ends.
class TClientSettings {
public:
    explicit TClientSettings(THttpClient& client)
        : Client(client), Body(client.Body), InputFileMode(client.InputFileMode),
          OnBodyStart(client.OnBodyStart), Range(client.HeaderInfo.Range),
          IfRange(client.HeaderInfo.IfRange) {}
    ~TClientSettings() {
        Client.Body = Body;
        Client.InputFileMode = InputFileMode;
        Client.OnBodyStart = OnBodyStart;
        Client.HeaderInfo.Range = Range;
        Client.HeaderInfo.IfRange = IfRange;
    }
    TClientSettings(const TClientSettings&) = delete;
    TClientSettings& operator=(const TClientSettings&) = delete;

private:
    THttpClient& Client;
    std::string Body;
    bool InputFileMode;
    TBodyStartEvent OnBodyStart;
    std::string Range;
    std::string IfRange;
};

// What one Get made of the .part.
enum class TPartFate { Untouched, Appended, Replaced, StartOver };

class TAttempt {
public:
    TAttempt(THttpClient& client, std::string part) : Client(client), Part(std::move(part)) {}

    // One Get that resumes the .part when there is one.
    void Run(const std::string& url) {
        Offset = FileSize(Part);
        if (Offset < 0) Offset = 0;
        Client.HeaderInfo.Range = Offset > 0 ? "bytes=" + std::to_string(Offset) + "-" : "";
        Client.HeaderInfo.IfRange = Offset > 0 ? ReadValidator(Part) : "";
        Fate = TPartFate::Untouched;
        RangeEnd = -1;
        Client.OnBodyStart = [this](const TResponseHeaderParser& answer) {
            return BodyDisposal(answer);
        };
        Client.Get(url);
    }

    int64_t Offset = 0;
    TPartFate Fate = TPartFate::Untouched;
    // The size the .part has once an appended range has arrived whole.
    int64_t RangeEnd = -1;

private:
    TBodyDisposal BodyDisposal(const TResponseHeaderParser& answer) {
        const int code = answer.ReplyNumber;
        if (code == 206) {
            // Only the rest of this very file fits: it starts where the .part ends, runs to the
            // end of the file, and is as long as the body says.
            TContentRange range;
            const bool fits =
                Offset > 0 && ParseContentRange(answer.ContentRange, range) &&
                range.First == Offset && (range.Total < 0 || range.Last + 1 == range.Total) &&
                (!answer.HasContentLength || answer.BytesExpected == range.Last - range.First + 1);
            if (!fits) {
                Fate = TPartFate::StartOver;
                return TBodyDisposal::Discard;
            }
            Fate = TPartFate::Appended;
            RangeEnd = range.Last + 1;
            WriteValidator(Part, ValidatorOf(answer));
            return TBodyDisposal::Append;
        }
        if (code < 200 || code > 299) return TBodyDisposal::Discard;
        // A whole body: the file starts over. The .part is made here so that its validator
        // is in place before the first byte, should the transfer be cut.
        Fate = TPartFate::Replaced;
        platform::WriteFileBytes(Part, "", platform::TLinks::NoFollow);
        WriteValidator(Part, ValidatorOf(answer));
        return TBodyDisposal::Create;
    }

    THttpClient& Client;
    std::string Part;
};

// The server says the .part already holds all of the file.
bool AlreadyWhole(const THttpClient& client, int64_t offset) {
    TContentRange range;
    return client.LastAnswer().ReplyNumber == 416 && offset > 0 &&
           ParseContentRange(client.LastAnswer().ContentRange, range) && range.Total == offset;
}

TFileDownloadResult Finished(const std::string& part, const std::string& target,
                             TFileDownloadResult result) {
    ::lremovexattr(part.c_str(), ValidatorAttribute);
    // What came into the folder meanwhile is not replaced unless it is a file.
    const std::string why = InTheWay(target);
    if (!why.empty()) {
        result.Ok = false;
        result.Reason = why;
        return result;
    }
    if (::rename(part.c_str(), target.c_str()) != 0) {
        result.Ok = false;
        result.Reason = "Cannot rename " + part + ": " + std::strerror(errno);
        return result;
    }
    result.Ok = true;
    result.Reason.clear();
    result.Bytes = FileSize(target);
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

TFileDownloadResult DownloadFile(THttpClient& client, const std::string& url,
                                 const std::string& target) {
    const std::string part = PartialPath(target);
    CheckTarget(url, target, part);
    TClientSettings settings(client);
    client.InputFileMode = true;
    client.Body = part;
    TAttempt attempt(client, part);
    TFileDownloadResult result;
    // A second round only when the server's answer showed that the .part is not a start of
    // the file it has now.
    for (int round = 1; round <= 2; ++round) {
        attempt.Run(url);
        const THttpOutcome& outcome = client.LastOutcome;
        result.StatusCode = outcome.StatusCode;
        result.Reason = outcome.Reason;
        result.Resumed =
            attempt.Fate == TPartFate::Appended || AlreadyWhole(client, attempt.Offset);
        result.ResumedAt = result.Resumed ? attempt.Offset : 0;
        if (AlreadyWhole(client, attempt.Offset)) return Finished(part, target, result);
        // A range that does not continue the .part to the end of the file, or a body that did
        // not fill it, would leave a file that looks whole and is not.
        const bool rangeWrong = attempt.Fate == TPartFate::StartOver ||
                                (attempt.Fate == TPartFate::Appended && outcome.Ok &&
                                 FileSize(part) != attempt.RangeEnd);
        const bool startOver = rangeWrong || (outcome.StatusCode == 416 && attempt.Offset > 0);
        if (startOver && round == 1) {
            std::remove(part.c_str());
            continue;
        }
        if (rangeWrong) {
            result.Resumed = false;
            result.ResumedAt = 0;
            result.Reason = "Content-Range does not match the request";
            return result;
        }
        if (outcome.Ok && attempt.Fate != TPartFate::Untouched)
            return Finished(part, target, result);
        return result;
    }
    return result;
}
