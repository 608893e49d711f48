// A run without a window: the command line's queue goes straight into a run session, on an
// event loop that knows nothing of widgets, so that no window, font or screen is ever touched.
#pragma once

#include "app/command_line/command_line.h"

namespace app {

// Runs the batch the options order and returns the program's exit status.
int RunHeadless(int argc, char** argv, const TCommandLine& options);

// Once the session has closed: waits a moment for its stopped transfers (each removes its header
// file as it ends) and returns `status`, or ends the program with it where one is stuck.
int AfterTransfers(int status);

} // namespace app
