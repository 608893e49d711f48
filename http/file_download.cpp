#include "http/file_download.h"

namespace {

// Puts the client's settings back however the call ends.
class TClientSettings {
public:
    explicit TClientSettings(THttpClient& client)
        : Client(client), Body(client.Body), InputFileMode(client.InputFileMode),
          OnBodyStart(client.OnBodyStart), Info(client.HeaderInfo) {}
    ~TClientSettings() {
        Client.Body = Body;
        Client.InputFileMode = InputFileMode;
        Client.OnBodyStart = OnBodyStart;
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
    THeaderInfo Info;
};

} // namespace

platform::TEntryOutcome DownloadFile(THttpClient& client, const std::string& url,
                                     const TDownloadTarget& target,
                                     const TDownloadOptions& options) {
    TClientSettings settings(client);
    client.InputFileMode = true;
    client.Body = target.Part;
    TDownloadSink sink(target, options);
    client.OnBodyStart = [&sink](const TResponseHeaderParser& answer) {
        return sink.Header(answer);
    };
    for (;;) {
        const TRequestConditions conditions = sink.Prepare();
        client.HeaderInfo.Range = conditions.Range;
        client.HeaderInfo.IfRange = conditions.IfRange;
        client.HeaderInfo.IfNoneMatch = conditions.IfNoneMatch;
        client.HeaderInfo.IfModifiedSince = conditions.IfModifiedSince;
        try {
            client.Get(url);
        } catch (const EBodyNotWanted&) {
            // The sink ended the body itself, and knows why.
        }
        const TSinkStep step =
            sink.End({client.LastOutcome, client.LastAnswer(), client.BytesReceived});
        if (!step.AskAgain) return step.Outcome;
    }
}

platform::TEntryOutcome DownloadFile(THttpClient& client, const std::string& url,
                                     const std::string& target, const TDownloadOptions& options) {
    return DownloadFile(client, url, LookAtTarget(url, target, options.ProgramFiles), options);
}
