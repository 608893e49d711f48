// The hidden window through which a component receives its messages.
#pragma once

#include "platform/messages.h"

namespace platform {

// Registers `className` with `procedure` once per process, creates a hidden window of it on the
// calling thread and stores `component` in the window's slot 0. Returns 0 when the class
// cannot be registered or the window cannot be made.
HWND CreateComponentWindow(const char* className, WNDPROC procedure, void* component);

} // namespace platform
