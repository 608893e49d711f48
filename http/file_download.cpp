#include "http/file_download.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/classes.h"

namespace {

// -1 when the file is missing (or no regular file).
int64_t FileSize(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<int64_t>(info.st_size);
}

// A weak entity tag may not guard a range; the date is the next best thing.
std::string ValidatorOf(const TResponseHeaderParser& answer) {
    if (!answer.ETag.empty() && answer.ETag.rfind("W/", 0) != 0) return answer.ETag;
    return answer.LastModified;
}

std::string ReadValidator(const std::string& path) {
    char value[1024];
    const ssize_t size = ::getxattr(path.c_str(), ValidatorAttribute, value, sizeof value);
    return size > 0 ? std::string(value, static_cast<size_t>(size)) : std::string();
}

// A file system that refuses extended attributes only costs the validator: the next resume
// then asks without If-Range.
void WriteValidator(const std::string& path, const std::string& validator) {
    if (validator.empty())
        ::removexattr(path.c_str(), ValidatorAttribute);
    else
        ::setxattr(path.c_str(), ValidatorAttribute, validator.data(), validator.size(), 0);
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
        Client.OnBodyStart = [this](const TResponseHeaderParser& answer) {
            return BodyDisposal(answer);
        };
        Client.Get(url);
    }

    int64_t Offset = 0;
    TPartFate Fate = TPartFate::Untouched;

private:
    TBodyDisposal BodyDisposal(const TResponseHeaderParser& answer) {
        const int code = answer.ReplyNumber;
        if (code == 206) {
            TContentRange range;
            if (Offset == 0 || !ParseContentRange(answer.ContentRange, range) ||
                range.First != Offset) {
                Fate = TPartFate::StartOver;
                return TBodyDisposal::Discard;
            }
            Fate = TPartFate::Appended;
            WriteValidator(Part, ValidatorOf(answer));
            return TBodyDisposal::Append;
        }
        if (code < 200 || code > 299) return TBodyDisposal::Discard;
        // A whole body: the file starts over. The .part is made here so that its validator
        // is in place before the first byte, should the transfer be cut.
        Fate = TPartFate::Replaced;
        platform::WriteFileBytes(Part, "");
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
    ::removexattr(part.c_str(), ValidatorAttribute);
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

TFileDownloadResult DownloadFile(THttpClient& client, const std::string& url,
                                 const std::string& target) {
    const std::string part = PartialPath(target);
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
        const bool startOver = attempt.Fate == TPartFate::StartOver ||
                               (outcome.StatusCode == 416 && attempt.Offset > 0);
        if (startOver && round == 1) {
            std::remove(part.c_str());
            continue;
        }
        if (attempt.Fate == TPartFate::StartOver) {
            result.Reason = "Content-Range does not match the request";
            return result;
        }
        if (outcome.Ok && attempt.Fate != TPartFate::Untouched)
            return Finished(part, target, result);
        return result;
    }
    return result;
}
