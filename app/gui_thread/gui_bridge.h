// The one road onto the GUI thread, and the application's error report.
//
// Everything another thread has for the GUI thread (a slot's progress and outcomes, an error
// to report) is a task in the GUI thread's own queue, and the same queue wakes Qt's event loop
// for a signal that came to the process. Nothing else reaches the GUI thread.
#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace app {

// The caption of the application's error report.
inline const std::string ApplicationTitle = "Quillbatch";

// Makes the calling thread the GUI thread: its queue and window timers run inside Qt's event
// loop, and unhandled exceptions go to ReportException. Calling it again does nothing.
void InstallGuiBridge();

// Runs `work` on the GUI thread soon, in the order posted, inside the error report's guard;
// callable from any thread once the bridge is installed, and it never waits. What is posted
// while the program ends may never run, and is then never destroyed either, so a thread may
// hand over the last reference to something that must not go down with it.
void RunOnGuiThread(std::function<void()> work);

// Calls `tick` on the GUI thread every `intervalMs` milliseconds until it returns false; from
// any thread.
void RepeatOnGuiThread(int intervalMs, std::function<bool()> tick);

// SIGINT and SIGTERM are taken to the GUI thread, where `handle` gets each signal's number
// (an empty `handle` ends the watch); StopWatchingSignals gives them back their default, so
// that a second Ctrl-C ends the program at once. False when the signals cannot be caught.
bool WatchSignals(std::function<void(int signal)> handle);
void StopWatchingSignals();

// The application's error report: a modal error box with the exception's text. On another
// thread the report is carried to the GUI thread. Never throws.
void ReportException(const std::exception& error);

// Runs one window handler; an exception that escapes it goes to the error report, so none
// ever crosses Qt's event loop.
template <class Handler> void RunGuarded(Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& error) {
        ReportException(error);
    } catch (...) {
        ReportException(std::runtime_error("Unknown error"));
    }
}

} // namespace app
