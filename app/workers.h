// The worker threads of the transfer slots: each runs one transfer and frees itself.
#pragma once

#include <memory>

#include "app/transfer_slot.h"
#include "platform/threads.h"

namespace app {

class TSlotWorker : public platform::TThread {
public:
    TSlotWorker(std::shared_ptr<TTransfers> transfers, int slot,
                std::shared_ptr<TAssignment> assignment);
    ~TSlotWorker() override;

protected:
    void Execute() override;

private:
    std::shared_ptr<TTransfers> FTransfers;
    const int FSlot;
    std::shared_ptr<TAssignment> FAssignment;
};

// Slot 1's worker.
class ThreadType1 : public TSlotWorker {
public:
    ThreadType1(std::shared_ptr<TTransfers> transfers, std::shared_ptr<TAssignment> assignment)
        : TSlotWorker(std::move(transfers), 0, std::move(assignment)) {}
};

// Slot 2's worker.
class ThreadType2 : public TSlotWorker {
public:
    ThreadType2(std::shared_ptr<TTransfers> transfers, std::shared_ptr<TAssignment> assignment)
        : TSlotWorker(std::move(transfers), 1, std::move(assignment)) {}
};

} // namespace app
