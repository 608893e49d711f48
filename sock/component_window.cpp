/*
 * Makes the hidden window through which a component receives its messages, registering the window
 * class the first time it is needed.
 */
#include "sock/component_window.h"

platform::HWND CreateComponentWindow(const char* className, platform::WNDPROC procedure,
                                     void* component) {
    if (!platform::GetClassInfoA(className)) {
        platform::WNDCLASSA windowClass;
        windowClass.lpfnWndProc = procedure;
        windowClass.cbWndExtra = 4;
        windowClass.lpszClassName = className;
        // Two threads may race to register the class; the loser finds it registered.
        if (!platform::RegisterClassA(windowClass) && !platform::GetClassInfoA(className)) return 0;
    }
    platform::HWND window =
        platform::CreateWindowExA(platform::WS_EX_TOOLWINDOW, className, "", platform::WS_POPUP);
    // Messages sent during creation reach the procedure before this store, so it must cope with a
    // zero value.
    if (window != 0) platform::SetWindowLongA(window, 0, reinterpret_cast<intptr_t>(component));
    return window;
}
