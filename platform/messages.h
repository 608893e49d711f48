// Hidden windows, per-thread message queues and window timers.
//
// A window belongs to the thread that created it; messages posted to it (from any thread)
// are queued for that thread and reach the window procedure only when that thread pumps
// (ProcessMessages, WaitMessage, or the GUI hook below). Handles are numbers that are never
// reused, so a message or call aimed at a destroyed window is simply dropped.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace platform {

using HWND = uintptr_t; // 0 = no window
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WNDPROC = LRESULT (*)(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

constexpr uint32_t WM_ACTIVATEAPP = 0x001C;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;
constexpr uint32_t WS_POPUP = 0x80000000;

struct WNDCLASSA {
    uint32_t style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0; // bytes of extra slots; slot 0 needs at least 4
    std::string lpszClassName;
};

// Window classes are registered once per process and never unregistered.
bool GetClassInfoA(const std::string& className);
bool RegisterClassA(const WNDCLASSA& windowClass);
// Creates a hidden window owned by the calling thread; 0 when the class is unknown.
HWND CreateWindowExA(uint32_t exStyle, const std::string& className, const std::string& title,
                     uint32_t style);
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
// Slot 0 of the window's extra bytes, wide enough for an object pointer here.
intptr_t SetWindowLongA(HWND window, int index, intptr_t value);
intptr_t GetWindowLongA(HWND window, int index);
LRESULT DefWindowProcA(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

// Appends to the owner thread's queue and wakes it; false when the window is gone.
bool PostMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

// A thread's queue addressed without a window, as the platform's thread messages are. 0 names
// no thread.
using TThreadId = uint64_t;
// The calling thread's id.
TThreadId GetCurrentThreadId();
// The id of the thread that owns `window`; 0 when there is no such window.
TThreadId GetWindowThreadProcessId(HWND window);
// Runs `task` on the thread the next time it dispatches, in order with the messages of its
// windows. False once the thread has ended (or for an unknown id); `task` is then dropped
// unrun.
bool PostThreadTask(TThreadId thread, std::function<void()> task);

// WM_TIMER every `interval` ms to `window` (on its owner thread) until KillTimer. May be called
// from any thread. A timer that fell behind fires once, not once per missed interval.
// Returns the id, or 0 on failure (no such window, interval 0 or id 0).
uintptr_t SetTimer(HWND window, uintptr_t id, uint32_t interval);
bool KillTimer(HWND window, uintptr_t id);

// Dispatches the calling thread's pending messages and due timers, then returns without
// waiting. Messages posted meanwhile wait for the next call, so a window that posts to itself
// cannot keep the caller here. An exception escaping a window procedure goes to
// HandleException and the dispatch goes on. Socket waits call it on their own slot thread; the
// GUI thread never waits, so the toolkit's events are never pumped from here.
void ProcessMessages();
void DispatchThreadMessages();
// Blocks the calling thread until a message is queued for it, a timer of its windows is due,
// or `timeoutMs` passes. Returns true when there is something to dispatch.
bool WaitMessage(uint32_t timeoutMs);
// Milliseconds until the calling thread's next window timer is due; -1 when none runs.
int32_t MillisecondsToNextTimer();
// The calling thread is about to wait for a socket: the wait is to end for a message too.
// Returns a descriptor that becomes readable once something is posted to the thread's queue
// during the wait (-1 when none can be made), or NoSocketWait when something is queued already
// and the wait would only delay it. EndSocketWait ends every wait begun.
constexpr int NoSocketWait = -2;
int BeginSocketWait();
void EndSocketWait();

// The GUI thread's event loop is not ours. It registers a wake hook for its own queue, called from
// any thread when a message is posted to the GUI thread or its timers change (the hook must only
// schedule a later dispatch). It is set on the GUI thread, which thereby becomes the GUI thread.
void SetThreadWakeHook(std::function<void()> wake);
bool IsGuiThread();
// The thread that set the hooks; 0 before that.
TThreadId GuiThreadId();

// Application.HandleException: the application-wide display of an unhandled exception.
// Without a handler the text goes to standard error.
void SetExceptionHandler(std::function<void(const std::exception&)> handler);
void HandleException(const std::exception& error);

} // namespace platform
