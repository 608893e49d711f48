// The destination folder typed into, and the question asked when the window is closed while
// a run goes on.
#include <filesystem>

#include "tests/app/scheduler_fixture.h"

namespace {

using qbtest::WaitFor;

TEST_F(SchedulerTest, AMissingDestinationFolderIsMarkedAndDownloadOffersToCreateIt) {
    TForm1& f = *Form;
    EXPECT_FALSE(f.Configuration().DestinationFolder->isReadOnly());
    const std::filesystem::path folder = Dest / "new" / "deeper";
    f.ShowPage(3);
    f.Configuration().DestinationFolder->clear();
    KeyClicks(f.Configuration().DestinationFolder, QString::fromStdString(folder.string()));
    EXPECT_TRUE(app::FieldMarked(f.Configuration().DestinationFolder));
    EXPECT_EQ(f.Status().StatusLine->text().toStdString(),
              "Destination folder not found: " + folder.string());

    SetQueue({Nginx.Url("/files/c.bin")});
    f.ShowPage(0);
    Dialogs.Answers.push_back(app::TMsgResult::No);
    Download();
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Text,
              "The destination folder " + folder.string() + " does not exist.\r\n\r\nCreate it?");
    EXPECT_FALSE(f.RunGoing());
    EXPECT_EQ(f.PageControl1->currentIndex(), 3);
    EXPECT_FALSE(std::filesystem::exists(folder));

    Dialogs.Answers.push_back(app::TMsgResult::Yes);
    Download();
    // The run is watched on the queue's page, not on the page that made the folder.
    EXPECT_EQ(f.PageControl1->currentIndex(), 0);
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_EQ(qbtest::Sha256File(folder / "c.bin"), Sha["c.bin"]);
    EXPECT_FALSE(app::FieldMarked(f.Configuration().DestinationFolder));
    EXPECT_EQ(f.Status().StatusLine->text(), "1 done");

    // Back to an existing folder, the mark and the note go.
    f.Configuration().DestinationFolder->setText(QStringLiteral("/nonexistent-folder"));
    f.Configuration().DestinationFolder->setText(QString::fromStdString(Dest.string()));
    EXPECT_FALSE(app::FieldMarked(f.Configuration().DestinationFolder));
    EXPECT_TRUE(f.Status().StatusLine->text().isEmpty());
}

TEST_F(SchedulerTest, ClosingDuringARunAsksAndStopsTheTransfersOnlyWhenTold) {
    TForm1& f = *Form;
    SetQueue({Nginx.Url("/slow/big1.bin"), Nginx.Url("/slow/big2.bin")});
    Download();
    ASSERT_TRUE(WaitFor([&] {
        return f.Status().ProgressBar1->value() > 0 && f.Status().ProgressBar2->value() > 0;
    }));

    Dialogs.Answers.push_back(app::TMsgResult::No);
    EXPECT_FALSE(f.close());
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Text, app::CloseDuringRunQuestion);
    EXPECT_EQ(Dialogs.Shown[0].Buttons, app::TMsgButtons::YesNo);
    EXPECT_TRUE(f.RunGoing());

    Dialogs.Answers.push_back(app::TMsgResult::Yes);
    EXPECT_TRUE(f.close());
    Form.reset(); // the program ends with its window
    ASSERT_TRUE(WaitForWorkers());
    WaitFor([] { return false; }, 50);
    ExpectPartsOnly({"big1.bin", "big2.bin"});

    // Nothing runs: the window closes without a word.
    ReopenWindow();
    Dialogs.Shown.clear();
    EXPECT_TRUE(Form->close());
    EXPECT_TRUE(Dialogs.Shown.empty());
}

} // namespace
