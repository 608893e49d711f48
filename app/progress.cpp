// The transfer progress display: each received piece updates its slot's progress line.
//
// The handler runs inside Get, on a worker for the slots and on the GUI thread for the page
// download. It works the line out where it runs and posts it; the GUI thread shows it.
#include "app/form1.h"
#include "platform/sysutils.h"

namespace app {

void TTransfers::HttpClient1PacketRecvd(platform::TComponent*) {
    PacketRecvd(0);
}

void TTransfers::HttpClient2PacketRecvd(platform::TComponent*) {
    PacketRecvd(1);
}

void TTransfers::PacketRecvd(int index) {
    TTransferSlot& slot = *FSlots[index];
    const std::shared_ptr<TAssignment> holder = slot.Holder();
    if (!holder) return;
    if (holder->Aborted || Closed()) {
        // The abort came before this transfer began to connect, which dropped its request;
        // here it takes effect.
        slot.Client->Abort();
        return;
    }
    const uint32_t tickBefore = platform::GetTickCount();
    const uint32_t tickNow = platform::GetTickCount();
    const core::TProgressLine line = core::ProgressOnPacket(
        slot.Measure, slot.Client->BytesExpected, slot.Client->BytesReceived, tickBefore, tickNow);
    Gui.PostProgress(index, holder, line);
}

} // namespace app

void TForm1::ShowProgress(int slot, const core::TProgressLine& line) {
    QProgressBar* bar = slot == 0 ? ProgressBar1 : ProgressBar2;
    bar->setMaximum(line.Maximum);
    bar->setValue(line.Position);
    (slot == 0 ? lKBps1 : lKbps2)->setText(app::Q(line.Speed));
    (slot == 0 ? lRemaining1 : lRemaining2)->setText(app::Q(line.Remaining));
}

void TForm1::ResetProgress(int slot) {
    // The remaining label keeps its last estimate, and the bar its range.
    (slot == 0 ? ProgressBar1 : ProgressBar2)->setValue(0);
    (slot == 0 ? lKBps1 : lKbps2)->setText(QStringLiteral("0 Kb/s"));
}
