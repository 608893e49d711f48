#include "app/window/screenshots.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>

#include <numeric>

#include "app/window/form1.h"
#include "core/progress_line.h"
#include "core/run_progress.h"

namespace app {

namespace {

void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

bool Save(TForm1& form, const QString& folder, const QString& name) {
    Settle();
    return form.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

core::TEntryOutcome SampleOutcome(const core::TRunEntry& entry, core::TEntryState state,
                                  const std::string& reason, int64_t resumedAt, int64_t bytes) {
    core::TEntryOutcome outcome;
    outcome.Id = entry.Id;
    outcome.URL = entry.URL;
    outcome.State = state;
    outcome.Reason = reason;
    outcome.ResumedAt = resumedAt;
    outcome.Bytes = bytes;
    outcome.Tries = state == core::TEntryState::Failed ? 1 : 0;
    return outcome;
}

// What a slot shows `seconds` into a transfer of `size` bytes that has brought `received`.
core::TProgressLine SampleLine(int64_t size, int64_t received, uint32_t milliseconds) {
    core::TProgressMeasure measure;
    core::ProgressOnPacket(measure, size, 16384, 0);
    return core::ProgressOnPacket(measure, size, received, milliseconds);
}

} // namespace

// The sample queue's outcomes as a run reports them: each entry's mark, and, once the run is
// over, the summary.
void ShowSampleRun(TForm1& form, bool finished) {
    using core::TEntryState;
    std::vector<core::TRunEntry> queue;
    for (int row = 0; row < form.Queue().ListBox3->count(); ++row)
        queue.push_back(form.Queue().ListBox3->Entry(row));
    const struct {
        TEntryState state;
        const char* reason;
        int64_t resumedAt;
        int64_t bytes;
    } ends[] = {
        {TEntryState::Done, "", 0, 1843200},
        {TEntryState::Done, "", 0, 2254848},
        {TEntryState::Done, "", 663552, 1318912},
        {TEntryState::Failed, "HTTP 404 Not Found", 0, 0},
        {TEntryState::Skipped, "", 0, 0},
        {TEntryState::Done, "", 0, 2400000},
        {TEntryState::Done, "", 0, 5300000},
        {TEntryState::Failed, "Connection refused by 127.0.0.1:8099", 0, 0},
        {TEntryState::Done, "", 0, 1972224},
        {TEntryState::Done, "", 0, 2101248},
    };
    const size_t told = finished ? std::size(ends) : 5;
    TDownloadRun& run = form.Run();
    form.DisableButtons();
    // As during a real run, where added addresses join it.
    form.Queue().AddButton->setEnabled(true);
    std::vector<int> rows(queue.size());
    std::iota(rows.begin(), rows.end(), 0);
    run.BeginRunTally(rows);
    run.FSampleTally = core::TRunTally{};
    run.FSampleTally->Entries = static_cast<int>(rows.size());
    // The two slots take the entries in turn; a skipped one never reaches a slot.
    int slot = 0;
    const auto start = [&](size_t entry) {
        if (ends[entry].state == TEntryState::Skipped) return;
        run.SlotStarted(slot, queue[entry].Id, queue[entry].URL);
        slot = 1 - slot;
    };
    for (size_t i = 0; i < told && i < queue.size(); ++i) {
        start(i);
        const core::TEntryOutcome outcome = SampleOutcome(queue[i], ends[i].state, ends[i].reason,
                                                          ends[i].resumedAt, ends[i].bytes);
        run.FSampleTally->Add(outcome, false);
        run.EntryFinished(outcome, false);
    }
    // The run as a whole counts the files done.
    run.FFigures.Begin(0);
    for (size_t i = 0; i < told && i < queue.size(); ++i) {
        const int64_t bytes = ends[i].state == TEntryState::Done ? ends[i].bytes : 0;
        run.FFigures.Figures(queue[i].Id, bytes, bytes);
        run.FFigures.Ended(queue[i].Id, bytes);
    }
    if (finished) {
        run.RunOver();
        return;
    }
    run.ShowDownloadCount();
    // Two transfers on their way: their lines name their files, and their rows are marked
    // and show their figures, as does the line of the run as a whole.
    start(5);
    start(6);
    form.Status().ShowProgress(0, SampleLine(2400000, 1500000, 3100));
    form.Status().ShowProgress(1, SampleLine(5300000, 400000, 1900));
    TQueueModel& table = form.Queue().ListBox3->Model();
    for (const auto& [entry, size, received, ms] :
         {std::tuple{5, 2400000, 1500000, 3100}, std::tuple{6, 5300000, 400000, 1900}}) {
        const core::TEntryId id = queue[static_cast<size_t>(entry)].Id;
        table.Figures(id, size, 16384, 0);
        table.Figures(id, size, received, static_cast<uint32_t>(ms));
        run.FFigures.Figures(id, size, received);
    }
    run.FFigures.Sample(0);
    run.FFigures.Figures(queue[5].Id, 2400000, 1500000);
    run.FFigures.Sample(3100);
    const core::TRunFigures figures =
        run.FFigures.Figures(run.FSampleTally->Finished(), run.FSampleTally->Entries);
    form.Queue().RunFigures->SetFullText(Q(core::RunFiguresText(figures)));
    form.setWindowTitle(Q(core::TitleWithShare("Quillbatch", figures.Percent)));
}

int SaveScreenshots(TForm1& form, const std::string& folder) {
    const QString target = Q(folder);
    QDir().mkpath(target);
    form.show();
    Settle();
    // A sample queue built the way a user would: the preview appears as the file name is
    // typed again, and Build moves the sequence into the queue.
    form.ShowPage(2);
    form.Sequential().Edit2->setText(QStringLiteral("imag"));
    form.Sequential().Edit2->setText(QStringLiteral("image"));
    form.Sequential().Button1->click();
    form.Sequential().Edit2->setText(QStringLiteral("photo"));
    form.Sequential().NumEdit2->setText(QStringLiteral("25"));
    // A gallery that wants its page as the Referer.
    form.Sites().SetSites(
        {{"gallery.example", "https://gallery.example/albums/", "", {"Accept-Language: en"}, ""}});

    int failed = 0;
    const struct {
        int page;
        bool advanced;
        const char* name;
    } shots[] = {
        {0, false, "page-0-download-queue"},       {1, false, "page-1-page-scanner"},
        {1, true, "page-1-page-scanner-advanced"}, {2, false, "page-2-sequential-files"},
        {3, false, "page-3-configuration"},        {4, false, "page-4-sites"},
    };
    for (const auto& shot : shots) {
        form.Configuration().SimpleModecb->setChecked(shot.advanced);
        form.ShowPage(shot.page);
        if (!Save(form, target, QString::fromLatin1(shot.name))) ++failed;
    }
    form.Configuration().SimpleModecb->setChecked(false);

    // The Download Queue page during a run and after it, with the queue built above.
    form.ShowPage(0);
    ShowSampleRun(form, false);
    if (!Save(form, target, QStringLiteral("run-in-progress"))) ++failed;
    ShowSampleRun(form, true);
    if (!Save(form, target, QStringLiteral("run-finished"))) ++failed;
    return failed;
}

} // namespace app
