// A slot's real transfer: the HTTP client's download into the target file (by way of its .part,
// which an aborted or cut transfer leaves for the next run to resume), with the slot's header
// file, and the time-out of its waits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/connection_settings.h"
#include "core/download_scheduler.h"
#include "http/http_client.h"
#include "sock/thread_timer.h"

namespace core {

class TClientTransfer : public TTransfer {
public:
    // On the slot's thread: the client's notification window belongs to the thread that makes
    // it, and the transfer is destroyed there too. `body` and `header` are the client's own file
    // names; each call takes the settings as they are when it begins.
    TClientTransfer(const std::string& body, const std::string& header,
                    std::shared_ptr<const TSharedConnectionSettings> settings);
    ~TClientTransfer() override;

    THttpClient* Client() const { return FClient; }

    TEntryOutcome Run(const std::string& url, const std::string& targetPath,
                      const TProgress& progress) override;
    void Abort() override;
    void ForgetAbort() override;
    // Closes the connection the client kept for a next entry.
    void EndOfRun() override;

    // The transfer on the calling thread, raising what the client raises (the page download
    // wants the error itself). True when the client told its completion.
    bool Get(const std::string& url, const std::string& targetPath, const TProgress& progress);

    // What the user reads of the error that ended the last call: what happened, and to which
    // server ("Connection refused by 127.0.0.1:8099", "Host not found: name").
    std::string FailureReason(const std::string& error) const;

private:
    // What the abort needs: it comes from another thread.
    struct TGate {
        std::mutex Lock;
        bool Running = false;
        bool AbortPending = false; // the abort came before the call began
        uint64_t Run = 0;          // counts the calls
        uint64_t AbortedRun = 0;   // the call the abort is meant for
    };

    // Runs `fetch` as this transfer's one call for `url` (an entry's, or a page's that is no
    // entry): the abort reaches it, the header file goes when it ends. True when the client
    // told its completion.
    bool Guarded(const std::string& url, bool entry, const TProgress& progress,
                 const std::function<void()>& fetch);
    void Completed();
    // The slot's own thread, while an aborted call runs: the abort once more.
    void RepeatAbort();

    std::unique_ptr<platform::TComponent> FOwner; // owns the client
    THttpClient* FClient;
    const std::string FHeaderFile;
    const std::shared_ptr<const TSharedConnectionSettings> FSettings;
    TGate FGate;
    // Fires on the slot's thread, which takes in its messages in every wait of the call.
    TThreadTimer* FAbortTimer;
    // Only the thread inside a call touches these.
    const TProgress* FProgress = nullptr;
    bool FCompleted = false;
    int FRunTimeOutSeconds = 0;              // the time-out the current or last call was given
    TFrontEnd FFrontEnd = TFrontEnd::Window; // whom the current or last call's reasons are for
    TDownloadOptions FDownloadOptions;       // the current or last call's
    // The size of the .part the current download began with; 0 for none.
    int64_t FPartSize = 0;
};

} // namespace core
