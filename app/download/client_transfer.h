// A slot's real transfer: the HTTP client's Get into the target file, with the slot's header
// file, and the time-out of its waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/download_scheduler.h"
#include "http/http_client.h"

namespace app {

class TClientTransfer : public core::TTransfer {
public:
    // GUI thread: the client's notification window belongs to the thread that makes it, and the
    // transfer is destroyed there too. `body` and `header` are the client's own file names.
    TClientTransfer(const std::string& body, const std::string& header);
    ~TClientTransfer() override;

    THttpClient* Client() const { return FClient; }

    // Any thread; the next transfer takes it. 0 lets a silent server hold the slot for ever.
    void SetTimeOut(int seconds) { FTimeOutSeconds = seconds; }

    core::TTransferResult Run(const std::string& url, const std::string& targetPath,
                              const TProgress& progress) override;
    void Abort() override;

    // The transfer on the calling thread, raising what the client raises (the page download
    // wants the error itself). True when the client told its completion.
    bool Get(const std::string& url, const std::string& targetPath, const TProgress& progress);

private:
    // What the abort needs, shared with the repeating abort, which may outlive the transfer.
    struct TGate {
        std::mutex Lock;
        THttpClient* Client = nullptr; // null once the transfer has gone
        bool Running = false;
        bool AbortPending = false; // the abort came before Get began
        uint64_t Run = 0;          // counts the calls of Get
        uint64_t AbortedRun = 0;   // the call the abort is meant for
    };

    void Completed(bool failure);
    static void RepeatAbort(const std::shared_ptr<TGate>& gate, uint64_t run);

    std::unique_ptr<platform::TComponent> FOwner; // owns the client
    THttpClient* FClient;
    const std::string FHeaderFile;
    std::atomic<int> FTimeOutSeconds{60};
    std::shared_ptr<TGate> FGate = std::make_shared<TGate>();
    // Only the thread inside Get touches these.
    const TProgress* FProgress = nullptr;
    bool FCompleted = false;
    bool FFailed = false;
    int FRunTimeOutSeconds = 0; // the time-out the current or last call was given
};

} // namespace app
