// What the pages of the window share, and reach through the window: the run session and the
// window's run of the queue, the status area, the lock on the action buttons, the current
// page, the advanced mode and the visible queue as the queue builders add to it.
#pragma once

#include <string>
#include <vector>

#include "core/run_session.h"

namespace app {

class TDownloadRun;
class TStatusArea;

class TPageHost {
public:
    // The session the window shows and drives; null once its slots have closed.
    virtual core::TRunSession* Session() const = 0;
    // From "&Download" until the run's last transfer has ended.
    bool RunGoing() const {
        const core::TRunSession* session = Session();
        return session && session->RunGoing();
    }
    // "&Download", the tick and Abort, and what the session tells of the run.
    virtual TDownloadRun& Run() = 0;
    // Below the pages: the counter, the progress lines, Abort and the status line.
    virtual TStatusArea& Status() = 0;

    // The seven action buttons are locked around long operations, in their order, and Abort
    // the other way round.
    virtual void DisableButtons() = 0;
    virtual void EnableButtons() = 0;
    // Shows page `index`: 0 Download Queue, 1 Page Scanner, 2 Sequential Files, 3 Configuration,
    // 4 Sites.
    virtual void ShowPage(int index) = 0;
    // Every page shows its advanced controls, or hides them.
    virtual void ShowAdvancedControls(bool advanced) = 0;

    // The visible queue, as the queue builders see it.
    virtual int QueueCount() const = 0;
    // Asks the clear-or-append question when the visible queue holds entries; false when the
    // user cancels. Yes empties the visible queue.
    virtual bool ClearOrAppend() = 0;
    virtual void AppendToQueue(const std::vector<std::string>& addresses) = 0;
    // The entries as they are, each with its id and its own Referer.
    virtual void AppendEntriesToQueue(const std::vector<core::TRunEntry>& entries) = 0;
    // Where the files go.
    virtual std::string Destination() const = 0;

protected:
    ~TPageHost() = default;
};

} // namespace app
