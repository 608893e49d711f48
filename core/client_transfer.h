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
#include "core/h2_carrier.h"
#include "http/http_client.h"
#include "sock/thread_timer.h"

namespace core {

class TClientTransfer : public TTransfer {
public:
    // On the slot's thread: the client's notification window belongs to the thread that makes
    // it, and the transfer is destroyed there too. `body` and `header` are the client's own file
    // names; each call takes the settings as they are when it begins.
    // `http2`: where the server offers HTTP/2 and the settings want it, the transfer carries
    // many of its server's entries at once on one connection (see TH2Carrier).
    TClientTransfer(const std::string& body, const std::string& header,
                    std::shared_ptr<const TSharedConnectionSettings> settings, bool http2 = true);
    ~TClientTransfer() override;

    THttpClient* Client() const { return FClient; }

    TEntryOutcome Run(const std::string& url, const std::string& targetPath,
                      const TProgress& progress) override;
    void Abort() override;
    void ForgetAbort() override;
    // Closes the connection the client kept for a next entry.
    void EndOfRun() override;
    bool Carrying() const override { return FCarrier != nullptr; }
    void Carry(TStreamHost& host) override;
    void Yield() override { FCarrier.reset(); }

    // The transfer on the calling thread, raising what the client raises (the page download
    // wants the error itself). True when the client told its completion.
    bool Get(const std::string& url, const std::string& targetPath, const TProgress& progress);

    // What the user reads of the error that ended the last call: what happened, and to which
    // server ("Connection refused by 127.0.0.1:8099", "Host not found: name"), chosen by the
    // kind of failure the error carries.
    std::string FailureReason(const std::exception& error) const;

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
    // told its completion. `http2` lets the call offer HTTP/2.
    bool Guarded(const std::string& url, bool entry, const TProgress& progress,
                 const std::function<void()>& fetch, bool http2);
    // Run's download on the client; `http2` lets it offer HTTP/2, and `speaksHttp2` tells
    // that the server chose it (nothing was asked then).
    TEntryOutcome Fetch(const std::string& url, const std::string& targetPath,
                        const TProgress& progress, bool http2, bool& speaksHttp2);
    void Completed();
    // The failure that ended the last call as it is told, from what it raised (kind None when
    // it raised nothing).
    platform::TFailure Ended(platform::TFailure failure) const;
    std::string FailureReason(const platform::TFailure& failure) const;
    // The slot's own thread, while an aborted call runs: the abort once more.
    void RepeatAbort();
    // The gate's side of a call: the abort reaches what runs between Enter and Leave. True
    // when an abort came before it.
    bool Enter();
    void Leave();
    // The entry alone, over HTTP/1.1, on a transfer of its own (see TH2Carrier).
    TEntryOutcome RunAlone(const std::string& url, const std::string& targetPath,
                           const TProgress& progress);

    std::unique_ptr<platform::TComponent> FOwner; // owns the client
    THttpClient* FClient;
    const std::string FHeaderFile;
    const std::shared_ptr<const TSharedConnectionSettings> FSettings;
    const bool FHttp2;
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
    TConnectionSettings FRunSettings; // the current or last call's
    // Made by Run when the server chose HTTP/2 for the entry, until Carry has carried it.
    std::unique_ptr<TH2Carrier> FCarrier;
    // The transfer of the entries the carrier cannot carry; the abort reaches it while FAlone
    // is set (under the gate's lock).
    std::unique_ptr<TClientTransfer> FSpare;
    TClientTransfer* FAlone = nullptr;
};

} // namespace core
