// The two transfer slots and what the GUI thread shares with the slots' worker threads.
//
// Everything here outlives the window while a worker still runs: the window holds one
// reference, every worker another, and the last one lets go on the GUI thread. So a worker
// never touches a destroyed object, and the clients are always destroyed on the thread that
// owns their notification windows.
//
// Locks are held only to copy or swap a value, never across I/O or a call into the GUI.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/gui_queue.h"
#include "app/transfer_outcome.h"
#include "core/progress_line.h"
#include "http/http_client.h"

namespace app {

constexpr int SlotCount = 2;

// One use of a slot's client: a work-queue entry given to the slot by the tick, or a page of
// the page download. The abort marks it, and every later step of its transfer checks the mark.
struct TAssignment {
    std::string URL;
    std::string TargetPath;
    bool QueueEntry = true;
    // Set under the slot's lock; exactly one of the two wins.
    std::atomic<bool> Aborted{false};  // the abort (or the window's closing) came first
    std::atomic<bool> Finished{false}; // the completion handler, or the error clean-up, came first
};

class TTransferSlot {
public:
    TTransferSlot(int index, THttpClient* client, std::string headerFile);

    const int Index; // 0 for slot 1, 1 for slot 2
    THttpClient* const Client;
    const std::string HeaderFile; // "Temp1.txt", "Temp2.txt"
    // The slot's measurement (LastExpected1 and StartTick1 for slot 1). Only the thread that
    // holds the client touches it; the client's hand-over orders one holder after the other.
    core::TProgressMeasure Measure;

    // --- The slot URL (SlotURL1, SlotURL2): empty while the slot is free ---
    std::string URL() const;
    bool IsFree() const;
    // GUI thread, only while free: the slot takes the address.
    std::shared_ptr<TAssignment> Assign(const std::string& url, const std::string& targetPath);
    // Frees the slot when `assignment` still owns it; a later assignment is left alone.
    void Free(const std::shared_ptr<TAssignment>& assignment);
    // The abort: frees the slot and marks every transfer on it aborted, unless it has already
    // finished. Returns the target path of the entry whose partial file must go.
    std::optional<std::string> Abandon();
    // Whether another assignment of this slot still owns `targetPath`.
    bool OwnsTarget(const std::string& targetPath) const;

    // --- The client: one transaction at a time ---
    // A worker waits for the client; false when its assignment was aborted meanwhile or the
    // window has closed.
    bool AcquireClient(const std::shared_ptr<TAssignment>& assignment);
    // The page download, on the GUI thread, never waits: false when the client is in use.
    bool TryAcquireClient(const std::shared_ptr<TAssignment>& assignment);
    void ReleaseClient();
    bool ClientInUse() const;
    // The assignment using the client now; only its own thread may call this.
    std::shared_ptr<TAssignment> Holder() const;
    // Abort requests are dropped when the client begins to connect, so one that came before
    // is repeated until the aborted transfer has left the client. True while one still holds it.
    bool AbortStaleHolder();
    // Completion and error clean-up claim the assignment; false when the abort came first.
    bool Finish(const std::shared_ptr<TAssignment>& assignment);

    // The window closes: waiters give up, the transfer in progress is stopped.
    void Close();
    bool Closed() const;

private:
    mutable std::mutex FLock;
    std::condition_variable FClientFree;
    std::shared_ptr<TAssignment> FCurrent; // owns the slot URL
    std::shared_ptr<TAssignment> FHolder;  // uses the client
    bool FClosed = false;
};

// The work queue, the slots, the option the workers read, and the carrier of control changes.
class TTransfers {
public:
    // Creates both clients with the window's settings; GUI thread.
    TTransfers();
    ~TTransfers();
    TTransfers(const TTransfers&) = delete;
    TTransfers& operator=(const TTransfers&) = delete;

    TTransferSlot& Slot(int index) { return *FSlots[index]; }
    TGuiQueue Gui;
    std::atomic<bool> AutoRefresh{false};

    // --- The work queue (DownloadQueue1 mirrors it on the GUI thread) ---
    void AppendWork(const std::string& url);
    std::optional<std::string> TakeWork();
    void ClearWork();
    size_t WorkCount() const;
    std::vector<std::string> WorkCopy() const;

    // The client events of the slots. They run on the thread that called Get.
    void HttpClient1PacketRecvd(platform::TComponent* Sender);
    void HttpClient2PacketRecvd(platform::TComponent* Sender);
    void HttpClient1Success(CmdType Cmd);
    void HttpClient1Failure(CmdType Cmd);
    void HttpClient2Success(CmdType Cmd);
    void HttpClient2Failure(CmdType Cmd);

    // A worker's whole transfer: waits for the client, Get, and the clean-up after it.
    void RunTransfer(int slot, const std::shared_ptr<TAssignment>& assignment);

    // GUI thread: repeats the abort requests of aborted or closed transfers until they have left
    // their clients. It runs here rather than in the window, so it goes on after the window has
    // closed, for a worker that had taken its client but not yet begun to connect.
    void RepeatAbort();

    // Stops every transfer and carries nothing to the window any more.
    void Close();
    bool Closed() const { return FClosed.load(); }

private:
    void PacketRecvd(int slot);
    void Completed(int slot, bool failure);
    // Header file, progress line and auto refresh: what the completion handler and the
    // clean-up after an error both do before freeing the slot.
    void CleanUpSlot(TTransferSlot& slot);
    void Report(const TAssignment& assignment, TTransferSlot& slot, bool ok, std::string reason);

    static platform::LRESULT RetryWindowProc(platform::HWND window, uint32_t message,
                                             platform::WPARAM wParam, platform::LPARAM lParam);

    std::unique_ptr<platform::TComponent> FComponents; // owns the clients
    // Its timer repeats the abort; it belongs to the GUI thread, as the clients' windows do.
    platform::HWND FRetryWindow = 0;
    std::array<std::unique_ptr<TTransferSlot>, SlotCount> FSlots;
    mutable std::mutex FWorkLock;
    std::deque<std::string> FWork;
    std::atomic<bool> FClosed{false};
};

// Workers alive in the process (started and not yet gone).
int LiveWorkers();

} // namespace app
