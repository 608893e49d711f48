// The window's side of the run session: the Download button, the 400 ms tick and the abort
// button forward to it, and what it tells is shown in the status area and the queue.
#include <numeric>

#include "app/gui_thread/dialogs.h"
#include "app/gui_thread/gui_bridge.h"
#include "app/window/form1.h"
#include "core/client_transfer.h"
#include "core/target_path.h"
#include "http/file_download.h"
#include "platform/sysutils.h"

// ---------------------------------------------------------------------------------------------
// Set-up and tear-down

// What the session tells goes to the window's own handlers.
class TForm1::TSessionView : public core::TRunWatcher {
public:
    explicit TSessionView(TForm1& form) : Form(form) {}

    void SlotReady(int slot, core::TTransfer& transfer) override {
        THttpClient** named[] = {&Form.HttpClient1, &Form.HttpClient2};
        if (slot < static_cast<int>(std::size(named)))
            *named[slot] = static_cast<core::TClientTransfer&>(transfer).Client();
    }
    void Queued(core::TEntryId id, const std::string& url) override {
        Form.DownloadQueue1->AddEntries({{id, url}});
    }
    void Taken(core::TEntryId id) override { delete Form.DownloadQueue1->ItemWithId(id); }
    void QueueCleared() override { Form.DownloadQueue1->clear(); }
    void QueueRefreshed(const std::vector<core::TRunEntry>& queue) override {
        Form.RefreshQueue(queue);
    }
    void Progress(int slot, const core::TProgressLine& line) override {
        Form.Status().ShowProgress(slot, line);
    }
    void SlotReset(int slot) override { Form.Status().ResetProgress(slot); }
    void SlotStarted(int slot, core::TEntryId id, const std::string& url) override {
        Form.SlotStarted(slot, id, url);
    }
    void EntryFinished(const core::TEntryOutcome& outcome, bool partialKept) override {
        Form.EntryFinished(outcome, partialKept);
    }
    // The last transfers may run on for a while: the run, and the lock on the buttons, last
    // until they have ended.
    void DispatchingEnded() override { Form.ShowDownloadCount(); }
    void RunOver() override { Form.RunOver(); }

private:
    TForm1& Form;
};

void TForm1::CreateSession() {
    FSession =
        std::make_unique<core::TRunSession>(FConfiguration->RunSettings(), &app::RunOnGuiThread);
    FSessionView = std::make_shared<TSessionView>(*this);
    FSession->Watch(FSessionView.get());
    Status().OnLinesShown = [this] { ShowEntryInView(); };
    // The slot count changes between runs only: a run keeps the progress lines it began with.
    connect(FConfiguration->FilesAtATime, &QSpinBox::valueChanged, this, [this] {
        if (!RunGoing()) ApplySlotCount();
    });
}

void TForm1::CloseTransferSlots() {
    if (!FSession) return;
    Timer1->stop();
    // Running transfers are stopped and tell nothing here any more; their partial files stay.
    // The slots' threads still hold their clients, so nothing waits for them.
    FSession->Close();
    FSession.reset();
    HttpClient1 = HttpClient2 = nullptr;
}

void TForm1::ApplySlotCount() {
    FConfiguration->ApplyRunSettings();
    Status().ShowProgressLines(FSession->SlotCount());
}

// ---------------------------------------------------------------------------------------------
// The run

std::string TForm1::FileNameFromURL(const std::string& URL) {
    return core::FileNameFromURL(URL);
}

void TForm1::DownloadClick(QObject* Sender) {
    if (FConfiguration->DestinationFolderReady()) Button3Click(Sender);
}

void TForm1::Button3Click(QObject*, const std::optional<std::vector<int>>& rows) {
    if (!FConfiguration->TakeRunSettings()) return;
    std::vector<int> chosen;
    if (rows) {
        chosen = *rows;
    } else {
        chosen.resize(static_cast<size_t>(ListBox3->count()));
        std::iota(chosen.begin(), chosen.end(), 0);
    }
    std::vector<core::TRunEntry> entries;
    entries.reserve(chosen.size());
    for (const int row : chosen) entries.push_back(RunEntry(row));
    ApplySlotCount();
    Timer1->start();
    DisableButtons();
    // What is added during the run joins it.
    AddButton->setEnabled(true);
    BeginRunTally(chosen);
    NumberForRun(entries);
    // The first entries start at once, and an empty queue ends the run here.
    FSession->Start(std::move(entries));
    ShowDownloadCount();
}

// The slots take their next entries by themselves as their transfers end; the tick keeps the
// counter up to date.
void TForm1::Timer1Timer(QObject*) {
    ShowDownloadCount();
    FSession->Tick();
}

void TForm1::ShowDownloadCount() {
    FCountThrottle.Shown();
    if (FConfiguration->AutoRefreshcb->isChecked()) {
        Status().Label8->setText(app::Q("Files:" + platform::IntToStr(ListBox3->Count())));
    } else {
        Status().Label8->setText(app::Q(core::CounterText(RunTally())));
    }
}

bool TForm1::TransfersIdle() const {
    return FSession->TransfersIdle();
}

bool TForm1::RunIsOver() const {
    return FSession && !Timer1->isActive() && FSession->RunIsOver();
}

void TForm1::BitBtn1Click(QObject*) {
    // The whole account follows once the stopped transfers have told how they ended.
    if (RunGoing()) Status().ShowStatus("Aborted");
    FSession->Abort();
    EnableButtons();
    Status().ResetProgressLines();
}
