// The window's side of the download scheduler: the Download button, the 400 ms tick and the
// abort button forward to it, and what it tells is shown in the status area and the queues.
#include <numeric>

#include "app/download/client_transfer.h"
#include "app/gui_thread/dialogs.h"
#include "app/gui_thread/gui_bridge.h"
#include "app/window/form1.h"
#include "core/target_path.h"
#include "platform/sysutils.h"

// ---------------------------------------------------------------------------------------------
// Set-up and tear-down

void TForm1::CreateHttpClients() {
    FConnectionSettings = std::make_shared<app::TSharedConnectionSettings>();
    std::shared_ptr<const app::TSharedConnectionSettings> settings = FConnectionSettings;
    // Each slot's thread makes its own client, whose header file and page file carry the
    // slot's number: "Temp1.txt" for the first.
    auto makeTransfer = [settings](int slot) -> std::unique_ptr<core::TTransfer> {
        const std::string number = std::to_string(slot + 1);
        return std::make_unique<app::TClientTransfer>("Temp" + number + ".htm",
                                                      "Temp" + number + ".txt", settings);
    };
    FScheduler = std::make_unique<core::TDownloadScheduler>(
        std::move(makeTransfer), &app::RunOnGuiThread, FilesAtATime->value());
    ConnectScheduler();
    ConnectConnectionFields();
}

void TForm1::ConnectScheduler() {
    core::TDownloadScheduler& scheduler = *FScheduler;
    // The scheduler keeps the options as values; the controls tell it of every change.
    scheduler.SetDestinationFolder(app::S(DestinationFolder->text()));
    ApplySkipRule();
    scheduler.SetAutoRefresh(AutoRefreshcb->isChecked());
    connect(DestinationFolder, &QLineEdit::textChanged, this,
            [this](const QString& text) { FScheduler->SetDestinationFolder(app::S(text)); });
    for (QCheckBox* box : {SkipExistingcb, Newercb})
        connect(box, &QCheckBox::toggled, this, [this] { ApplySkipRule(); });
    connect(AutoRefreshcb, &QCheckBox::toggled, this,
            [this](bool checked) { FScheduler->SetAutoRefresh(checked); });
    scheduler.SetRetries(RetriesEdit->value());
    connect(RetriesEdit, &QSpinBox::valueChanged, this,
            [this](int retries) { FScheduler->SetRetries(retries); });

    scheduler.SetPerHost(core::DefaultPerHost, &app::ServerOf);
    // The slot count changes between runs only: a run keeps the progress lines it began with.
    connect(FilesAtATime, &QSpinBox::valueChanged, this, [this] {
        if (!FRunGoing) ApplySlotCount();
    });
    scheduler.OnSlotReady = [this](int slot, core::TTransfer& transfer) {
        THttpClient** named[] = {&HttpClient1, &HttpClient2};
        if (slot < static_cast<int>(std::size(named)))
            *named[slot] = static_cast<app::TClientTransfer&>(transfer).Client();
    };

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
    scheduler.OnSlotStarted = [this](int slot, const std::string& url) { SlotStarted(slot, url); };
    scheduler.OnEntryFinished = [this](const core::TEntryOutcome& outcome) {
        EntryFinished(outcome);
    };
    // The last transfers may run on for a while: the run, and the lock on the buttons, last
    // until they have ended.
    scheduler.OnDispatchingEnded = [this] { ShowDownloadCount(); };
    scheduler.OnRunOver = [this] { RunOver(); };
}

void TForm1::CloseTransferSlots() {
    if (!FScheduler) return;
    Timer1->stop();
    // Running transfers are stopped and tell nothing here any more; their partial files stay.
    // The slots' threads still hold their clients, so nothing waits for them.
    FScheduler->Close();
    FScheduler.reset();
    HttpClient1 = HttpClient2 = nullptr;
}

void TForm1::SetPerHost(int limit) {
    FScheduler->SetPerHost(limit, &app::ServerOf);
}

void TForm1::ApplySlotCount() {
    FScheduler->SetSlotCount(FilesAtATime->value());
    ShowProgressLines(FScheduler->SlotCount());
}

// ---------------------------------------------------------------------------------------------
// The run

std::string TForm1::FileNameFromURL(const std::string& URL) {
    return core::FileNameFromURL(URL);
}

void TForm1::QueueForDownload(const std::string& URL) {
    FScheduler->Enqueue(URL);
}

void TForm1::Button3Click(QObject*, const std::optional<std::vector<int>>& rows) {
    if (!TakeRunSettings()) return;
    std::vector<int> chosen;
    if (rows) {
        chosen = *rows;
    } else {
        chosen.resize(static_cast<size_t>(ListBox3->count()));
        std::iota(chosen.begin(), chosen.end(), 0);
    }
    ApplySlotCount();
    Timer1->start();
    DisableButtons();
    // What is added during the run joins it.
    AddButton->setEnabled(true);
    BeginRunTally(chosen);
    for (const int row : chosen) {
        const std::string entry = ListBox3->Item(row);
        if (FRefusedEntries.count(entry) > 0) {
            RefuseInRun(entry);
        } else {
            QueueForDownload(entry);
        }
    }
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
    FCountThrottle.Shown();
    if (AutoRefreshcb->isChecked()) {
        Label8->setText(app::Q("Files:" + platform::IntToStr(ListBox3->Count())));
    } else {
        Label8->setText(app::Q(core::CounterText(FRunTally)));
    }
}

bool TForm1::TransfersIdle() const {
    for (int slot = 0; slot < core::MaxSlotCount; ++slot)
        if (FScheduler->SlotBusy(slot)) return false;
    return true;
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
