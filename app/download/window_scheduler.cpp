// The window's side of the download scheduler: the Download button, the 400 ms tick and the
// abort button forward to it, and what it tells is shown in the status area and the queues.
#include "app/download/client_transfer.h"
#include "app/download/gui_bridge.h"
#include "app/window/dialogs.h"
#include "app/window/form1.h"
#include "core/target_path.h"
#include "platform/sysutils.h"

// ---------------------------------------------------------------------------------------------
// Set-up and tear-down

void TForm1::CreateHttpClients() {
    std::vector<std::unique_ptr<core::TTransfer>> transfers;
    const struct {
        const char* body;
        const char* header;
    } settings[core::SlotCount] = {{"Temp1.htm", "Temp1.txt"}, {"Temp2.htm", "Temp2.txt"}};
    for (int i = 0; i < core::SlotCount; ++i) {
        auto transfer =
            std::make_unique<app::TClientTransfer>(settings[i].body, settings[i].header);
        FClientTransfers[i] = transfer.get();
        transfers.push_back(std::move(transfer));
    }
    HttpClient1 = FClientTransfers[0]->Client();
    HttpClient2 = FClientTransfers[1]->Client();
    FScheduler =
        std::make_unique<core::TDownloadScheduler>(std::move(transfers), &app::RunOnGuiThread);
    ConnectScheduler();
    ConnectConnectionFields();
}

void TForm1::ConnectScheduler() {
    core::TDownloadScheduler& scheduler = *FScheduler;
    // The scheduler keeps the options as values; the controls tell it of every change.
    scheduler.SetDestinationFolder(app::S(DestinationFolder->text()));
    scheduler.SetSkipExisting(SkipExistingcb->isChecked());
    scheduler.SetAutoRefresh(AutoRefreshcb->isChecked());
    connect(DestinationFolder, &QLineEdit::textChanged, this,
            [this](const QString& text) { FScheduler->SetDestinationFolder(app::S(text)); });
    connect(SkipExistingcb, &QCheckBox::toggled, this,
            [this](bool checked) { FScheduler->SetSkipExisting(checked); });
    connect(AutoRefreshcb, &QCheckBox::toggled, this,
            [this](bool checked) { FScheduler->SetAutoRefresh(checked); });
    const auto setTimeOut = [this](int seconds) {
        for (app::TClientTransfer* transfer : FClientTransfers) transfer->SetTimeOut(seconds);
    };
    setTimeOut(TimeOutEdit->value());
    connect(TimeOutEdit, &QSpinBox::valueChanged, this, setTimeOut);
    scheduler.SetRetries(RetriesEdit->value());
    connect(RetriesEdit, &QSpinBox::valueChanged, this,
            [this](int retries) { FScheduler->SetRetries(retries); });

    scheduler.OnQueued = [this](const std::string& url) { DownloadQueue1->AddItem(url); };
    scheduler.OnTaken = [this](size_t position) {
        delete DownloadQueue1->takeItem(static_cast<int>(position));
    };
    scheduler.OnQueueCleared = [this] { DownloadQueue1->clear(); };
    scheduler.OnRefreshQueue = [this](const std::vector<std::string>& queue) {
        RefreshQueue(queue);
    };
    scheduler.OnProgress = [this](int slot, const core::TProgressLine& line) {
        ShowProgress(slot, line);
    };
    scheduler.OnSlotReset = [this](int slot) { ResetProgress(slot); };
    scheduler.OnEntryFinished = [this](const core::TEntryOutcome& outcome) {
        EntryFinished(outcome);
    };
    // The last transfers may run on for a while: the run, and the lock on the buttons, last
    // until they have ended.
    scheduler.OnDispatchingEnded = [this] { ShowDownloadCount(); };
    connect(&FCountLater, &QTimer::timeout, this, [this] { ShowDownloadCount(); });
    scheduler.OnRunOver = [this] { RunOver(); };
}

void TForm1::CloseTransferSlots() {
    if (!FScheduler) return;
    Timer1->stop();
    // Running transfers are stopped and tell nothing here any more; their partial files stay.
    // The workers still hold the slots and their clients, so nothing waits for them.
    FScheduler->Close();
    FScheduler.reset();
}

// ---------------------------------------------------------------------------------------------
// The run

std::string TForm1::FileNameFromURL(const std::string& URL) {
    return core::FileNameFromURL(URL);
}

void TForm1::QueueForDownload(const std::string& URL) {
    FScheduler->Enqueue(URL);
}

void TForm1::Button3Click(QObject*) {
    Timer1->start();
    DisableButtons();
    BeginRunTally();
    for (const std::string& entry : ListBox3->Items()) QueueForDownload(entry);
    FRunQueued = DownloadQueue1->count();
    FScheduler->StartRun();
    // The first tick comes now: the first entries start at once, and an empty queue ends the
    // run here.
    Timer1Timer(Timer1);
}

// The slots take their next entries by themselves as their transfers end; the tick keeps the
// counter up to date.
void TForm1::Timer1Timer(QObject*) {
    ShowDownloadCount();
    if (FScheduler->Pending() == 0) {
        FScheduler->EndDispatching();
    } else {
        FScheduler->Dispatch();
    }
}

void TForm1::ShowDownloadCount() {
    FCountShown.start();
    FCountLater.stop();
    if (AutoRefreshcb->isChecked()) {
        Label8->setText(app::Q("Files:" + platform::IntToStr(ListBox3->Count())));
    } else {
        Label8->setText(app::Q(core::CounterText(FRunTally)));
    }
}

bool TForm1::RunIsOver() const {
    return FScheduler && !Timer1->isActive() && FScheduler->RunIsOver();
}

void TForm1::BitBtn1Click(QObject*) {
    if (FRunGoing) {
        FRunTally.AbortPressed = true;
        // The whole account follows once the stopped transfers have told how they ended.
        ShowStatus("Aborted");
    }
    FScheduler->Abort();
    EnableButtons();
    ResetProgressLines();
    // Nothing is left to dispatch: the run ends as soon as its transfers have.
    FScheduler->EndDispatching();
}
