/*
 * Carries events and object references from worker threads to the GUI thread, each through a
 * mutex-guarded list and a window message. Post and PostProgress append by way of Push, and Take
 * empties the list in one swap. Attach has to come before the first post, since a wake goes out
 * only when an event enters an empty list with a window set.
 */
#include "app/gui_queue.h"

#include <utility>

namespace app {

void TGuiQueue::Attach(platform::HWND window) {
    std::lock_guard lock(FLock);
    FWindow = window;
}

void TGuiQueue::Close() {
    // Outlives the locked block, so the dropped events are destroyed after the mutex is free.
    std::list<TGuiEvent> dropped;
    {
        std::lock_guard lock(FLock);
        FClosed = true;
        FWindow = 0;
        dropped.swap(FEvents);
        FHasOpen = {false, false};
    }
}

void TGuiQueue::Push(std::list<TGuiEvent>&& events, std::unique_lock<std::mutex>& lock) {
    // Both are read under the lock: the splice fills the list, and Close may zero FWindow after
    // the unlock.
    const bool wake = FEvents.empty() && FWindow != 0;
    const platform::HWND window = FWindow;
    FEvents.splice(FEvents.end(), events);
    lock.unlock();
    // One wake per batch: the GUI thread takes the whole list when it comes.
    if (wake) platform::PostMessage(window, WM_GUIEVENTS, 0, 0);
}

void TGuiQueue::Post(TGuiEvent event) {
    std::list<TGuiEvent> one;
    one.push_back(std::move(event));
    std::unique_lock lock(FLock);
    if (FClosed) return;
    // Progress, a reset, then progress again stay three events; without this line the newer
    // progress would replace the first and come before the reset.
    FHasOpen = {false, false};
    Push(std::move(one), lock);
}

void TGuiQueue::PostProgress(int slot, std::shared_ptr<const TAssignment> owner,
                             const core::TProgressLine& line) {
    std::list<TGuiEvent> one;
    std::unique_lock lock(FLock);
    if (FClosed) return;
    // The waiting event keeps its place and the list is already non-empty, so no wake is sent.
    // `slot` must be 0 or 1, as nothing checks it.
    if (FHasOpen[slot]) {
        FOpen[slot]->Line = line;
        FOpen[slot]->Owner = std::move(owner);
        return;
    }
    TGuiEvent event;
    event.Kind = TGuiEvent::TKind::Progress;
    event.Slot = slot;
    event.Owner = std::move(owner);
    event.Line = line;
    one.push_back(std::move(event));
    FOpen[slot] = one.begin(); // splice keeps the iterator valid
    FHasOpen[slot] = true;
    Push(std::move(one), lock);
}

std::list<TGuiEvent> TGuiQueue::Take() {
    std::list<TGuiEvent> taken;
    std::lock_guard lock(FLock);
    taken.swap(FEvents);
    // The saved iterators now point into `taken`; left open, a worker would write into events the
    // GUI thread is reading.
    FHasOpen = {false, false};
    return taken;
}

namespace {

// Never destroyed: workers may hand over their last reference at any moment, also while the
// program is ending.
struct TReleaser {
    std::mutex Lock;
    std::vector<std::shared_ptr<void>> Objects;
    platform::HWND Window = 0;
};

TReleaser* releaser = nullptr;
std::once_flag releaserOnce;
constexpr char ReleaserClass[] = "QuillbatchGuiReleaser";
constexpr uint32_t WM_RELEASE = platform::WM_USER + 201;

platform::LRESULT ReleaserProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                               platform::LPARAM lParam) {
    if (message != WM_RELEASE) return platform::DefWindowProcA(window, message, wParam, lParam);
    // Swapped out so that destructors run without the mutex; one that calls ReleaseOnGuiThread
    // would otherwise lock it twice on one thread.
    std::vector<std::shared_ptr<void>> objects;
    {
        std::lock_guard lock(releaser->Lock);
        objects.swap(releaser->Objects);
    }
    objects.clear(); // here, on the GUI thread
    return 0;
}

} // namespace

void InstallGuiReleaser() {
    std::call_once(releaserOnce, [] {
        releaser = new TReleaser;
        platform::WNDCLASSA windowClass;
        windowClass.lpfnWndProc = &ReleaserProc;
        windowClass.lpszClassName = ReleaserClass;
        platform::RegisterClassA(windowClass);
        releaser->Window = platform::CreateWindowExA(platform::WS_EX_TOOLWINDOW, ReleaserClass, "",
                                                     platform::WS_POPUP);
    });
}

void ReleaseOnGuiThread(std::shared_ptr<void> object) {
    if (!releaser || releaser->Window == 0) return; // `object` goes here, as a last resort
    bool wake;
    {
        std::lock_guard lock(releaser->Lock);
        // Three objects added before ReleaserProc runs cost one message.
        wake = releaser->Objects.empty();
        releaser->Objects.push_back(std::move(object));
    }
    if (wake) platform::PostMessage(releaser->Window, WM_RELEASE, 0, 0);
}

} // namespace app
