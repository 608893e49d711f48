// Hidden windows, per-thread message queues and window timers.
//
// Locks: the window table has one mutex, each thread's queue has its own. Neither is ever held
// while a window procedure or a hook runs, because a window procedure may destroy windows,
// post messages, set timers or pump the queue again.
#include "platform/messages.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/message_queue.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A message to window 0 is a thread task: BeforeDispatch is the task.
struct TQueuedMessage {
    HWND Window;
    uint32_t Message;
    WPARAM WParam;
    LPARAM LParam;
    std::function<void()> BeforeDispatch;
};

struct TWindowTimer {
    HWND Window;
    uintptr_t Id;
    uint32_t Interval;
    Clock::time_point Due;
    uint64_t Serial; // tells a timer apart from a later one with the same window and id
};

// One per thread that ever created a window or pumped: its posted messages and the timers of
// its windows.
struct TThreadQueue {
    TThreadId Id = 0; // set once, before any other thread can see the queue
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<TQueuedMessage> Messages;
    std::vector<TWindowTimer> Timers;
    std::shared_ptr<std::function<void()>> WakeHook;
    // Readable once something was posted while the thread waits for a socket (see
    // BeginSocketWait); -1 until it first waits. Written and closed under Mutex only, so that no
    // write ever reaches a reused descriptor.
    int WakeFd = -1;
    bool SocketWaiting = false;
    bool WakeWritten = false; // WakeFd holds a count that EndSocketWait is to take
    bool Ended = false;       // the owner thread has exited: nothing will ever be dispatched
};

struct TWindowClass {
    WNDPROC Proc;
    int WndExtra;
};

struct TWindow {
    WNDPROC Proc;
    int WndExtra;
    std::shared_ptr<TThreadQueue> Owner;
    intptr_t Slot0 = 0;
};

// Process-wide state. It is deliberately never destroyed: detached lookup threads and the
// socket notifier may still post while the process exits.
struct TRegistry {
    std::mutex Mutex;
    std::map<std::string, TWindowClass> Classes;
    std::unordered_map<HWND, TWindow> Windows;
    HWND NextWindow = 0x100;
    uint64_t NextTimerSerial = 1;

    std::mutex HookMutex;
    std::function<void(const std::exception&)> ExceptionHandler;

    // Every thread that asked for its id, while it lives.
    std::unordered_map<TThreadId, std::weak_ptr<TThreadQueue>> Threads;
    TThreadId NextThread = 1;
};

TRegistry& Registry() {
    static TRegistry* registry = new TRegistry;
    return *registry;
}

std::atomic<std::thread::id> gGuiThread{};
std::atomic<TThreadId> gGuiThreadId{0};

std::shared_ptr<TThreadQueue> CurrentQueue();

// Ends the thread's life as a window owner: its windows go away with it, as they do on the
// platform, so messages posted to them later are dropped instead of piling up.
struct TThreadState {
    std::shared_ptr<TThreadQueue> Queue = std::make_shared<TThreadQueue>();
    TThreadState() {
        TRegistry& registry = Registry();
        std::lock_guard lock(registry.Mutex);
        Queue->Id = registry.NextThread++;
        registry.Threads.emplace(Queue->Id, Queue);
    }
    ~TThreadState() {
        TRegistry& registry = Registry();
        {
            std::lock_guard lock(registry.Mutex);
            std::erase_if(registry.Windows,
                          [this](const auto& entry) { return entry.second.Owner == Queue; });
            registry.Threads.erase(Queue->Id);
        }
        std::deque<TQueuedMessage> dropped;
        {
            std::lock_guard lock(Queue->Mutex);
            Queue->Ended = true;
            dropped.swap(Queue->Messages);
            Queue->Timers.clear();
            if (Queue->WakeFd >= 0) ::close(std::exchange(Queue->WakeFd, -1));
        }
        // Tasks that never ran go where nothing destroys them: one may hold the last reference
        // to something that must not be torn down while the process exits under it.
        if (!dropped.empty()) {
            static auto* const unrun = new std::deque<TQueuedMessage>;
            std::lock_guard lock(registry.Mutex);
            for (TQueuedMessage& message : dropped) unrun->push_back(std::move(message));
        }
    }
};

std::shared_ptr<TThreadQueue> CurrentQueue() {
    thread_local TThreadState state;
    return state.Queue;
}

std::shared_ptr<TThreadQueue> OwnerOf(HWND window) {
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Mutex);
    auto found = registry.Windows.find(window);
    return found == registry.Windows.end() ? nullptr : found->second.Owner;
}

// Tells the owner thread that its queue or its timers changed: waiters re-check, and the GUI
// thread's event loop is asked (through its hook) to dispatch later.
void Wake(TThreadQueue& queue, std::unique_lock<std::mutex>& lock) {
    auto hook = queue.WakeHook;
    // Only a wait for a socket needs the descriptor: a thread that is not waiting, or is
    // waiting for its queue itself, sees the change anyway.
    if (queue.SocketWaiting && !queue.WakeWritten && queue.WakeFd >= 0) {
        const uint64_t one = 1;
        // A full counter is as readable as one; nothing is lost by a write that fails.
        [[maybe_unused]] const ssize_t written = ::write(queue.WakeFd, &one, sizeof one);
        queue.WakeWritten = true;
    }
    lock.unlock();
    queue.Changed.notify_all();
    if (hook && *hook) (*hook)();
}

void ReportEscapedException(const std::exception& error) {
    try {
        HandleException(error);
    } catch (...) {
        // The handler itself failed; there is nobody left to tell.
    }
}

void Deliver(TQueuedMessage& message) {
    WNDPROC proc = nullptr;
    if (message.Window != 0) {
        {
            TRegistry& registry = Registry();
            std::lock_guard lock(registry.Mutex);
            auto found = registry.Windows.find(message.Window);
            if (found != registry.Windows.end()) proc = found->second.Proc;
        }
        if (!proc) return; // the window was destroyed after the post: dropped
    }
    // An exception must not unwind through the dispatcher: the rest of the queue still belongs
    // to other windows. It goes to the application's exception display instead.
    try {
        if (message.BeforeDispatch) message.BeforeDispatch();
        if (proc) proc(message.Window, message.Message, message.WParam, message.LParam);
    } catch (const std::exception& error) {
        ReportEscapedException(error);
    } catch (...) {
        ReportEscapedException(std::runtime_error("Unknown exception in a window procedure"));
    }
}

bool PostToQueue(const std::shared_ptr<TThreadQueue>& owner, TQueuedMessage message) {
    if (!owner) return false;
    std::unique_lock lock(owner->Mutex);
    if (owner->Ended) return false;
    owner->Messages.push_back(std::move(message));
    Wake(*owner, lock);
    return true;
}

std::chrono::milliseconds UntilNextTimer(const TThreadQueue& queue, Clock::time_point now,
                                         bool& any) {
    any = false;
    Clock::time_point earliest = Clock::time_point::max();
    for (const auto& timer : queue.Timers) earliest = std::min(earliest, timer.Due);
    if (earliest == Clock::time_point::max()) return std::chrono::milliseconds(0);
    any = true;
    if (earliest <= now) return std::chrono::milliseconds(0);
    // Rounded up, so a caller sleeping this long finds the timer due.
    return std::chrono::ceil<std::chrono::milliseconds>(earliest - now);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Classes and windows

bool GetClassInfoA(const std::string& className) {
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Mutex);
    return registry.Classes.count(className) != 0;
}

bool RegisterClassA(const WNDCLASSA& windowClass) {
    if (!windowClass.lpfnWndProc || windowClass.lpszClassName.empty()) return false;
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Mutex);
    return registry.Classes
        .emplace(windowClass.lpszClassName,
                 TWindowClass{windowClass.lpfnWndProc, windowClass.cbWndExtra})
        .second;
}

HWND CreateWindowExA(uint32_t, const std::string& className, const std::string&, uint32_t) {
    std::shared_ptr<TThreadQueue> owner = CurrentQueue();
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Mutex);
    auto found = registry.Classes.find(className);
    if (found == registry.Classes.end()) return 0;
    const HWND window = registry.NextWindow++;
    registry.Windows.emplace(window, TWindow{found->second.Proc, found->second.WndExtra, owner});
    return window;
}

bool DestroyWindow(HWND window) {
    std::shared_ptr<TThreadQueue> owner;
    {
        TRegistry& registry = Registry();
        std::lock_guard lock(registry.Mutex);
        auto found = registry.Windows.find(window);
        if (found == registry.Windows.end()) return false;
        owner = found->second.Owner;
        registry.Windows.erase(found);
    }
    // Its timers die with it; messages still queued for it are dropped when they come up.
    std::unique_lock lock(owner->Mutex);
    std::erase_if(owner->Timers, [window](const TWindowTimer& t) { return t.Window == window; });
    Wake(*owner, lock);
    return true;
}

bool IsWindow(HWND window) {
    return OwnerOf(window) != nullptr;
}

intptr_t SetWindowLongA(HWND window, int index, intptr_t value) {
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Mutex);
    auto found = registry.Windows.find(window);
    if (found == registry.Windows.end() || index != 0 || found->second.WndExtra < 4) return 0;
    return std::exchange(found->second.Slot0, value);
}

intptr_t GetWindowLongA(HWND window, int index) {
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Mutex);
    auto found = registry.Windows.find(window);
    if (found == registry.Windows.end() || index != 0 || found->second.WndExtra < 4) return 0;
    return found->second.Slot0;
}

LRESULT DefWindowProcA(HWND, uint32_t, WPARAM, LPARAM) {
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Posting and timers

bool PostMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (window == 0) return false;
    return PostToQueue(OwnerOf(window), TQueuedMessage{window, message, wParam, lParam, nullptr});
}

bool detail::PostMessageWithAction(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam,
                                   std::function<void()> beforeDispatch) {
    if (window == 0) return false;
    return PostToQueue(OwnerOf(window),
                       TQueuedMessage{window, message, wParam, lParam, std::move(beforeDispatch)});
}

TThreadId GetCurrentThreadId() {
    return CurrentQueue()->Id;
}

TThreadId GetWindowThreadProcessId(HWND window) {
    const std::shared_ptr<TThreadQueue> owner = OwnerOf(window);
    return owner ? owner->Id : 0;
}

bool PostThreadTask(TThreadId thread, std::function<void()> task) {
    std::shared_ptr<TThreadQueue> owner;
    {
        TRegistry& registry = Registry();
        std::lock_guard lock(registry.Mutex);
        const auto found = registry.Threads.find(thread);
        if (found != registry.Threads.end()) owner = found->second.lock();
    }
    return PostToQueue(owner, TQueuedMessage{0, 0, 0, 0, std::move(task)});
}

uintptr_t SetTimer(HWND window, uintptr_t id, uint32_t interval) {
    if (interval == 0 || id == 0) return 0;
    std::shared_ptr<TThreadQueue> owner;
    uint64_t serial = 0;
    {
        TRegistry& registry = Registry();
        std::lock_guard lock(registry.Mutex);
        auto found = registry.Windows.find(window);
        if (found == registry.Windows.end()) return 0;
        owner = found->second.Owner;
        serial = registry.NextTimerSerial++;
    }
    std::unique_lock lock(owner->Mutex);
    if (owner->Ended) return 0;
    // Setting a running timer again restarts its countdown with the new interval.
    std::erase_if(owner->Timers,
                  [&](const TWindowTimer& t) { return t.Window == window && t.Id == id; });
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(interval);
    // The owner already wakes for a timer due no later than this one, and then looks at all of
    // its timers: waking it now would change nothing, and costs the GUI thread a pass.
    const bool dueAfterAnother = std::any_of(owner->Timers.begin(), owner->Timers.end(),
                                             [&](const TWindowTimer& t) { return t.Due <= due; });
    owner->Timers.push_back(TWindowTimer{window, id, interval, due, serial});
    if (!dueAfterAnother) Wake(*owner, lock);
    return id;
}

bool KillTimer(HWND window, uintptr_t id) {
    std::shared_ptr<TThreadQueue> owner = OwnerOf(window);
    if (!owner) return false;
    std::unique_lock lock(owner->Mutex);
    const size_t removed = std::erase_if(
        owner->Timers, [&](const TWindowTimer& t) { return t.Window == window && t.Id == id; });
    // No wake: a timer gone never makes the owner's next wake-up earlier. The owner wakes when
    // the timer would have been due, finds nothing due and waits for the next one.
    return removed != 0;
}

// ---------------------------------------------------------------------------------------------
// Pumping

void DispatchThreadMessages() {
    std::shared_ptr<TThreadQueue> queue = CurrentQueue();
    // Only what is queued now: a window procedure that posts to itself must not keep this call
    // from returning.
    size_t pending;
    {
        std::lock_guard lock(queue->Mutex);
        pending = queue->Messages.size();
    }
    for (; pending > 0; --pending) {
        TQueuedMessage message;
        {
            std::lock_guard lock(queue->Mutex);
            if (queue->Messages.empty()) break; // a nested pump got there first
            message = std::move(queue->Messages.front());
            queue->Messages.pop_front();
        }
        Deliver(message);
    }

    // Like the platform's, a timer that fell behind fires once, not once per missed interval;
    // its next expiry counts from now.
    std::vector<std::pair<uint64_t, TQueuedMessage>> due;
    {
        std::lock_guard lock(queue->Mutex);
        const auto now = Clock::now();
        for (auto& timer : queue->Timers) {
            if (timer.Due > now) continue;
            timer.Due = now + std::chrono::milliseconds(timer.Interval);
            due.push_back(
                {timer.Serial, TQueuedMessage{timer.Window, WM_TIMER, timer.Id, 0, nullptr}});
        }
    }
    for (auto& [serial, message] : due) {
        bool alive;
        {
            // An earlier WM_TIMER of this pass may have killed this timer.
            std::lock_guard lock(queue->Mutex);
            alive = std::any_of(
                queue->Timers.begin(), queue->Timers.end(),
                [serial = serial](const TWindowTimer& t) { return t.Serial == serial; });
        }
        if (alive) Deliver(message);
    }
}

void ProcessMessages() {
    DispatchThreadMessages();
}

bool WaitMessage(uint32_t timeoutMs) {
    std::shared_ptr<TThreadQueue> queue = CurrentQueue();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(queue->Mutex);
    for (;;) {
        if (!queue->Messages.empty()) return true;
        const auto now = Clock::now();
        bool anyTimer = false;
        const auto untilTimer = UntilNextTimer(*queue, now, anyTimer);
        if (anyTimer && untilTimer.count() == 0) return true;
        if (now >= deadline) return false;
        auto wakeAt = deadline;
        if (anyTimer) wakeAt = std::min(wakeAt, now + untilTimer);
        queue->Changed.wait_until(lock, wakeAt);
    }
}

int32_t MillisecondsToNextTimer() {
    std::shared_ptr<TThreadQueue> queue = CurrentQueue();
    std::lock_guard lock(queue->Mutex);
    bool anyTimer = false;
    const auto untilTimer = UntilNextTimer(*queue, Clock::now(), anyTimer);
    if (!anyTimer) return -1;
    return static_cast<int32_t>(std::min<int64_t>(untilTimer.count(), INT32_MAX));
}

int BeginSocketWait() {
    std::shared_ptr<TThreadQueue> queue = CurrentQueue();
    std::lock_guard lock(queue->Mutex);
    if (!queue->Messages.empty()) return NoSocketWait;
    if (queue->WakeFd < 0) queue->WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    queue->SocketWaiting = true;
    return queue->WakeFd;
}

void EndSocketWait() {
    std::shared_ptr<TThreadQueue> queue = CurrentQueue();
    std::lock_guard lock(queue->Mutex);
    queue->SocketWaiting = false;
    if (!std::exchange(queue->WakeWritten, false)) return;
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = ::read(queue->WakeFd, &count, sizeof count);
}

// ---------------------------------------------------------------------------------------------
// The GUI thread's hooks and the exception display

void SetThreadWakeHook(std::function<void()> wake) {
    gGuiThread = std::this_thread::get_id();
    gGuiThreadId = GetCurrentThreadId();
    std::shared_ptr<TThreadQueue> queue = CurrentQueue();
    std::lock_guard lock(queue->Mutex);
    queue->WakeHook = std::make_shared<std::function<void()>>(std::move(wake));
}

bool IsGuiThread() {
    return gGuiThread.load() == std::this_thread::get_id();
}

TThreadId GuiThreadId() {
    return gGuiThreadId.load();
}

void SetExceptionHandler(std::function<void(const std::exception&)> handler) {
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.HookMutex);
    registry.ExceptionHandler = std::move(handler);
}

void HandleException(const std::exception& error) {
    std::function<void(const std::exception&)> handler;
    {
        TRegistry& registry = Registry();
        std::lock_guard lock(registry.HookMutex);
        handler = registry.ExceptionHandler;
    }
    if (handler) {
        handler(error);
    } else {
        std::fprintf(stderr, "%s\n", error.what());
    }
}

} // namespace platform
