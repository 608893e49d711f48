// The download scheduler: the Download button, the 400 ms tick, the two transfer slots, their
// completion handlers and the abort button.
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/gui_bridge.h"
#include "app/workers.h"
#include "core/target_path.h"
#include "platform/sysutils.h"
#include "sock/component_window.h"

namespace {

constexpr char TransferWindowClass[] = "QuillbatchTransferEvents";

} // namespace

// ---------------------------------------------------------------------------------------------
// Set-up and tear-down

void TForm1::CreateHttpClients() {
    app::InstallGuiReleaser();
    FTransfers = std::make_shared<app::TTransfers>();
    HttpClient1 = FTransfers->Slot(0).Client;
    HttpClient2 = FTransfers->Slot(1).Client;

    FTransferWindow = CreateComponentWindow(TransferWindowClass, &TForm1::TransferWindowProc, this);
    FTransfers->Gui.Attach(FTransferWindow);

    // The workers read the option; they never read a widget.
    FTransfers->AutoRefresh = AutoRefreshcb->isChecked();
    connect(AutoRefreshcb, &QCheckBox::toggled, this, [this](bool checked) {
        if (FTransfers) FTransfers->AutoRefresh = checked;
    });
}

void TForm1::CloseTransferSlots() {
    if (!FTransfers) return;
    Timer1->stop();
    // Running transfers are stopped and carry nothing here any more; their partial files stay.
    // The workers still hold the slots and their clients, so nothing waits for them.
    FTransfers->Close();
    platform::DestroyWindow(FTransferWindow);
    FTransferWindow = 0;
    FTransfers.reset();
}

platform::LRESULT TForm1::TransferWindowProc(platform::HWND window, uint32_t message,
                                             platform::WPARAM wParam, platform::LPARAM lParam) {
    auto* form = reinterpret_cast<TForm1*>(platform::GetWindowLongA(window, 0));
    if (form == nullptr || message != app::TGuiQueue::WM_GUIEVENTS)
        return platform::DefWindowProcA(window, message, wParam, lParam);
    form->ApplyTransferEvents();
    return 0;
}

void TForm1::ApplyTransferEvents() {
    using TKind = app::TGuiEvent::TKind;
    for (app::TGuiEvent& event : FTransfers->Gui.Take()) {
        switch (event.Kind) {
        case TKind::Progress:
            // A line from a transfer that has since been aborted must not bring the bar back.
            if (!event.Owner->Aborted) ShowProgress(event.Slot, event.Line);
            break;
        case TKind::ResetProgress:
            ResetProgress(event.Slot);
            break;
        case TKind::RefreshQueue:
            ListBox3->SetItems(event.Queue);
            break;
        case TKind::Finished:
            if (OnTransferFinished) app::RunGuarded([&] { OnTransferFinished(event.Outcome); });
            break;
        case TKind::Released:
            --FTransfersInFlight;
            break;
        }
        if (!FTransfers) return; // a handler above closed the window
    }
    CheckRunOver();
}

// ---------------------------------------------------------------------------------------------
// The run

std::string TForm1::FileNameFromURL(const std::string& URL) {
    return core::FileNameFromURL(URL);
}

void TForm1::QueueForDownload(const std::string& URL) {
    const std::string target = core::TargetPath(app::S(DestinationFolder->text()), URL);
    if (SkipExistingcb->isChecked() && platform::FileExists(target)) return;
    FTransfers->AppendWork(URL);
    DownloadQueue1->AddItem(URL);
}

void TForm1::Button3Click(QObject*) {
    Timer1->start();
    DisableButtons();
    for (const std::string& entry : ListBox3->Items()) QueueForDownload(entry);
    FRunActive = true;
}

void TForm1::Timer1Timer(QObject*) {
    const int total = ListBox3->Count();
    if (AutoRefreshcb->isChecked()) {
        Label8->setText(app::Q("Files:" + platform::IntToStr(total)));
    } else {
        const int64_t done = total - static_cast<int64_t>(FTransfers->WorkCount());
        Label8->setText(app::Q(platform::IntToStr(done) + "/" + platform::IntToStr(total)));
    }
    if (FTransfers->WorkCount() == 0) {
        EnableButtons();
        Timer1->stop();
        CheckRunOver();
        return;
    }
    StartTransfer(0);
    if (FTransfers->WorkCount() != 0) StartTransfer(1);
}

void TForm1::StartTransfer(int index) {
    app::TTransferSlot& slot = FTransfers->Slot(index);
    if (!slot.IsFree()) return;
    std::optional<std::string> url = FTransfers->TakeWork();
    if (!url) return;
    delete DownloadQueue1->takeItem(0);
    auto assignment = slot.Assign(*url, core::TargetPath(app::S(DestinationFolder->text()), *url));
    ++FTransfersInFlight;
    if (index == 0) {
        platform::TThread::CreateRunning<app::ThreadType1>(FTransfers, assignment);
    } else {
        platform::TThread::CreateRunning<app::ThreadType2>(FTransfers, assignment);
    }
}

bool TForm1::RunIsOver() const {
    // Dispatching ends with the tick that finds the work queue empty. A transfer counts until
    // its last event has reached the window, so its outcome is always told before the end.
    return FTransfers && !Timer1->isActive() && FTransfers->WorkCount() == 0 &&
           FTransfersInFlight == 0;
}

void TForm1::CheckRunOver() {
    if (!FRunActive || !RunIsOver()) return;
    FRunActive = false;
    if (OnRunOver) app::RunGuarded([&] { OnRunOver(); });
}

void TForm1::BitBtn1Click(QObject*) {
    FTransfers->ClearWork();
    DownloadQueue1->clear();
    std::vector<std::string> partialFiles;
    for (int i = 0; i < app::SlotCount; ++i) {
        if (auto partial = FTransfers->Slot(i).Abandon()) partialFiles.push_back(*partial);
    }
    HttpClient1->Abort();
    HttpClient2->Abort();
    // A worker may still hold a file open and write one more piece into it; the name goes at
    // once, and a worker that wrote after this deletes its own file when its Get returns.
    for (const std::string& path : partialFiles) platform::DeleteFile(path);
    EnableButtons();
    FTransfers->RepeatAbort();
    CheckRunOver();
}

// ---------------------------------------------------------------------------------------------
// Completion handlers, run by the client inside Get

namespace app {

void TTransfers::HttpClient1Success(CmdType) {
    Completed(0, false);
}
void TTransfers::HttpClient1Failure(CmdType) {
    Completed(0, true);
}
void TTransfers::HttpClient2Success(CmdType) {
    Completed(1, false);
}
void TTransfers::HttpClient2Failure(CmdType) {
    Completed(1, true);
}

void TTransfers::Completed(int index, bool failure) {
    TTransferSlot& slot = *FSlots[index];
    const std::shared_ptr<TAssignment> holder = slot.Holder();
    if (!holder || holder->Aborted || Closed()) return;
    platform::Sleep(100);
    // The abort may have come during the wait; then this transfer counts as aborted.
    if (!slot.Finish(holder)) return;
    CleanUpSlot(slot);
    slot.Free(holder);
    if (!holder->QueueEntry) return;
    const int32_t status = slot.Client->ReplyNumber;
    const int32_t received = slot.Client->BytesReceived;
    const int32_t expected = slot.Client->BytesExpected;
    if (failure) {
        Report(*holder, slot, false, "HTTP " + platform::IntToStr(status));
    } else if (expected > 0 && received < expected) {
        Report(*holder, slot, false,
               "short body: " + platform::IntToStr(received) + " of " +
                   platform::IntToStr(expected) + " bytes");
    } else {
        Report(*holder, slot, true, "");
    }
}

void TTransfers::CleanUpSlot(TTransferSlot& slot) {
    platform::DeleteFile(slot.HeaderFile);
    TGuiEvent reset;
    reset.Kind = TGuiEvent::TKind::ResetProgress;
    reset.Slot = slot.Index;
    Gui.Post(std::move(reset));
    if (AutoRefresh) {
        TGuiEvent refresh;
        refresh.Kind = TGuiEvent::TKind::RefreshQueue;
        refresh.Slot = slot.Index;
        refresh.Queue = WorkCopy();
        Gui.Post(std::move(refresh));
    }
}

void TTransfers::Report(const TAssignment& assignment, TTransferSlot& slot, bool ok,
                        std::string reason) {
    TGuiEvent finished;
    finished.Kind = TGuiEvent::TKind::Finished;
    finished.Slot = slot.Index;
    finished.Outcome.URL = assignment.URL;
    finished.Outcome.TargetPath = assignment.TargetPath;
    finished.Outcome.Ok = ok;
    finished.Outcome.BytesReceived = slot.Client->BytesReceived;
    finished.Outcome.BytesExpected = slot.Client->BytesExpected;
    finished.Outcome.Reason = std::move(reason);
    Gui.Post(std::move(finished));
}

} // namespace app
