// The slots' shared state: the slot URL, the client's hand-over between transactions, and the
// abort's marks. The completion handlers are in scheduler.cpp, the progress handler in
// progress.cpp, the worker's body in workers.cpp.
#include "app/transfer_slot.h"

#include <utility>

#include "sock/component_window.h"

namespace app {

TTransferSlot::TTransferSlot(int index, THttpClient* client, std::string headerFile)
    : Index(index), Client(client), HeaderFile(std::move(headerFile)) {}

std::string TTransferSlot::URL() const {
    std::lock_guard lock(FLock);
    return FCurrent ? FCurrent->URL : std::string();
}

bool TTransferSlot::IsFree() const {
    std::lock_guard lock(FLock);
    return !FCurrent;
}

// Makes a fresh assignment the slot's current one. FHolder is not touched, so an older, aborted
// transfer may still be using the client; the new one gets it later through AcquireClient.
std::shared_ptr<TAssignment> TTransferSlot::Assign(const std::string& url,
                                                   const std::string& targetPath) {
    auto assignment = std::make_shared<TAssignment>();
    assignment->URL = url;
    assignment->TargetPath = targetPath;
    std::lock_guard lock(FLock);
    FCurrent = assignment;
    return assignment;
}

// Compares identity, not the address: a worker that comes here late, after Abandon, finds null or
// a newer assignment and must not free the slot under it.
void TTransferSlot::Free(const std::shared_ptr<TAssignment>& assignment) {
    std::lock_guard lock(FLock);
    if (FCurrent == assignment) FCurrent.reset();
}

std::optional<std::string> TTransferSlot::Abandon() {
    std::optional<std::string> partial;
    {
        std::lock_guard lock(FLock);
        // A transfer whose completion has begun has its whole body: its file stays.
        if (FCurrent && !FCurrent->Finished) {
            FCurrent->Aborted = true;
            partial = FCurrent->TargetPath;
        }
        FCurrent.reset();
        // The holder can differ from FCurrent: TryAcquireClient sets only FHolder, and an earlier
        // transfer may still be leaving the client. It is marked too, but its path is not
        // returned.
        if (FHolder && !FHolder->Finished) FHolder->Aborted = true;
    }
    FClientFree.notify_all(); // an aborted worker waiting for the client gives up
    return partial;
}

bool TTransferSlot::OwnsTarget(const std::string& targetPath) const {
    std::lock_guard lock(FLock);
    return (FCurrent && !FCurrent->Aborted && FCurrent->TargetPath == targetPath) ||
           (FHolder && !FHolder->Aborted && FHolder->TargetPath == targetPath);
}

bool TTransferSlot::AcquireClient(const std::shared_ptr<TAssignment>& assignment) {
    std::unique_lock lock(FLock);
    // Aborted and FClosed are changed under FLock, so neither change can slip in between this test
    // and the sleep and leave the worker waiting.
    FClientFree.wait(lock, [&] { return !FHolder || assignment->Aborted || FClosed; });
    // The wait can also end with the client free and the assignment aborted; the abort wins, and
    // FHolder stays unset.
    if (assignment->Aborted || FClosed) return false;
    FHolder = assignment;
    return true;
}

bool TTransferSlot::TryAcquireClient(const std::shared_ptr<TAssignment>& assignment) {
    std::lock_guard lock(FLock);
    if (FHolder || FClosed) return false;
    FHolder = assignment;
    return true;
}

void TTransferSlot::ReleaseClient() {
    {
        std::lock_guard lock(FLock);
        FHolder.reset();
    }
    // Wakes all waiters, since a single wake-up could go to an aborted one that returns without
    // taking the client, while another goes on waiting.
    FClientFree.notify_all();
}

bool TTransferSlot::ClientInUse() const {
    std::lock_guard lock(FLock);
    return FHolder != nullptr;
}

std::shared_ptr<TAssignment> TTransferSlot::Holder() const {
    std::lock_guard lock(FLock);
    return FHolder;
}

bool TTransferSlot::AbortStaleHolder() {
    std::lock_guard lock(FLock);
    // A holder that is neither aborted nor in a closed slot is running normally and must not be
    // stopped; false here also lets the retry timer end.
    if (!FHolder || !(FHolder->Aborted || FClosed)) return false;
    // Under the lock, so the request can only reach the transfer it was meant for: the next
    // holder takes the client after this and begins by clearing it.
    Client->Abort();
    return true;
}

// Uses the same lock as Abandon, which skips finished assignments, so a transfer is marked either
// aborted or finished. Completed calls this after its 100 ms wait and returns on false, without
// clean-up or report.
bool TTransferSlot::Finish(const std::shared_ptr<TAssignment>& assignment) {
    std::lock_guard lock(FLock);
    if (assignment->Aborted || FClosed) return false;
    assignment->Finished = true;
    return true;
}

// Closing marks no assignment: FClosed alone makes AcquireClient, TryAcquireClient and Finish
// return false, and nothing resets it.
void TTransferSlot::Close() {
    {
        std::lock_guard lock(FLock);
        FClosed = true;
    }
    FClientFree.notify_all();
    Client->Abort();
}

bool TTransferSlot::Closed() const {
    std::lock_guard lock(FLock);
    return FClosed;
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr char RetryWindowClass[] = "QuillbatchAbortRetry";
constexpr uintptr_t RetryTimerId = 1;
// How often the abort is repeated while an aborted transfer still holds its client.
constexpr uint32_t AbortRetryMs = 10;

} // namespace

TTransfers::TTransfers() : FComponents(std::make_unique<platform::TComponent>(nullptr)) {
    FRetryWindow = CreateComponentWindow(RetryWindowClass, &TTransfers::RetryWindowProc, this);
    const struct {
        const char* body;
        const char* header;
    } settings[SlotCount] = {{"Temp1.htm", "Temp1.txt"}, {"Temp2.htm", "Temp2.txt"}};
    for (int i = 0; i < SlotCount; ++i) {
        // Created on the main thread: their hidden notification windows belong to it.
        auto* client = new THttpClient(FComponents.get());
        client->Port = 80;
        client->ReportLevel = 0;
        client->Body = settings[i].body;
        client->Header = settings[i].header;
        client->InputFileMode = true;
        client->OutputFileMode = true;
        client->ProxyPort = 0;
        FSlots[i] = std::make_unique<TTransferSlot>(i, client, settings[i].header);
    }
    THttpClient* client1 = FSlots[0]->Client;
    THttpClient* client2 = FSlots[1]->Client;
    // The handlers hold a bare this, which works because the clients belong to FComponents and go
    // in the destructor.
    client1->OnPacketRecvd = [this](platform::TComponent* sender) {
        HttpClient1PacketRecvd(sender);
    };
    client2->OnPacketRecvd = [this](platform::TComponent* sender) {
        HttpClient2PacketRecvd(sender);
    };
    client1->OnSuccess = [this](CmdType cmd) { HttpClient1Success(cmd); };
    client1->OnFailure = [this](CmdType cmd) { HttpClient1Failure(cmd); };
    client2->OnSuccess = [this](CmdType cmd) { HttpClient2Success(cmd); };
    client2->OnFailure = [this](CmdType cmd) { HttpClient2Failure(cmd); };
}

// The order matters: the retry window goes first, as its procedure walks FSlots, then the slots,
// which keep bare client pointers, and last the clients themselves.
TTransfers::~TTransfers() {
    platform::DestroyWindow(FRetryWindow);
    FSlots = {};
    FComponents.reset();
}

void TTransfers::AppendWork(const std::string& url) {
    std::lock_guard lock(FWorkLock);
    FWork.push_back(url);
}

// Tests and removes under one lock, so an empty queue gives nullopt, whatever WorkCount said
// before.
std::optional<std::string> TTransfers::TakeWork() {
    std::lock_guard lock(FWorkLock);
    if (FWork.empty()) return std::nullopt;
    std::string url = std::move(FWork.front());
    FWork.pop_front();
    return url;
}

void TTransfers::ClearWork() {
    std::lock_guard lock(FWorkLock);
    FWork.clear();
}

size_t TTransfers::WorkCount() const {
    std::lock_guard lock(FWorkLock);
    return FWork.size();
}

std::vector<std::string> TTransfers::WorkCopy() const {
    std::lock_guard lock(FWorkLock);
    return {FWork.begin(), FWork.end()};
}

void TTransfers::RepeatAbort() {
    platform::SetTimer(FRetryWindow, RetryTimerId, AbortRetryMs);
}

platform::LRESULT TTransfers::RetryWindowProc(platform::HWND window, uint32_t message,
                                              platform::WPARAM wParam, platform::LPARAM lParam) {
    auto* transfers = reinterpret_cast<TTransfers*>(platform::GetWindowLongA(window, 0));
    if (transfers == nullptr || message != platform::WM_TIMER)
        return platform::DefWindowProcA(window, message, wParam, lParam);
    bool pending = false;
    // The |= does not short-circuit, so the second slot gets its abort request even when the first
    // is still pending.
    for (auto& slot : transfers->FSlots) pending |= slot->AbortStaleHolder();
    if (!pending) platform::KillTimer(window, RetryTimerId);
    return 0;
}

void TTransfers::Close() {
    // Set before the slots close, so a completion handler that starts from now on returns at its
    // first check.
    FClosed = true;
    Gui.Close();
    for (auto& slot : FSlots) slot->Close();
    // A worker that has taken its client but not yet begun to connect drops the request.
    RepeatAbort();
}

} // namespace app
