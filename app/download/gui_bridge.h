// The meeting point of the platform's message queues and Qt's event loop, and the
// application's error report.
#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace app {

// The caption of the application's error report.
inline const std::string ApplicationTitle = "Quillbatch";

// Registers, on the GUI thread, the platform hooks that let the main thread's message queue
// and window timers run inside Qt's event loop, that let ProcessMessages process Qt's events,
// and that send unhandled exceptions to ReportException. Calling it again does nothing.
void InstallGuiBridge();

// The app layer's one road onto the GUI thread. Runs `work` there soon, in the order posted,
// each inside the error report's guard; callable from any thread, and it never waits. What is
// posted while the program ends may never run, and is then never destroyed either, so a worker
// may hand over the last reference to something that must go on the GUI thread.
void RunOnGuiThread(std::function<void()> work);

// Calls `tick` on the GUI thread every `intervalMs` milliseconds until it returns false; from
// any thread.
void RepeatOnGuiThread(int intervalMs, std::function<bool()> tick);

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
