// The window's side of the run session: the Download button, the 400 ms tick and the abort
// button forward to it, and what it tells is shown in the status area and the queue.
#include "app/window/download_run.h"

#include <numeric>

#include "app/gui_thread/dialogs.h"
#include "app/window/configuration_page.h"
#include "app/window/download_queue_page.h"
#include "app/window/handlers.h"
#include "app/window/notifications.h"
#include "app/window/status_area.h"
#include "app/window/taskbar_progress.h"
#include "core/client_transfer.h"
#include "core/target_path.h"
#include "platform/sysutils.h"

namespace app {

// ---------------------------------------------------------------------------------------------
// Set-up and tear-down

// What the session tells goes to the run's own handlers.
class TDownloadRun::TSessionView : public core::TRunWatcher {
public:
    explicit TSessionView(TDownloadRun& run) : Run(run) {}

    void SlotReady(int slot, core::TTransfer& transfer) override {
        THttpClient** named[] = {&Run.HttpClient1, &Run.HttpClient2};
        if (slot < static_cast<int>(std::size(named)))
            *named[slot] = static_cast<core::TClientTransfer&>(transfer).Client();
    }
    void QueueRefreshed(const std::vector<core::TRunEntry>& queue) override {
        Run.RefreshQueue(queue);
    }
    void Progress(int slot, const core::TProgressLine& line) override {
        Run.FHost.Status().ShowProgress(slot, line);
        // A file over several connections is the slot's one entry: its row says how many too.
        if (line.Entry == 0 && Run.FHost.Session() != nullptr) {
            const core::TEntryId id = Run.FHost.Session()->SlotEntry(slot);
            if (id != 0) Run.FQueue.ListBox3->Model().SetConnections(id, line.Connections);
        }
    }
    void SlotReset(int slot) override { Run.FHost.Status().ResetProgress(slot); }
    void SlotStarted(int slot, core::TEntryId id, const std::string& url) override {
        Run.SlotStarted(slot, id, url);
    }
    void EntryFinished(const core::TEntryOutcome& outcome, bool partialKept) override {
        Run.EntryFinished(outcome, partialKept);
    }
    void EntryPaused(const core::TEntryOutcome& outcome, bool partialKept) override {
        Run.EntryPaused(outcome, partialKept);
    }
    void EntryProgress(core::TEntryId id, int64_t expected, int64_t received) override {
        Run.EntryProgress(id, expected, received);
    }
    // The queue's table tells which entries wait in the run.
    void Queued(core::TEntryId id, const std::string&) override {
        Run.FQueue.ListBox3->Model().SetWaiting(id, true);
    }
    // An entry a slot has taken waits on until its transfer starts: its start, its end or the
    // run's end tell what became of it.
    void QueueCleared() override { Run.FQueue.ListBox3->Model().NoneWaiting(); }
    // The last transfers may run on for a while: the run, and the lock on the buttons, last
    // until they have ended.
    void DispatchingEnded() override { Run.ShowDownloadCount(); }
    void RunOver() override { Run.RunOver(); }
    void ServerSlowed(const std::string& text) override { Run.Note(text); }
    // A server that gives no further connections: the run goes on as it would without them.
    void Notice(const std::string& text) override { Run.FHost.Status().ShowStatus(text); }
    // A failure outside the entries shows as red as a note: the run's summary counts entries.
    void Note(const std::string& text, bool) override { Run.ShowSessionNote(text); }

private:
    TDownloadRun& Run;
};

TDownloadRun::TDownloadRun(QWidget* window, TPageHost& host, TDownloadQueuePage& queue,
                           TConfigurationPage& configuration)
    : Timer1(new QTimer(this)), DownloadQueue1(host), FWindow(window), FHost(host), FQueue(queue),
      FConfiguration(configuration), FSessionView(std::make_unique<TSessionView>(*this)),
      FRunNotifier(new TRunNotifier(window)), FTaskbar(new TTaskbarProgress(this)),
      FCountThrottle(TStatusArea::LineIntervalMs, [this] { ShowDownloadCount(); }) {
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(400);
    FHost.Status().OnLinesShown = [this] { ShowEntryInView(); };
    // The slot count changes between runs only: a run keeps the progress lines it began with.
    connect(FConfiguration.FilesAtATime, &QSpinBox::valueChanged, this, [this] {
        if (!FHost.RunGoing()) ApplySlotCount();
    });
    Bind(this, FQueue.Button3, &QPushButton::clicked, &TDownloadRun::DownloadClick);
    Bind(this, FHost.Status().BitBtn1, &QPushButton::clicked, &TDownloadRun::BitBtn1Click);
    Bind(this, Timer1, &QTimer::timeout, &TDownloadRun::Timer1Timer);
}

TDownloadRun::~TDownloadRun() {
    FHost.Status().OnLinesShown = nullptr;
}

void TDownloadRun::Watch(core::TRunSession& session) {
    session.Watch(FSessionView.get());
    session.AskForLogins([this](const std::string& server) { AskLogin(server); });
}

void TDownloadRun::AskLogin(const std::string& server) {
    std::optional<TLoginAnswer> answer;
    RunGuarded([&] { answer = Dialogs().AskLogin(server); });
    // The window may have closed while the question was open.
    core::TRunSession* session = FHost.Session();
    if (!session) return;
    session->AnswerLogin(
        server, answer ? std::optional<core::TLogin>(core::TLogin{answer->User, answer->Password})
                       : std::nullopt);
}

void TDownloadRun::ShowSessionNote(const std::string& text) {
    FSessionNotes.push_back(text);
    FHost.Status().ShowNote(FSessionNote, SessionNotesText(), true);
}

std::string TDownloadRun::SessionNotesText() const {
    // The first of a run's notes, with how many more there were.
    if (FSessionNotes.empty()) return "";
    std::string text = FSessionNotes.front();
    if (FSessionNotes.size() > 1)
        text += " (and " + std::to_string(FSessionNotes.size() - 1) + " more)";
    return text;
}

void TDownloadRun::SessionClosed() {
    Timer1->stop();
    HttpClient1 = HttpClient2 = nullptr;
}

void TDownloadRun::ApplySlotCount() {
    FConfiguration.ApplyRunSettings();
    FHost.Status().ShowProgressLines(FHost.Session()->SlotCount());
}

// ---------------------------------------------------------------------------------------------
// The run

std::string TDownloadRun::FileNameFromURL(const std::string& URL) {
    return core::FileNameFromURL(URL);
}

void TDownloadRun::DownloadClick(QObject* Sender) {
    if (FConfiguration.DestinationFolderReady()) Button3Click(Sender);
}

bool TDownloadRun::Pause(core::TEntryId id) {
    return FHost.RunGoing() && FHost.Session()->Pause(id);
}

void TDownloadRun::Resume(const std::vector<int>& rows) {
    if (rows.empty()) return;
    if (!FHost.RunGoing()) {
        TryAgain(rows);
        return;
    }
    // After the abort they wait for the next run, as added entries do.
    if (FHost.Session()->Tally().AbortPressed) return;
    std::vector<core::TRunEntry> entries;
    for (const int row : rows) entries.push_back(FQueue.RunEntry(row));
    FQueue.ClearMarks(rows);
    JoinRun(std::move(entries));
}

void TDownloadRun::ShowRunFigures() {
    const core::TRunTally& tally = RunTally();
    core::TRunFigures figures = FFigures.Figures(tally.Finished(), tally.Entries);
    const bool going = FHost.RunGoing();
    if (!going) {
        // A run that is over has no speed and nothing left to wait for.
        figures.BytesPerSecond = 0;
        figures.SecondsLeft = -1;
    }
    FQueue.RunFigures->SetFullText(going || tally.Entries > 0 ? Q(core::RunFiguresText(figures))
                                                              : QString());
    const std::string title = "Quillbatch";
    FWindow->setWindowTitle(Q(going ? core::TitleWithShare(title, figures.Percent) : title));
    if (going) {
        FTaskbar->Show(figures.Percent / 100.0);
    } else {
        FTaskbar->Hide();
    }
}

void TDownloadRun::Button3Click(QObject*, const std::optional<std::vector<int>>& rows) {
    FSessionNotes.clear();
    FHost.Status().TakeBackNote(FSessionNote);
    if (!FConfiguration.TakeRunSettings()) return;
    std::vector<int> chosen;
    if (rows) {
        chosen = *rows;
    } else {
        chosen.resize(static_cast<size_t>(FQueue.Count()));
        std::iota(chosen.begin(), chosen.end(), 0);
    }
    std::vector<core::TRunEntry> entries;
    entries.reserve(chosen.size());
    for (const int row : chosen) entries.push_back(FQueue.RunEntry(row));
    ApplySlotCount();
    // The run is watched where its entries are.
    FHost.ShowPage(0);
    Timer1->start();
    FHost.DisableButtons();
    // What is added during the run joins it.
    FQueue.AddButton->setEnabled(true);
    BeginRunTally(chosen);
    NumberForRun(entries);
    FFigures.Begin(platform::GetTickCount());
    // The first entries start at once, and an empty queue ends the run here.
    FHost.Session()->Start(std::move(entries));
    ShowDownloadCount();
    if (FHost.RunGoing()) ShowRunFigures();
}

// The slots take their next entries by themselves as their transfers end; the tick keeps the
// counter up to date.
void TDownloadRun::Timer1Timer(QObject*) {
    ShowDownloadCount();
    FFigures.Sample(platform::GetTickCount());
    ShowRunFigures();
    FHost.Session()->Tick();
}

bool TDownloadRun::AutoRefresh() const {
    return FConfiguration.AutoRefreshcb->isChecked();
}

void TDownloadRun::ShowDownloadCount() {
    FCountThrottle.Shown();
    TLabel* counter = FHost.Status().Label8;
    if (AutoRefresh()) {
        counter->setText(Q("Files:" + platform::IntToStr(FQueue.Count())));
    } else {
        counter->setText(Q(core::CounterText(RunTally())));
    }
}

void TDownloadRun::ShowDownloadCountSoon() {
    FCountThrottle.Soon();
}

bool TDownloadRun::TransfersIdle() const {
    return FHost.Session()->TransfersIdle();
}

bool TDownloadRun::RunIsOver() const {
    const core::TRunSession* session = FHost.Session();
    return session && !Timer1->isActive() && session->RunIsOver();
}

void TDownloadRun::BitBtn1Click(QObject*) {
    // The whole account follows once the stopped transfers have told how they ended.
    if (FHost.RunGoing()) FHost.Status().ShowStatus("Aborted");
    FHost.Session()->Abort();
    FHost.EnableButtons();
    FHost.Status().LinesAborted();
}

void TDownloadRun::TryAgain(const std::vector<int>& rows) {
    if (rows.empty() || !FConfiguration.DestinationFolderReady()) return;
    // An auto-refreshed queue holds only what is left to fetch, and the run rewrites it whole:
    // a run of some of its rows would drop the others.
    if (AutoRefresh()) {
        Button3Click(FQueue.Button3);
        return;
    }
    Button3Click(FQueue.Button3, rows);
}

void TDownloadRun::ForgetRun() {
    FHost.Session()->ForgetTally();
    FFigures = {};
    ShowDownloadCount();
    ShowRunFigures();
    FHost.Status().ShowStatus("");
}

bool TDownloadRun::CloseAllowed() {
    // A run being stopped by Abort is over for the user already.
    if (!FHost.RunGoing() || FHost.Session()->Tally().AbortPressed) return true;
    // Enter keeps the transfers going.
    return Dialogs().MessageBox(TMsgKind::Confirmation, ConfirmCaption, CloseDuringRunQuestion,
                                TMsgButtons::YesNo, TMsgResult::No) == TMsgResult::Yes;
}

} // namespace app
