// The worker's body: wait for the slot's client, run Get, and clean up after it.
#include "app/workers.h"

#include <atomic>

#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace app {

namespace {

std::atomic<int> liveWorkers{0};

} // namespace

int LiveWorkers() {
    return liveWorkers.load();
}

TSlotWorker::TSlotWorker(std::shared_ptr<TTransfers> transfers, int slot,
                         std::shared_ptr<TAssignment> assignment)
    : FTransfers(std::move(transfers)), FSlot(slot), FAssignment(std::move(assignment)) {
    ++liveWorkers;
}

TSlotWorker::~TSlotWorker() {
    --liveWorkers;
}

void TSlotWorker::Execute() {
    FTransfers->RunTransfer(FSlot, FAssignment);
    // After the window has closed this may be the last reference to the clients, whose
    // notification windows belong to the GUI thread.
    ReleaseOnGuiThread(std::move(FTransfers));
}

void TTransfers::RunTransfer(int index, const std::shared_ptr<TAssignment>& assignment) {
    TTransferSlot& slot = *FSlots[index];
    // The slot's previous transfer may still be closing its connection: one transaction per
    // client, so this worker waits for it (the GUI thread never does).
    TGuiEvent released;
    released.Kind = TGuiEvent::TKind::Released;
    released.Slot = index;
    if (!slot.AcquireClient(assignment)) {
        Gui.Post(std::move(released));
        return;
    }
    // Set only now: the previous holder read Body until it let go of the client.
    slot.Client->Body = assignment->TargetPath;
    // An error before the body leaves the counters of the previous transfer otherwise.
    slot.Client->BytesReceived = 0;
    slot.Client->BytesExpected = 0;
    bool raised = false;
    std::string error;
    try {
        slot.Client->Get(assignment->URL);
    } catch (const platform::Exception& e) {
        // The whole text: a file name in it may hold a NUL, where what() would stop.
        raised = true;
        error = e.message();
    } catch (const std::exception& e) {
        raised = true;
        error = e.what();
    } catch (...) {
        raised = true;
        error = "Unknown error";
    }
    if (Closed()) {
        // The window has gone: the program is ending, and the partial file stays.
    } else if (assignment->Aborted) {
        // The abort may have deleted the file before this transfer created or last wrote it.
        // Another slot writing a file of the same name keeps it.
        if (!FSlots[1 - index]->OwnsTarget(assignment->TargetPath))
            platform::DeleteFile(assignment->TargetPath);
        platform::DeleteFile(slot.HeaderFile);
    } else if (!assignment->Finished && slot.Finish(assignment)) {
        // No completion handler ran (an unknown host, a refused connection, an unsupported
        // address, a file that cannot be created): the slot is freed all the same, so one bad
        // address never stalls it.
        CleanUpSlot(slot);
        slot.Free(assignment);
        Report(*assignment, slot, false, raised ? error : "no answer");
    }
    slot.ReleaseClient();
    // Last, after every other event of this transfer: the window counts the run's transfers
    // by these.
    Gui.Post(std::move(released));
}

} // namespace app
