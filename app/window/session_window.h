// The window of the session as later starts of the program, the browser bridge and its own
// command line reach it: addresses and queue files join its queue as a paste or a drop does
// (and the run, while one goes on), Download is pressed as a person presses it, and the window
// comes to the front. Every refusal is also told on the status line.
#pragma once

#include <string>
#include <vector>

#include "app/command_line/window_request.h"

class QWidget;
class TForm1;

namespace app {

// Shows the window, restored if it was minimised, above the others and active.
void BringToFront(QWidget* window);

class TSessionWindow : public TWindowCalls {
public:
    explicit TSessionWindow(TForm1& form) : FForm(form) {}

    std::string AddAddresses(const std::vector<std::string>& addresses,
                             const TAddOptions& options) override;
    std::string AddQueueFile(const std::string& path) override;
    std::string Download() override;
    std::string Show() override;

private:
    // The destination folder for the next files; a run keeps its folder to its end.
    std::string TakeDestination(const std::string& folder);
    std::string Refuse(const std::string& why);
    // The cookies of a browser's Cookie line go into the session's jar for the links' hosts.
    void TakeCookies(const std::vector<std::string>& addresses, const std::string& line);

    TForm1& FForm;
    std::string FNote;
};

} // namespace app
