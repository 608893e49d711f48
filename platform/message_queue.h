// Internal to the platform layer: a posted message that carries work to run on the window's
// own thread just before the window procedure sees it. The socket layer's lookup replies use
// it to fill the caller's host-entry buffer on the thread that owns that buffer, so a lookup
// that finishes after its window (and buffer) are gone writes nothing at all.
#pragma once

#include <functional>

#include "platform/messages.h"

namespace platform::detail {

// As PostMessage; `beforeDispatch` runs on the owner thread right before the window procedure,
// and never runs when the message is dropped because the window was destroyed.
bool PostMessageWithAction(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam,
                           std::function<void()> beforeDispatch);

} // namespace platform::detail
