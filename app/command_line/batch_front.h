// Where a run ordered on the command line puts what it builds: straight into the run session
// when there is no window, or into the window's queue and controls, where the user sees it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/gui_thread/dialogs.h"
#include "core/page_scan.h"
#include "core/run_session.h"

namespace app {

class TBatchFront {
public:
    virtual ~TBatchFront() = default;

    // The session the run goes through.
    virtual core::TRunSession& Session() = 0;
    // What the options are laid over: the documented defaults, or what the window holds.
    virtual core::TRunSettings BaseSettings() const = 0;
    // The Page Scanner's options that --scan does not give.
    virtual core::TScanOptions BaseScanOptions() const = 0;
    // The run takes these settings; a window shows them in its controls.
    virtual void TakeSettings(const core::TRunSettings& settings) = 0;
    // Appends to the queue, in order, each entry with the Referer of its own given (the page
    // it was found on), or none.
    virtual void Append(std::vector<std::string> addresses, const std::string& referer = "") = 0;
    // Begins the run of the whole queue; false when it could not begin, after the reason has
    // been told the way the front tells errors.
    virtual bool StartRun() = 0;
    // Stops the run (or the page download) as the abort button does.
    virtual void Abort() { Session().Abort(); }
    // A question only the person at the window may answer (closing it during a run); without
    // a window nobody is there, and the window just closes.
    virtual TMsgResult AskPerson(TMsgKind, const std::string&, const std::string&, TMsgButtons,
                                 TMsgResult) {
        return TMsgResult::Yes;
    }
    // A server's question for a login, which only the person at the window may answer.
    virtual std::optional<TLoginAnswer> AskPersonForLogin(const std::string&) {
        return std::nullopt;
    }
};

} // namespace app
