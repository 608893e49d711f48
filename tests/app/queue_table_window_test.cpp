// The queue as a table during a real run against nginx: its columns fill as the run goes,
// sorting changes what the user sees and never the order of the fetches, one entry pauses
// and resumes on its own, finished entries go at once, Clear can be undone, and every question
// takes Enter for the answer that loses nothing.
#include <QHeaderView>
#include <QPushButton>
#include <QUrl>

#include <filesystem>
#include <vector>

#include "app/window/qt_dialogs.h"
#include "tests/app/scheduler_fixture.h"

namespace {

using app::TOutcomeMark;
using qbtest::WaitFor;
using TMarks = std::vector<std::optional<TOutcomeMark>>;

class QueueTableTest : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        Form->Session()->Watch(&Starts);
    }
    void TearDown() override {
        if (Form && Form->Session()) Form->Session()->Unwatch(&Starts);
        SchedulerTest::TearDown();
    }

    app::TQueueTable& Table() { return *Form->Queue().ListBox3; }
    std::string Cell(int row, int column) { return Table().Text(row, column).toStdString(); }
    QAction* MenuAction(const char* name) {
        return Form->Queue().QueueMenu()->findChild<QAction*>(QString::fromLatin1(name));
    }

    // The files the slots began, in the order they began them.
    struct TStarts : core::TRunWatcher {
        std::vector<std::string> Names;
        void SlotStarted(int, core::TEntryId id, const std::string& url) override {
            if (id != 0) Names.push_back(url.substr(url.find_last_of('/') + 1));
        }
    } Starts;
};

// Size, share, speed and status fill in as the run goes, a resumed file's share starting at
// its .part; the line below the table and the title tell the run as a whole.
TEST_F(QueueTableTest, TheColumnsFillAsTheRunGoes) {
    const std::string whole = qbtest::ReadFileBytes(Nginx.Root() / "slow" / "big1.bin");
    qbtest::WriteText(Dest / "big1.bin.part", whole.substr(0, 2 << 20));
    qbtest::WriteText(Dest / "a.bin", "already here");
    SetQueue({Nginx.Url("/slow/big1.bin"), Nginx.Url("/files/c.bin"),
              Nginx.Url("/files/missing.bin"), Nginx.Url("/files/a.bin")});
    EXPECT_EQ(Cell(0, app::NameColumn), "big1.bin");
    EXPECT_EQ(Table().Shown(0).toStdString(), Nginx.Url("/slow/big1.bin"));
    Download();
    ASSERT_TRUE(WaitFor([&] {
        return Cell(0, app::StatusColumn) == "running" && !Cell(0, app::SpeedColumn).empty() &&
               !Cell(0, app::RemainingColumn).empty();
    }));
    EXPECT_EQ(Cell(0, app::SizeColumn), "8.0 MiB");
    EXPECT_GE(Table()
                  .Model()
                  .data(Table().Model().index(0, app::ProgressColumn), app::ShareRole)
                  .toDouble(),
              0.25);
    EXPECT_TRUE(Form->windowTitle().endsWith(QStringLiteral(" % \u2014 Quillbatch")))
        << Form->windowTitle().toStdString();
    EXPECT_FALSE(Form->Queue().RunFigures->FullText().isEmpty());
    ASSERT_TRUE(WaitForRunOver());

    const struct {
        const char* status;
        const char* size;
        const char* share;
    } rows[] = {
        {"resumed", "8.0 MiB", "100 %"},
        {"done", "4.9 KiB", "100 %"},
        {"failed: HTTP 404 Not Found", "", ""},
        {"skipped", "", ""},
    };
    for (int row = 0; row < static_cast<int>(std::size(rows)); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Cell(row, app::StatusColumn), rows[row].status);
        EXPECT_EQ(Cell(row, app::SizeColumn), rows[row].size);
        EXPECT_EQ(Cell(row, app::ProgressColumn), rows[row].share);
        EXPECT_TRUE(Cell(row, app::SpeedColumn).empty());
    }
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Quillbatch"));
    // A run that is over has neither a speed nor a time left.
    const std::string figures = Form->Queue().RunFigures->FullText().toStdString();
    EXPECT_EQ(figures.rfind("4 of 4 files, 8.0 MiB", 0), 0u) << figures;
    EXPECT_EQ(figures.find("/s"), std::string::npos) << figures;
    EXPECT_EQ(figures.find("left"), std::string::npos) << figures;
}

// A file that comes over several connections says how many beside its speed, in its row and
// on its slot's line; the count goes with the run.
TEST_F(QueueTableTest, AFileOverSeveralConnectionsSaysHowMany) {
    Form->Sites().ConnectionsEdit->setValue(4);
    Form->Configuration().PerHostEdit->setValue(4);
    SetQueue({Nginx.Url("/slow/big1.bin")});
    Download();
    ASSERT_TRUE(WaitFor([&] {
        return Cell(0, app::SpeedColumn).find(" connections)") != std::string::npos &&
               Form->Status().lKBps1->text().contains(QStringLiteral(" connections)"));
    }));
    // Cut to the column's width, the whole of it is the cell's tooltip.
    const QAbstractItemModel& model = Table().Model();
    EXPECT_TRUE(model.data(model.index(0, app::SpeedColumn), Qt::ToolTipRole)
                    .toString()
                    .contains(QStringLiteral(" connections)")));
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_EQ(Cell(0, app::StatusColumn), "done");
    EXPECT_TRUE(Cell(0, app::SpeedColumn).empty());
    EXPECT_EQ(qbtest::ReadFileBytes(Dest / "big1.bin"),
              qbtest::ReadFileBytes(Nginx.Root() / "slow" / "big1.bin"));
}

// The table sorted by name fetches in the queue's order all the same; "Fetch in this order"
// makes the order shown the queue's.
TEST_F(QueueTableTest, SortingNeverReordersTheFetchesUnlessAsked) {
    Form->Configuration().FilesAtATime->setValue(1);
    SetQueue({Nginx.Url("/files/b.bin"), Nginx.Url("/files/c.bin"), Nginx.Url("/files/a.bin")});
    Table().sortByColumn(app::NameColumn, Qt::AscendingOrder);
    ASSERT_EQ(Table().ShownOrder(), (std::vector<int>{2, 0, 1}));
    EXPECT_FALSE(MenuAction("FetchInOrderAction")->isEnabled() && Form->RunGoing());
    Download();
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_EQ(Starts.Names, (std::vector<std::string>{"b.bin", "c.bin", "a.bin"}));

    ASSERT_TRUE(MenuAction("FetchInOrderAction")->isEnabled());
    MenuAction("FetchInOrderAction")->trigger();
    EXPECT_FALSE(Table().Sorted());
    EXPECT_EQ(Items(Form->Queue().ListBox3),
              (std::vector<std::string>{Nginx.Url("/files/a.bin"), Nginx.Url("/files/b.bin"),
                                        Nginx.Url("/files/c.bin")}));
    // The marks went with their entries.
    EXPECT_EQ(Marks(), TMarks(3, TOutcomeMark::Done));
    Starts.Names.clear();
    Form->Configuration().SkipExistingcb->setChecked(false);
    Download();
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_EQ(Starts.Names, (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
}

// Pause stops one transfer and keeps its .part while the other goes on; Resume fetches it
// again in the same run, from where it stopped, its size and share in view meanwhile. An
// entry waits until its transfer starts, even once a slot has taken it.
TEST_F(QueueTableTest, PauseAndResumeOneEntry) {
    SetQueue({Nginx.Url("/slow/big1.bin"), Nginx.Url("/slow/big2.bin"), Nginx.Url("/files/c.bin")});
    Download();
    const std::filesystem::path part = Dest / "big1.bin.part";
    ASSERT_TRUE(WaitFor([&] {
        return Table().Mark(0) == TOutcomeMark::Running &&
               Table().Mark(1) == TOutcomeMark::Running && std::filesystem::exists(part) &&
               std::filesystem::file_size(part) > 0;
    }));
    EXPECT_EQ(Cell(2, app::StatusColumn), "waiting");
    Table().SelectRows({0});
    EXPECT_FALSE(MenuAction("ResumeAction")->isEnabled());
    ASSERT_TRUE(MenuAction("PauseAction")->isEnabled());
    // The menu's key does what the menu does.
    QKeyEvent pause(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier);
    QApplication::sendEvent(&Table(), &pause);
    ASSERT_TRUE(WaitFor([&] { return Table().Mark(0) == TOutcomeMark::Paused; }));
    EXPECT_EQ(Cell(0, app::StatusColumn), "paused, partial kept");
    EXPECT_EQ(Table().Mark(1), TOutcomeMark::Running);
    ASSERT_TRUE(WaitFor([&] { return Table().Mark(2) == TOutcomeMark::Done; }));
    EXPECT_TRUE(Form->RunGoing());
    const auto kept = static_cast<int64_t>(std::filesystem::file_size(part));
    EXPECT_GT(kept, 0);
    EXPECT_FALSE(std::filesystem::exists(Dest / "big1.bin"));
    EXPECT_TRUE(MenuAction("ResumeAction")->isEnabled());

    MenuAction("ResumeAction")->trigger();
    EXPECT_EQ(Cell(0, app::SizeColumn), "8.0 MiB");
    EXPECT_FALSE(Cell(0, app::ProgressColumn).empty());
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_TRUE(Arrived("big1.bin"));
    EXPECT_TRUE(Arrived("big2.bin"));
    EXPECT_EQ(Outcomes["big1.bin"].ResumedAt, kept);
    EXPECT_EQ(Marks(), (TMarks{TOutcomeMark::Resumed, TOutcomeMark::Done, TOutcomeMark::Done}));
    EXPECT_EQ(Form->Status().StatusLine->text(), QStringLiteral("3 done"));
    EXPECT_EQ(Form->Status().Label8->text(), QStringLiteral("3/3"));
}

// An entry paused while it waits leaves the run at once; Resume after the run fetches it in a
// run of its own.
TEST_F(QueueTableTest, AWaitingEntryPausesAndResumesAfterTheRun) {
    Form->Configuration().FilesAtATime->setValue(1);
    SetQueue({Nginx.Url("/files/b.bin"), Nginx.Url("/files/c.bin"), Nginx.Url("/files/a.bin")});
    Download();
    Table().SelectRows({2});
    MenuAction("PauseAction")->trigger();
    EXPECT_EQ(Table().Mark(2), TOutcomeMark::Paused);
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_FALSE(std::filesystem::exists(Dest / "a.bin"));
    EXPECT_EQ(Form->Status().StatusLine->text(), QStringLiteral("2 done"));
    MenuAction("ResumeAction")->trigger();
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_TRUE(Arrived("a.bin"));
    EXPECT_EQ(Marks(), TMarks(3, TOutcomeMark::Done));
}

// "Remove finished" takes out the entries whose files are there, and leaves the others.
TEST_F(QueueTableTest, RemoveFinishedLeavesWhatDidNotArrive) {
    qbtest::WriteText(Dest / "a.bin", "already here");
    const std::string missing = Nginx.Url("/files/missing.bin");
    SetQueue({Nginx.Url("/files/c.bin"), missing, Nginx.Url("/files/a.bin")});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    ASSERT_TRUE(MenuAction("RemoveFinishedAction")->isEnabled());
    QKeyEvent removeFinished(QEvent::KeyPress, Qt::Key_Delete, Qt::ShiftModifier);
    QApplication::sendEvent(&Table(), &removeFinished);
    EXPECT_EQ(Items(Form->Queue().ListBox3), std::vector<std::string>{missing});
    EXPECT_EQ(Marks(), TMarks{TOutcomeMark::Failed});
    EXPECT_FALSE(MenuAction("RemoveFinishedAction")->isEnabled());
}

// Open file opens a finished entry's file, a double click too; where nothing opens it, the
// status line says so.
TEST_F(QueueTableTest, OpenFileAndItsFolder) {
    SetQueue({Nginx.Url("/files/c.bin")});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    const std::string file = QUrl::fromLocalFile(QString::fromStdString((Dest / "c.bin").string()))
                                 .toString(QUrl::FullyEncoded)
                                 .toStdString();
    const std::string folder = QUrl::fromLocalFile(QString::fromStdString(Dest.string()))
                                   .toString(QUrl::FullyEncoded)
                                   .toStdString();
    Table().SelectRows({0});
    MenuAction("OpenFileAction")->trigger();
    MenuAction("OpenFolderAction")->trigger();
    EXPECT_EQ(Dialogs.Opened, (std::vector<std::string>{file, folder}));
    Dialogs.ShellOpens = false;
    emit Table().doubleClicked(Table().model()->index(0, app::NameColumn));
    EXPECT_EQ(Dialogs.Opened.size(), 3u);
    EXPECT_EQ(Form->Status().StatusLine->text().toStdString(),
              "Nothing here opens " + (Dest / "c.bin").string());
}

// Clear empties the queue at once and offers it back: Undo puts the entries back, marks and
// all, before what came since.
TEST_F(QueueTableTest, ClearCanBeUndone) {
    SetQueue({Nginx.Url("/files/c.bin"), Nginx.Url("/files/missing.bin")});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    Form->Queue().Button5->click();
    EXPECT_EQ(Table().Count(), 0);
    EXPECT_TRUE(Dialogs.Shown.empty());
    ASSERT_TRUE(Form->Status().UndoButton->isVisible());
    EXPECT_LT(Form->Status().StatusLine->geometry().right(),
              Form->Status().UndoButton->geometry().left());
    ASSERT_TRUE(Form->Queue().AddAddresses(Nginx.Url("/files/a.bin")));
    Form->Status().UndoButton->click();
    EXPECT_EQ(Items(Form->Queue().ListBox3),
              (std::vector<std::string>{Nginx.Url("/files/c.bin"), Nginx.Url("/files/missing.bin"),
                                        Nginx.Url("/files/a.bin")}));
    EXPECT_EQ(Marks(), (TMarks{TOutcomeMark::Done, TOutcomeMark::Failed, {}}));
    EXPECT_FALSE(Form->Status().UndoButton->isVisible());
    // Once put back, nothing is left to undo.
    Form->Queue().UndoClear();
    EXPECT_EQ(Table().Count(), 3);
}

// Enter on every question gives the answer that loses nothing, and so do the boxes the
// person sees: Esc too, or Cancel where there is one.
TEST_F(QueueTableTest, EveryQuestionDefaultsToTheAnswerThatLosesNothing) {
    Dialogs.EnterAnswers = true;
    // Build into a queue that holds entries: Enter appends.
    SetQueue({Nginx.Url("/files/c.bin")});
    Form->Sequential().Button1->click();
    EXPECT_GT(Table().Count(), 1);
    EXPECT_EQ(Items(Form->Queue().ListBox3)[0], Nginx.Url("/files/c.bin"));
    // Load into a queue that holds entries: Enter keeps it, and the status line says so.
    const int count = Table().Count();
    Dialogs.FileNames.push_back(std::nullopt);
    Form->Queue().Button4->click();
    EXPECT_EQ(Table().Count(), count);
    EXPECT_EQ(Dialogs.FileNames.size(), 1u); // no file was asked for
    EXPECT_EQ(Form->Status().StatusLine->text(),
              QStringLiteral("Nothing loaded: the queue is kept as it is"));
    // Closing during a run: Enter keeps the transfers going.
    SetQueue({Nginx.Url("/slow/big1.bin")});
    Download();
    EXPECT_FALSE(Form->close());
    EXPECT_TRUE(Form->RunGoing());
    ASSERT_EQ(Dialogs.Shown.size(), 3u);

    const struct {
        app::TMsgResult safe;
        const char* enter;
        const char* escape;
    } boxes[] = {
        {app::TMsgResult::No, "&No", "Cancel"},
        {app::TMsgResult::No, "&No", "&No"},
        {app::TMsgResult::No, "&No", "&No"},
    };
    for (size_t i = 0; i < std::size(boxes); ++i) {
        const TScriptedDialogs::TShown& shown = Dialogs.Shown[i];
        SCOPED_TRACE(shown.Text);
        EXPECT_EQ(shown.Safe, boxes[i].safe);
        const auto box = app::MakeMessageBox(nullptr, shown.Kind, shown.Caption, shown.Text,
                                             shown.Buttons, shown.Safe);
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->text(), QString::fromLatin1(boxes[i].enter));
        EXPECT_EQ(box->escapeButton()->text(), QString::fromLatin1(boxes[i].escape));
    }
}

// Beside "Files at a time", how many of them one server gets, with a field of its own: four
// at a time from one server once it allows four.
TEST_F(QueueTableTest, ThePerServerLimitHasAFieldBesideFilesAtATime) {
    app::TConfigurationPage& page = Form->Configuration();
    EXPECT_EQ(page.PerHostEdit->value(), 2);
    EXPECT_LT(page.FilesAtATime->geometry().right(), page.PerHostLabel->geometry().left());
    EXPECT_EQ(page.PerHostLabel->y(), page.FilesAtATimeLabel->y());
    page.FilesAtATime->setValue(4);
    page.PerHostEdit->setValue(4);
    EXPECT_EQ(Form->Session()->Settings().PerHost, 4);
    std::vector<std::string> queue;
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "slow/s" + std::to_string(i) + ".bin";
        Nginx.WriteRandomFile(name, 4 << 20, static_cast<uint32_t>(i));
        queue.push_back(Nginx.Url("/" + name));
    }
    SetQueue(queue);
    Download();
    EXPECT_TRUE(WaitFor([&] { return Marks() == TMarks(4, TOutcomeMark::Running); }));
}

} // namespace
