#include "platform/component_window.h"

namespace platform {

HWND CreateComponentWindow(const char* className, WNDPROC procedure, void* component) {
    if (!GetClassInfoA(className)) {
        WNDCLASSA windowClass;
        windowClass.lpfnWndProc = procedure;
        windowClass.cbWndExtra = 4;
        windowClass.lpszClassName = className;
        // Two threads may race to register the class; the loser finds it registered.
        if (!RegisterClassA(windowClass) && !GetClassInfoA(className)) return 0;
    }
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, className, "", WS_POPUP);
    if (window != 0) SetWindowLongA(window, 0, reinterpret_cast<intptr_t>(component));
    return window;
}

} // namespace platform
