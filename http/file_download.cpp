/*
 * Runs a download as a loop of client calls that feed one sink. Each round copies the sink's
 * conditions into the client's request settings, makes the call and hands its end to the sink,
 * which decides whether another round follows. The client's body hook passes an answer's header to
 * the sink and, with a splitter, may send the body over several connections. The client's settings
 * are borrowed for the loop and put back on every way out.
 */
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
        // Just these four lines of HeaderInfo are put back, so whatever else changed in it during
        // the calls stays.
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
                                     const TDownloadTarget& target, const TDownloadOptions& options,
                                     TBodySplitter* splitter) {
    TClientSettings settings(client);
    client.InputFileMode = true;
    client.Body = target.Part;
    TDownloadSink sink(target, options);
    // The hook holds the local sink by reference; the destructor of settings takes it off the
    // client before the caller can use the client again.
    client.OnBodyStart = [&sink, splitter](const TResponseHeaderParser& answer) {
        const TBodyRoute route = sink.Header(answer);
        if (splitter == nullptr || route.Where != TBodyRoute::TWhere::Into) return route;
        return splitter->Route(sink, answer, route);
    };
    for (;;) {
        const TRequestConditions conditions = sink.Prepare();
        client.HeaderInfo.Range = conditions.Range;
        client.HeaderInfo.IfRange = conditions.IfRange;
        client.HeaderInfo.IfNoneMatch = conditions.IfNoneMatch;
        client.HeaderInfo.IfModifiedSince = conditions.IfModifiedSince;
        std::exception_ptr raised;
        try {
            client.Get(url);
        } catch (const EBodyNotWanted&) {
            // The sink ended the body itself, and knows why.
        } catch (...) {
            if (splitter == nullptr) throw;
            // Kept for the splitter: its Finish has to run first, so that its other connections
            // have stopped before an error leaves here.
            raised = std::current_exception();
        }
        platform::TEntryOutcome split;
        bool changed = false;
        TSinkStep step;
        if (splitter != nullptr && splitter->Finish(raised, split, changed)) {
            // A split body is judged by split and changed, so the client's byte count is left out.
            step = sink.End({split, client.LastAnswer(), 0, changed});
        } else {
            if (raised) std::rethrow_exception(raised);
            step = sink.End({client.LastOutcome, client.LastAnswer(), client.BytesReceived});
        }
        if (!step.AskAgain) return step.Outcome;
    }
}

platform::TEntryOutcome DownloadFile(THttpClient& client, const std::string& url,
                                     const std::string& target, const TDownloadOptions& options) {
    return DownloadFile(client, url, LookAtTarget(url, target, options.ProgramFiles), options,
                        nullptr);
}
