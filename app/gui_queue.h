// The road of the control changes that workers make, to the GUI thread.
//
// A worker never touches a widget. It posts what it would have done as data; the window takes
// the posted events on the GUI thread and applies them in the order they were posted. The
// queue is a plain list under a mutex, woken with a message to a hidden window of the GUI
// thread, so every hand-over is visible to the thread sanitizer.
//
// Progress is coalesced: a slot has at most one progress event waiting, and a newer line
// replaces the one waiting. Any other event closes the waiting ones, so a progress line posted
// after it comes after it: a completion's reset always lands after the slot's last progress.
#pragma once

#include <array>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/transfer_outcome.h"
#include "core/progress_line.h"
#include "platform/messages.h"

namespace app {

struct TAssignment;

struct TGuiEvent {
    enum class TKind {
        Progress,      // Line on the slot's progress line
        ResetProgress, // bar to 0, speed "0 Kb/s"
        RefreshQueue,  // the visible queue becomes Queue
        Finished,      // Outcome of a work-queue entry
        Released,      // the slot's client is free again
    };
    TKind Kind = TKind::Released;
    int Slot = 0;
    std::shared_ptr<const TAssignment> Owner; // progress of an aborted transfer is dropped
    core::TProgressLine Line;
    std::vector<std::string> Queue;
    TTransferOutcome Outcome;
};

class TGuiQueue {
public:
    // GUI thread: `window` hears of new events (message WM_GUIEVENTS).
    void Attach(platform::HWND window);
    // Drops what waits and everything posted later.
    void Close();

    // Any thread; the poster never waits for the GUI thread.
    void Post(TGuiEvent event);
    void PostProgress(int slot, std::shared_ptr<const TAssignment> owner,
                      const core::TProgressLine& line);

    // GUI thread: everything posted so far, in order.
    std::list<TGuiEvent> Take();

    static constexpr uint32_t WM_GUIEVENTS = platform::WM_USER + 200;

private:
    void Push(std::list<TGuiEvent>&& events, std::unique_lock<std::mutex>& lock);

    std::mutex FLock;
    std::list<TGuiEvent> FEvents;
    // The waiting progress event of each slot, while nothing has been posted after it.
    std::array<std::list<TGuiEvent>::iterator, 2> FOpen;
    std::array<bool, 2> FHasOpen{false, false};
    platform::HWND FWindow = 0;
    bool FClosed = false;
};

// Lets go of `object` on the GUI thread, where the clients' notification windows live. From
// a worker that holds the last reference to the transfer slots after the window has closed.
void ReleaseOnGuiThread(std::shared_ptr<void> object);
// GUI thread, once: the hidden window that does the releasing.
void InstallGuiReleaser();

} // namespace app
