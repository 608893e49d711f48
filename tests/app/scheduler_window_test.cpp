// The download scheduler, the progress line and the page download, end to end: the real window
// offscreen, a real nginx on loopback, and the files that arrive in the destination folder.
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "tests/app/scheduler_fixture.h"
#include "tests/support/full_listener.h"
#include "tests/support/scripted_peer.h"

namespace fs = std::filesystem;
using qbtest::ReadFileBytes;
using qbtest::Sha256File;
using qbtest::WaitFor;
using qbtest::WriteText;

TEST_F(SchedulerTest, PageScannedQueueBuiltAndEveryFileDownloaded) {
    Form->Scanner().PageAddress->setPlainText(QString::fromStdString(Nginx.Url("/files/")));
    Form->Scanner().EndingStr->setCurrentText(QStringLiteral(".bin"));
    DownloadPages();
    EXPECT_EQ(Form->Scanner().Edit7->text().toStdString(), Nginx.Url("/files"));
    EXPECT_EQ(Items(Form->Scanner().ListBox2),
              (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
    Form->Scanner().Button6->click();
    ASSERT_EQ(Items(Form->Queue().ListBox3),
              (std::vector<std::string>{Nginx.Url("/files/a.bin"), Nginx.Url("/files/b.bin"),
                                        Nginx.Url("/files/c.bin")}));

    Download();
    EXPECT_FALSE(ActionButtonsEnabled());
    ASSERT_TRUE(WaitForRunOver());
    ASSERT_TRUE(Form->Run().RunIsOver());
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        EXPECT_TRUE(Arrived(name)) << name;
        EXPECT_TRUE(Outcomes[name].Ok()) << name;
        EXPECT_EQ(Outcomes[name].Bytes, Outcomes[name].BytesExpected) << name;
    }
    EXPECT_TRUE(ActionButtonsEnabled());
    EXPECT_EQ(Form->Status().Label8->text(), QStringLiteral("3/3"));
    ExpectProgressLinesAtRest(3);
    // The header files go with their transfers.
    EXPECT_FALSE(fs::exists(Dir / "Temp1.txt"));
    EXPECT_FALSE(fs::exists(Dir / "Temp2.txt"));
}

TEST_F(SchedulerTest, SkipExistingFiles) {
    struct {
        bool skip;
        const char* label;
        std::vector<std::string> fetched;
    } cases[] = {{true, "2/3", {"c.bin"}}, {false, "0/3", {"a.bin", "b.bin", "c.bin"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skip);
        Outcomes.clear();
        for (const char* name : {"a.bin", "b.bin", "c.bin"}) fs::remove_all(Dest / name);
        WriteText(Dest / "a.bin", "old");
        WriteText(Dest / "b.bin", "old");
        fs::create_directory(Dest / "c.bin"); // a folder is no existing file
        Form->Configuration().SkipExistingcb->setChecked(c.skip);
        SetQueue({Nginx.Url("/files/a.bin"), Nginx.Url("/files/b.bin"), Nginx.Url("/files/c.bin")});
        Form->Status().Label8->setText(QStringLiteral("0/0"));
        Download();
        ASSERT_TRUE(
            WaitFor([&] { return Form->Status().Label8->text() != QStringLiteral("0/0"); }));
        EXPECT_EQ(Form->Status().Label8->text().toStdString(), c.label);
        ASSERT_TRUE(WaitForRunOver());
        std::vector<std::string> fetched;
        for (const auto& [name, outcome] : Outcomes) fetched.push_back(name);
        EXPECT_EQ(fetched, c.fetched);
        // The folder cannot be replaced by a file: that entry fails and frees its slot.
        EXPECT_FALSE(Outcomes["c.bin"].Ok());
        EXPECT_TRUE(fs::is_directory(Dest / "c.bin"));
        EXPECT_EQ(ReadFileBytes(Dest / "a.bin") == "old", c.skip);
        if (!c.skip) {
            EXPECT_TRUE(Arrived("a.bin") && Arrived("b.bin"));
        }
        Outcomes.erase("c.bin");
    }
}

TEST_F(SchedulerTest, RedirectAndErrorStatusFreeTheirSlots) {
    SetQueue({Nginx.Url("/moved.bin"), Nginx.Url("/files/missing.bin"), Nginx.Url("/files/a.bin"),
              Nginx.Url("/files/c.bin")});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    // The redirected body is saved under the name taken from the queue.
    EXPECT_EQ(Sha256File(Dest / "moved.bin"), Sha["a.bin"]);
    EXPECT_TRUE(Outcomes["moved.bin"].Ok());
    // The error page is not taken for the file, and the slot went on with the rest of the queue.
    EXPECT_FALSE(fs::exists(Dest / "missing.bin"));
    EXPECT_FALSE(fs::exists(Dest / "missing.bin.part"));
    EXPECT_FALSE(Outcomes["missing.bin"].Ok());
    EXPECT_EQ(Outcomes["missing.bin"].Reason, "HTTP 404 Not Found");
    EXPECT_TRUE(Arrived("a.bin"));
    EXPECT_TRUE(Arrived("c.bin"));
}

TEST_F(SchedulerTest, BadEntriesDoNotStallTheQueue) {
    qbtest::TRefusedPort refused;
    const std::string unknownHost = "http://" + std::string(70, 'h') + ".invalid/x.bin";
    SetQueue({Nginx.Url("/files/a.bin"), unknownHost, refused.Url("/y.bin"),
              "https://127.0.0.1:" + std::to_string(Nginx.Port()) + "/files/z.bin",
              Nginx.Url("/files/b.bin"), Nginx.Url("/files/c.bin")});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_TRUE(Arrived("a.bin"));
    EXPECT_TRUE(Arrived("b.bin"));
    EXPECT_TRUE(Arrived("c.bin"));
    for (const char* name : {"x.bin", "y.bin", "z.bin"}) {
        EXPECT_FALSE(Outcomes[name].Ok()) << name;
        EXPECT_FALSE(Outcomes[name].Reason.empty()) << name;
    }
    EXPECT_EQ(Outcomes["z.bin"].Reason, "TLS: wrong version number"); // a plain http server
    EXPECT_TRUE(Dialogs.Shown.empty()); // nothing in the scheduler shows a message box
    EXPECT_FALSE(fs::exists(Dir / "Temp1.txt"));
    EXPECT_FALSE(fs::exists(Dir / "Temp2.txt"));
}

// Each entry of a mixed queue shows what became of it, the status line sums the run up in red,
// and the counter counts only the files that are there.
TEST_F(SchedulerTest, MixedQueueShowsEachOutcomeAndTheSummary) {
    using app::TOutcomeMark;
    qbtest::TRefusedPort refused;
    Form->Configuration().RetriesEdit->setValue(0);
    WriteText(Dest / "c.bin", "already here");
    const std::vector<std::string> queue = {Nginx.Url("/files/a.bin"),
                                            Nginx.Url("/files/missing.bin"), refused.Url("/y.bin"),
                                            Nginx.Url("/files/"), Nginx.Url("/files/c.bin")};
    SetQueue(queue);
    Download();
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_EQ(Marks(), (std::vector<std::optional<TOutcomeMark>>{
                           TOutcomeMark::Done, TOutcomeMark::Failed, TOutcomeMark::Failed,
                           TOutcomeMark::Failed, TOutcomeMark::Skipped}));
    const auto tip = [&](int row) { return Form->Queue().ListBox3->Tip(row); };
    // A failure says what happened, to whom, and how often it was tried: a server's refusal
    // names the server as the other failures do.
    EXPECT_EQ(tip(0), "Done");
    EXPECT_EQ(tip(1),
              "HTTP 404 Not Found from 127.0.0.1:" + std::to_string(Nginx.Port()) + " (1 try)");
    EXPECT_EQ(Form->Queue().ListBox3->Text(1, app::StatusColumn), "failed: HTTP 404 Not Found");
    EXPECT_EQ(Outcomes["y.bin"].Reason,
              "Connection refused by 127.0.0.1:" + std::to_string(refused.Port()));
    EXPECT_EQ(tip(2), Outcomes["y.bin"].Reason + " (1 try)");
    EXPECT_FALSE(tip(3).empty());
    EXPECT_EQ(tip(4), "Skipped: the file is already there");
    EXPECT_EQ(Form->Status().Label8->text(), QStringLiteral("2/5"));
    EXPECT_EQ(Form->Status().StatusLine->text(), QStringLiteral("1 done, 3 failed, 1 skipped"));
    EXPECT_EQ(Form->Status().StatusLine->palette().color(QPalette::WindowText), QColor(200, 0, 0));
    ExpectProgressLinesAtRest(1);

    // The marks are no part of the entries: Save writes the addresses alone.
    Dialogs.FileNames = {"queue.txt"};
    Form->Queue().Button7Click(Form->Queue().Button7);
    std::string saved;
    for (const std::string& url : queue) saved += url + "\r\n";
    EXPECT_EQ(ReadFileBytes(Dir / "queue.txt"), saved);

    // With auto refresh the entries that did not arrive stay, marked, for another try.
    Form->Configuration().AutoRefreshcb->setChecked(true);
    Download();
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_EQ(Items(Form->Queue().ListBox3),
              (std::vector<std::string>{queue[1], queue[2], queue[3]}));
    EXPECT_EQ(Marks(), (std::vector<std::optional<TOutcomeMark>>(3, TOutcomeMark::Failed)));
    EXPECT_EQ(Form->Queue().ListBox3->Tip(0),
              "HTTP 404 Not Found from 127.0.0.1:" + std::to_string(Nginx.Port()) + " (1 try)");
    EXPECT_EQ(Form->Status().Label8->text(), QStringLiteral("Files:3"));
    EXPECT_EQ(Form->Status().StatusLine->text(), QStringLiteral("3 failed, 2 skipped"));
}

// A failed entry's tooltip says what happened, to which server, and how often it was tried:
// the transient failures twice, with one retry allowed.
TEST_F(SchedulerTest, AFailuresTooltipSaysWhatHappenedToWhomAndHowOften) {
    const qbtest::TRefusedPort refused;
    const qbtest::TFullListener full;
    const std::string unknownHost(70, 'q');
    Form->Configuration().TimeOutEdit->setValue(1);
    Form->Configuration().RetriesEdit->setValue(1);
    const struct {
        std::string url;
        std::string tip;
    } rows[] = {
        {Nginx.Url("/files/missing.bin"),
         "HTTP 404 Not Found from 127.0.0.1:" + std::to_string(Nginx.Port()) + " (1 try)"},
        {refused.Url("/r.bin"),
         "Connection refused by 127.0.0.1:" + std::to_string(refused.Port()) + " (2 tries)"},
        {"http://" + unknownHost + "/u.bin", "Host not found: " + unknownHost + " (1 try)"},
        {full.Url("/f.bin"),
         "Timed out connecting to 127.0.0.1:" + std::to_string(full.Port()) + " (2 tries)"},
    };
    std::vector<std::string> queue;
    for (const auto& row : rows) queue.push_back(row.url);
    SetQueue(queue);
    Download();
    ASSERT_TRUE(WaitForRunOver());
    ASSERT_EQ(Marks(), (std::vector<std::optional<app::TOutcomeMark>>(std::size(rows),
                                                                      app::TOutcomeMark::Failed)));
    for (int row = 0; row < static_cast<int>(std::size(rows)); ++row)
        EXPECT_EQ(Form->Queue().ListBox3->Tip(row), rows[row].tip);
}

namespace {

// Nothing the window shows holds the password of an address: not the lists, not a label, not
// a tooltip. The fields keep what the user typed into them.
void ExpectNoPasswordShown(QWidget& window, const std::string& password) {
    const QString secret = QString::fromStdString(password);
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_FALSE(widget->toolTip().contains(secret));
        EXPECT_FALSE(widget->accessibleDescription().contains(secret));
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_FALSE(label->text().contains(secret));
        }
        if (auto* list = qobject_cast<QAbstractItemView*>(widget)) {
            const QAbstractItemModel& model = *list->model();
            for (int row = 0; row < model.rowCount(); ++row) {
                for (int column = 0; column < model.columnCount(); ++column) {
                    const QModelIndex cell = model.index(row, column);
                    EXPECT_FALSE(cell.data(Qt::DisplayRole).toString().contains(secret));
                    EXPECT_FALSE(cell.data(Qt::ToolTipRole).toString().contains(secret));
                }
            }
        }
    }
}

} // namespace

// Each progress line names its file, with the address as its tooltip; a resumed transfer's bar
// starts at the share its .part held; and the lines end telling what each slot fetched. An
// address with a password shows it as "***" everywhere, and is fetched with it.
TEST_F(SchedulerTest, ProgressLinesNameTheirFilesAndAResumedBarStartsAtThePart) {
    const std::string whole = ReadFileBytes(Nginx.Root() / "slow" / "big1.bin");
    WriteText(Dest / "big1.bin.part", whole.substr(0, 6 << 20));
    const std::string plain = Nginx.Url("/slow/big1.bin");
    const std::string withPassword = "http://ann:s3cret@" + plain.substr(7);
    const std::string shown = "http://ann:***@" + plain.substr(7);
    Form->Sequential().Edit1->setText(QString::fromStdString("http://ann:s3cret@127.0.0.1/pics"));
    SetQueue({withPassword, Nginx.Url("/slow/big2.bin")});
    EXPECT_EQ(Form->Queue().ListBox3->Shown(0).toStdString(), shown);
    EXPECT_EQ(Items(Form->Queue().ListBox3)[0], withPassword);
    Download();

    // The first figure the resumed line shows is three quarters of the file already.
    ASSERT_TRUE(WaitFor([&] { return Form->Status().ProgressBar1->value() > 0; }));
    EXPECT_EQ(Form->Status().ProgressBar1->maximum(), 8 << 20);
    EXPECT_GE(Form->Status().ProgressBar1->value(), 6 << 20);
    EXPECT_EQ(LineName(1)->FullText(), "big1.bin");
    EXPECT_EQ(LineName(1)->toolTip().toStdString(), shown);
    EXPECT_EQ(Form->Status().ProgressBar1->toolTip().toStdString(), shown);
    ASSERT_TRUE(WaitFor([&] { return LineName(2)->FullText() == "big2.bin"; }));
    EXPECT_EQ(LineName(2)->toolTip().toStdString(), Nginx.Url("/slow/big2.bin"));
    ExpectNoPasswordShown(*Form, "s3cret");

    ASSERT_TRUE(WaitForRunOver());
    EXPECT_TRUE(Arrived("big1.bin") && Arrived("big2.bin"));
    EXPECT_EQ(Outcomes["big1.bin"].ResumedAt, 6 << 20);
    EXPECT_EQ(Form->Status().lRemaining1->text(), "1 file, 8.0 MiB");
    EXPECT_EQ(LineName(1)->FullText(), "big1.bin");
    ExpectProgressLinesAtRest(2);
    ExpectNoPasswordShown(*Form, "s3cret");
}

// A long name is cut in the middle, so both its ends stay readable, and the figures keep their
// place at the right; a wider window gives the name its room.
TEST_F(SchedulerTest, ALongNameIsCutInTheMiddle) {
    const std::string name = "a-rather-long-name-of-a-file-that-never-fits-in-its-line.bin";
    Sha[name] = Nginx.WriteRandomFile("slow/" + name, 4 << 20, 7);
    SetQueue({Nginx.Url("/slow/" + name)});
    Download();
    ASSERT_TRUE(WaitFor([&] {
        return LineName(1)->FullText().toStdString() == name &&
               Form->Status().lKBps1->text().endsWith(" Kb/s");
    }));
    const QString text = LineName(1)->text();
    EXPECT_TRUE(text.startsWith("a-rather") && text.endsWith(".bin")) << text.toStdString();
    EXPECT_TRUE(text.contains(QChar(0x2026)));
    EXPECT_LT(LineName(1)->geometry().right(), Form->Status().lRemaining1->geometry().left());
    EXPECT_LT(Form->Status().lRemaining1->geometry().right(),
              Form->Status().lKBps1->geometry().left());
    Form->resize(1000, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(LineName(1)->text().toStdString(), name);
    EXPECT_LT(LineName(1)->geometry().right(), Form->Status().lRemaining1->geometry().left());
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_TRUE(Arrived(name));
}

TEST_F(SchedulerTest, AutoRefreshLeavesOnlyTheEntriesNotYetStarted) {
    Form->Configuration().AutoRefreshcb->setChecked(true);
    SetQueue({Nginx.Url("/files/a.bin"), Nginx.Url("/files/b.bin"), Nginx.Url("/files/c.bin")});
    Download();
    ASSERT_TRUE(WaitFor([&] { return Form->Status().Label8->text().startsWith("Files:"); }));
    EXPECT_EQ(Form->Status().Label8->text(), QStringLiteral("Files:3"));
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_TRUE(Items(Form->Queue().ListBox3).empty());
    EXPECT_TRUE(Arrived("a.bin") && Arrived("b.bin") && Arrived("c.bin"));
    // Files too small to show a speed still leave lines that say what came.
    ExpectProgressLinesAtRest(3);
}

TEST_F(SchedulerTest, AbortKeepsThePartFilesAndTheNextDownloadResumesThem) {
    SetQueue({Nginx.Url("/files/c.bin"), Nginx.Url("/slow/big1.bin"), Nginx.Url("/slow/big2.bin")});
    Download();
    // c.bin finishes first; then both slow files are in flight, long enough for their speed.
    ASSERT_TRUE(WaitFor([&] {
        return Outcomes.count("c.bin") && Form->Status().ProgressBar1->value() > 0 &&
               Form->Status().ProgressBar2->value() > 0 &&
               !Form->Status().lKBps1->text().isEmpty() && !Form->Status().lKbps2->text().isEmpty();
    }));
    // The progress lines read sensibly while the transfers run.
    for (auto [bar, speed, remaining] :
         {std::tuple{Form->Status().ProgressBar1, Form->Status().lKBps1,
                     Form->Status().lRemaining1},
          std::tuple{Form->Status().ProgressBar2, Form->Status().lKbps2,
                     Form->Status().lRemaining2}}) {
        EXPECT_EQ(bar->maximum(), 8 << 20);
        EXPECT_TRUE(speed->text().endsWith(QStringLiteral(" Kb/s")));
        EXPECT_TRUE(remaining->text().startsWith(QStringLiteral("Remaining: ")));
    }
    const int runsBefore = RunsOver;
    Form->Status().BitBtn1->click();
    EXPECT_TRUE(ActionButtonsEnabled());
    ASSERT_TRUE(WaitForWorkers());
    ASSERT_TRUE(WaitFor([&] { return RunsOver > runsBefore; }));
    ExpectPartsOnly({"big1.bin", "big2.bin"});
    EXPECT_TRUE(Arrived("c.bin"));
    EXPECT_TRUE(Form->Run().RunIsOver());
    EXPECT_EQ(Outcomes.size(), 1u); // aborted entries are not reported
    // Each line names the file it was cut short in, with the share that came, not a file
    // that had arrived; late progress of the aborted transfers does not bring them back.
    std::set<QString> named;
    for (const auto& [slot, bar, remaining, speed] :
         {std::tuple{1, Form->Status().ProgressBar1, Form->Status().lRemaining1,
                     Form->Status().lKBps1},
          std::tuple{2, Form->Status().ProgressBar2, Form->Status().lRemaining2,
                     Form->Status().lKbps2}}) {
        SCOPED_TRACE(slot);
        named.insert(LineName(slot)->FullText());
        EXPECT_GT(bar->value(), 0);
        EXPECT_LT(bar->value(), bar->maximum());
        EXPECT_EQ(remaining->text(), QStringLiteral("aborted, partial kept"));
        EXPECT_TRUE(speed->text().isEmpty());
    }
    EXPECT_EQ(named, (std::set<QString>{QStringLiteral("big1.bin"), QStringLiteral("big2.bin")}));
    // The table says the same of them, and keeps their sizes and shares.
    for (const int row : {1, 2}) {
        EXPECT_EQ(Form->Queue().ListBox3->Text(row, app::StatusColumn), "aborted, partial kept");
        EXPECT_EQ(Form->Queue().ListBox3->Text(row, app::SizeColumn), "8.0 MiB");
        EXPECT_FALSE(Form->Queue().ListBox3->Text(row, app::ProgressColumn).isEmpty());
    }
    // The counter stays where the abort stopped it, and the status line says what happened.
    EXPECT_EQ(Form->Status().Label8->text(), QStringLiteral("1/3"));
    EXPECT_EQ(Form->Status().StatusLine->text(),
              QStringLiteral("Aborted: 1 done, 2 partial files kept for resume"));
    EXPECT_EQ(Marks(), (std::vector<std::optional<app::TOutcomeMark>>{app::TOutcomeMark::Done,
                                                                      app::TOutcomeMark::Aborted,
                                                                      app::TOutcomeMark::Aborted}));
    EXPECT_EQ(Form->Queue().ListBox3->Tip(1), "Aborted: partial file kept for resume");

    ExpectDownloadAgainResumes({"big1.bin", "big2.bin"});
    EXPECT_EQ(Marks(), (std::vector<std::optional<app::TOutcomeMark>>{app::TOutcomeMark::Resumed,
                                                                      app::TOutcomeMark::Resumed}));
    EXPECT_EQ(Form->Status().StatusLine->text(), QStringLiteral("2 done"));
}

// An answer without a length: the bytes received take the estimate's place, and the bar rests
// empty instead of running a busy animation, during the transfer and after it.
TEST_F(SchedulerTest, TransferWithoutALengthShowsTheBytesReceived) {
    using namespace qbtest;
    const std::string first(3000, 'a');
    const std::string rest(5000, 'b');
    TScriptedPeer peer({TConn{ExpectRequest, Send("HTTP/1.0 200 OK\r\n\r\n" + first), Pause(2000),
                              Send(rest), Close}});
    SetQueue({peer.Url("/stream.bin")});
    Download();
    // 3000 bytes, however many pieces they came in.
    ASSERT_TRUE(WaitFor([&] { return Form->Status().lRemaining1->text() == "2.9 KiB received"; }));
    EXPECT_EQ(Form->Status().ProgressBar1->maximum(), 1);
    EXPECT_EQ(Form->Status().ProgressBar1->value(), 0);
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_EQ(ReadFileBytes(Dest / "stream.bin"), first + rest);
    ExpectProgressLinesAtRest(1);
    EXPECT_EQ(Form->Status().StatusLine->text(), QStringLiteral("1 done"));
}

TEST_F(SchedulerTest, AbortRightAfterTheTickStopsTransfersAboutToStart) {
    qbtest::TSilentServer silent;
    SetQueue({silent.Url("/never1.bin"), silent.Url("/never2.bin"), Nginx.Url("/files/a.bin")});
    Form->Run().Button3Click(Form->Queue().Button3);
    Form->Run().Timer1Timer(Form->Run().Timer1);
    Form->Run().BitBtn1Click(Form->Status().BitBtn1);
    // A silent server never answers: only the abort can end these transfers.
    ASSERT_TRUE(WaitForWorkers());
    EXPECT_TRUE(Outcomes.empty());
    EXPECT_FALSE(fs::exists(Dest / "never1.bin"));
    EXPECT_FALSE(fs::exists(Dest / "never2.bin"));
    EXPECT_TRUE(Form->Run().DownloadQueue1.Items().empty());

    // The slots take new work afterwards.
    SetQueue({Nginx.Url("/files/a.bin")});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_TRUE(Arrived("a.bin"));
}

// The run, and the lock on the buttons, last until the last transfer has ended, not only until
// the queue has been given out.
TEST_F(SchedulerTest, TheRunEndsWhenItsLastTransferEnds) {
    SetQueue({Nginx.Url("/files/c.bin"), Nginx.Url("/slow/big1.bin")});
    Download();
    ASSERT_TRUE(WaitFor([&] {
        return Outcomes.count("c.bin") && Form->Status().ProgressBar2->value() > 0 &&
               Form->Status().ProgressBar2->value() < Form->Status().ProgressBar2->maximum();
    }));
    EXPECT_EQ(Form->Run().DownloadQueue1.Count(), 0);
    EXPECT_FALSE(ActionButtonsEnabled());
    EXPECT_FALSE(Form->Run().RunIsOver());
    // The counter follows the entry's end (soon after it, not always at once).
    EXPECT_TRUE(WaitFor([&] { return Form->Status().Label8->text() == QStringLiteral("1/2"); }));
    EXPECT_TRUE(Form->Status().StatusLine->text().isEmpty());
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_TRUE(Arrived("big1.bin"));
    EXPECT_TRUE(ActionButtonsEnabled());
    EXPECT_FALSE(Form->Run().Timer1->isActive());
    ExpectProgressLinesAtRest(2);
    EXPECT_EQ(Form->Status().Label8->text(), QStringLiteral("2/2"));
    EXPECT_EQ(Form->Status().StatusLine->text(), QStringLiteral("2 done"));
}

TEST_F(SchedulerTest, PageDownloadRefusedWhileSlotOneIsBusy) {
    Nginx.WriteFile("p/one.html", "<a href=\"x1.zip\">");
    SetQueue({Nginx.Url("/slow/big1.bin")});
    Download();
    ASSERT_TRUE(WaitFor([&] { return Form->Status().ProgressBar1->value() > 0; }));
    Form->Scanner().PageAddress->setPlainText(QString::fromStdString(Nginx.Url("/p/one.html")));
    // The button is locked while the run goes on; the handler refuses all the same.
    EXPECT_FALSE(Form->Scanner().Button2->isEnabled());
    Form->Scanner().Button2Click(Form->Scanner().Button2);
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Kind, app::TMsgKind::Information);
    EXPECT_FALSE(fs::exists(Dir / "Temp1.htm"));
    // Once the slot is free, the same click fetches and scans the page.
    Form->Status().BitBtn1->click();
    ASSERT_TRUE(WaitForWorkers());
    DownloadPages();
    EXPECT_EQ(Items(Form->Scanner().ListBox2), std::vector<std::string>{"x1.zip"});
}

TEST_F(SchedulerTest, PageDownloadSingleAndMultiPage) {
    Nginx.WriteFile("p/one.html", "<a href=\"x1.zip\">\n<a href=\"y.zip\">");
    Nginx.WriteFile("p/two.html", "<a href=\"x2.zip\">");
    Nginx.WriteFile("p/three.html", "<a href=\"x3.zip\">");
    const std::string one = Nginx.Url("/p/one.html");
    const std::string two = Nginx.Url("/p/two.html");
    const std::string three = Nginx.Url("/p/three.html");
    // With auto refresh and no run, the completion copies the empty work queue.
    Form->Configuration().AutoRefreshcb->setChecked(true);
    SetQueue({"http://127.0.0.1/left.zip"});

    Form->Scanner().PageAddress->setPlainText(QString::fromStdString(one));
    DownloadPages();
    EXPECT_EQ(Form->Scanner().Edit7->text().toStdString(), Nginx.Url("/p"));
    EXPECT_EQ(Items(Form->Scanner().ListBox2), (std::vector<std::string>{"x1.zip", "y.zip"}));
    EXPECT_EQ(Form->Scanner().Label12->text(), QStringLiteral("(2)"));
    WaitFor([&] { return Items(Form->Queue().ListBox3).empty(); }, 5000);
    EXPECT_TRUE(Items(Form->Queue().ListBox3).empty());
    EXPECT_FALSE(fs::exists(Dir / "Temp1.txt"));
    EXPECT_TRUE(ActionButtonsEnabled());

    Form->Configuration().SimpleModecb->setChecked(true);
    Form->Scanner().MultiPagecb->setChecked(true);
    Form->Scanner().Button11->click();
    Form->Scanner().PageAddress->setPlainText(
        QString::fromStdString(two + "\n" + three + "\n" + one + "\n"));
    DownloadPages();
    EXPECT_EQ(Items(Form->Scanner().ListBox2),
              (std::vector<std::string>{"x1.zip", "x2.zip", "x3.zip", "y.zip"}));
    EXPECT_EQ(ReadFileBytes(Dir / "Temp1.htm"), ReadFileBytes(Nginx.Root() / "p/one.html"));

    // An empty line ends the run.
    Form->Scanner().Button11->click();
    Form->Scanner().PageAddress->setPlainText(QString::fromStdString(two + "\n\n" + three));
    DownloadPages();
    EXPECT_EQ(Items(Form->Scanner().ListBox2), std::vector<std::string>{"x2.zip"});

    // An error ends the run and is told beside the count, with the buttons usable again.
    // (https asked of the plain http server).
    Form->Scanner().PageAddress->setPlainText(
        QString::fromStdString("https" + Nginx.Url("/p/one.html").substr(4)));
    DownloadPages();
    EXPECT_TRUE(Dialogs.Shown.empty());
    EXPECT_EQ(Form->Scanner().PageError->FullText(), QStringLiteral("TLS: wrong version number"));
    EXPECT_TRUE(ActionButtonsEnabled());
}

// Each slot's transfer runs on the slot's own thread, its connects and a redirect's second
// exchange included: a GUI thread that takes no event at all holds none of it up.
TEST_F(SchedulerTest, TransfersGoOnWhileTheGuiThreadIsBlocked) {
    SetQueue({Nginx.Url("/moved.bin"), Nginx.Url("/files/b.bin")});
    Download();
    // Blocked: not one event is taken in until both files are there (or a generous bound).
    const auto deadline = std::chrono::steady_clock::now() + qbtest::WaitLimit;
    const auto bothThere = [&] {
        return Sha256File(Dest / "moved.bin") == Sha["a.bin"] && Arrived("b.bin");
    };
    while (!bothThere() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(bothThere());
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_EQ(Form->Status().StatusLine->text(), QStringLiteral("2 done"));
}

// The number of slots is a field: each slot has its progress line, the window grows for more
// than two and goes back to the form's size, and a run uses every slot.
TEST_F(SchedulerTest, FilesAtATimeGivesEachSlotItsProgressLine) {
    const QRect pages = Form->PageControl1->geometry();
    Form->Configuration().FilesAtATime->setValue(3);
    // The pages keep their size; the lines below them take the room the window grew by.
    EXPECT_EQ(Form->PageControl1->geometry(), pages);
    auto* bar3 = Form->findChild<QProgressBar*>(QStringLiteral("ProgressBar3"));
    ASSERT_NE(bar3, nullptr);
    EXPECT_FALSE(bar3->isHidden());
    EXPECT_GT(bar3->y(), Form->Status().ProgressBar2->y());
    EXPECT_GT(Form->Status().StatusLine->y(), bar3->y());
    EXPECT_EQ(Form->height(), 326 + 25);

    Sha["d.bin"] = Nginx.WriteRandomFile("files/d.bin", 70000, 6);
    SetQueue({Nginx.Url("/files/a.bin"), Nginx.Url("/files/b.bin"), Nginx.Url("/files/c.bin"),
              Nginx.Url("/files/d.bin", "localhost")});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) EXPECT_TRUE(Arrived(name));
    EXPECT_EQ(Form->Status().StatusLine->text(), QStringLiteral("4 done"));

    Form->Configuration().FilesAtATime->setValue(1);
    EXPECT_TRUE(bar3->isHidden());
    EXPECT_TRUE(Form->Status().ProgressBar2->isHidden());
    EXPECT_EQ(Form->height(), 326);
    EXPECT_EQ(Form->PageControl1->geometry(), pages);
}

TEST_F(SchedulerTest, WindowClosedDuringTransfersThenDownloadAgainResumes) {
    SetQueue({Nginx.Url("/slow/big1.bin"), Nginx.Url("/slow/big2.bin")});
    Download();
    ASSERT_TRUE(WaitFor([&] {
        return Form->Status().ProgressBar1->value() > 0 && Form->Status().ProgressBar2->value() > 0;
    }));
    Form.reset();
    ASSERT_TRUE(WaitForWorkers());
    WaitFor([] { return false; }, 50);
    ExpectPartsOnly({"big1.bin", "big2.bin"});

    ReopenWindow();
    ExpectDownloadAgainResumes({"big1.bin", "big2.bin"});
}

// The Configuration page's two fields reach the transfers: a silent server is cut after the
// page's time-out, and tried once more.
TEST_F(SchedulerTest, TimeOutAndRetriesFromTheConfigurationPage) {
    qbtest::TSilentServer silent;
    Form->Configuration().TimeOutEdit->setValue(1);
    Form->Configuration().RetriesEdit->setValue(1);
    SetQueue({silent.Url("/silent.bin")});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    const core::TEntryOutcome& outcome = Outcomes["silent.bin"];
    EXPECT_FALSE(outcome.Ok());
    EXPECT_EQ(outcome.Reason, "Timed out: no data for 1 s");
    EXPECT_EQ(outcome.Tries, 2);
    EXPECT_EQ(silent.Accepted(), 2u);
}
