#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/classes.h"
#include "tests/app/scheduler_fixture.h"
#include "tests/app/window_fixture.h"
#include "tests/support/scripted_peer.h"

namespace {

using Entries = std::vector<std::string>;
using app::TMsgResult;

class PageScannerTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Form->ShowPage(1);
    }
    static void WritePage(const std::string& text) { platform::WriteFileBytes("Temp1.htm", text); }
};

TEST_F(PageScannerTest, ScanWithoutAPageFileAsksForOne) {
    Form->Scanner().ListBox2->SetItems({"kept.zip"});
    Form->Scanner().Button9Click(Form->Scanner().Button9);
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Caption, "Error");
    EXPECT_EQ(Dialogs.Shown[0].Text,
              "Download the page first!\r\n\r\n(or place an html file called \"Temp1.htm\"\r\n  in "
              "the same folder of the program)");
    EXPECT_EQ(Items(Form->Scanner().ListBox2), Entries{"kept.zip"});
}

// A name found twice is listed once, the first kept; letter case tells names apart, as it
// does on the server. The count's note says how many were dropped.
TEST_F(PageScannerTest, ScanListsSortedNamesOnceEachAndAppendsOnRequest) {
    TForm1& f = *Form;
    WritePage("<a href=\"c.zip\">\r\n<a HREF=\"B.zip\"><a href=\"a.zip\">\n<a href=\"c.zip\">\r"
              "<a href=\"thumb.zip\"><a href=\"C.zip\"><a href=\"c.zip\">");
    f.Scanner().Button9Click(f.Scanner().Button9);
    EXPECT_EQ(Items(f.Scanner().ListBox2),
              (Entries{"a.zip", "B.zip", "c.zip", "C.zip", "thumb.zip"}));
    EXPECT_EQ(f.Scanner().Label12->text(), "(5)");
    EXPECT_EQ(f.Scanner().PageError->FullText(), "2 duplicates dropped");
    // Appended, a name listed already is a duplicate too.
    f.Scanner().Appendcb->setChecked(true);
    WritePage("<a href=\"a.zip\"><a href=\"n.zip\">");
    f.Scanner().Button9Click(f.Scanner().Button9);
    EXPECT_EQ(Items(f.Scanner().ListBox2).size(), 6u);
    EXPECT_EQ(f.Scanner().PageError->FullText(), "1 duplicate dropped");
    f.Scanner().Appendcb->setChecked(false);

    // Without Append every scan replaces the list; with it names accumulate, sorted.
    WritePage("<a href=\"d.zip\">");
    f.Scanner().Button9Click(f.Scanner().Button9);
    EXPECT_EQ(Items(f.Scanner().ListBox2), Entries{"d.zip"});
    f.Scanner().Appendcb->setChecked(true);
    WritePage("<a href=\"0.zip\"><a href=\"e.zip\">");
    f.Scanner().Button9Click(f.Scanner().Button9);
    EXPECT_EQ(Items(f.Scanner().ListBox2), (Entries{"0.zip", "d.zip", "e.zip"}));
    EXPECT_EQ(f.Scanner().Label12->text(), "(3)");

    f.Scanner().Button11Click(f.Scanner().Button11);
    EXPECT_TRUE(Items(f.Scanner().ListBox2).empty());
    EXPECT_EQ(f.Scanner().Label12->text(), "(0)");
}

TEST_F(PageScannerTest, ExclusionFilterAtScanTimeAndAgainFromAPickedName) {
    TForm1& f = *Form;
    WritePage("href=\"Thumb1.zip\" href=\"thumb2.zip\" href=\"big.zip\" href=\"x-THUMB.zip\"");
    f.Scanner().ExclusionFilter->setText("THUMB");
    EXPECT_EQ(f.Scanner().ExclusionFilter->text(), "thumb");
    f.Scanner().Button9Click(f.Scanner().Button9);
    EXPECT_EQ(Items(f.Scanner().ListBox2), Entries{"big.zip"});

    f.Scanner().ExclusionFilter->clear();
    f.Scanner().Button9Click(f.Scanner().Button9);
    ASSERT_EQ(Items(f.Scanner().ListBox2).size(), 4u);
    // Clicking a name makes it the filter; applying it removes both adjacent matches.
    f.Configuration().SimpleModecb->setChecked(true);
    const QRect row = f.Scanner().ListBox2->visualItemRect(f.Scanner().ListBox2->item(1));
    MouseClick(f.Scanner().ListBox2->viewport(), row.center());
    EXPECT_EQ(f.Scanner().ExclusionFilter->text(), "thumb1.zip");
    f.Scanner().ExclusionFilter->setText("thumb");
    f.Scanner().Button10Click(f.Scanner().Button10);
    EXPECT_EQ(Items(f.Scanner().ListBox2), Entries{"big.zip"});
    EXPECT_EQ(f.Scanner().Label12->text(), "(1)");
}

TEST_F(PageScannerTest, BuildQueueFromBaseAddress) {
    TForm1& f = *Form;
    f.Scanner().Button6Click(f.Scanner().Button6);
    EXPECT_EQ(Dialogs.Texts(), Entries{"No files found - Scan page first!"});

    f.Scanner().ListBox2->SetItems({"a.zip", "b.zip"});
    f.Scanner().Edit7->setText("http://1"); // eight characters
    f.Scanner().Button6Click(f.Scanner().Button6);
    EXPECT_EQ(Dialogs.Texts().back(), "Specify a base address!");
    EXPECT_EQ(Dialogs.Shown.back().Kind, app::TMsgKind::Error);
    EXPECT_TRUE(Items(f.Queue().ListBox3).empty());

    f.Scanner().Edit7->setText("HTTP://12"); // nine characters, kept as typed
    f.Scanner().Button6Click(f.Scanner().Button6);
    EXPECT_EQ(f.Scanner().Edit7->text(), "HTTP://12/");
    EXPECT_EQ(Items(f.Queue().ListBox3), (Entries{"HTTP://12/a.zip", "HTTP://12/b.zip"}));
    EXPECT_EQ(f.PageControl1->currentIndex(), 0);

    // The same question as the sequential builder, with the same three answers.
    f.Scanner().Edit7->setText("http://127.0.0.1/files");
    f.ShowPage(1);
    Dialogs.Answers = {TMsgResult::Cancel, TMsgResult::No, TMsgResult::Yes};
    f.Scanner().Button6Click(f.Scanner().Button6);
    EXPECT_EQ(Items(f.Queue().ListBox3).size(), 2u);
    EXPECT_EQ(f.Scanner().Edit7->text(), "http://127.0.0.1/files");
    EXPECT_EQ(f.PageControl1->currentIndex(), 1);
    f.Scanner().Button6Click(f.Scanner().Button6);
    EXPECT_EQ(Items(f.Queue().ListBox3).size(), 4u);
    f.Scanner().Button6Click(f.Scanner().Button6);
    EXPECT_EQ(Items(f.Queue().ListBox3),
              (Entries{"http://127.0.0.1/files/a.zip", "http://127.0.0.1/files/b.zip"}));
}

TEST_F(PageScannerTest, MultipageForcesAppendAndLeavingKeepsTheFirstLine) {
    TForm1& f = *Form;
    const QRect singleLine = f.Scanner().PageAddress->geometry();
    f.Scanner().MultiPagecb->setChecked(true);
    EXPECT_TRUE(f.Scanner().Appendcb->isChecked());
    EXPECT_FALSE(f.Scanner().Appendcb->isEnabled());
    // The field grows to show more than one address, in the same column.
    EXPECT_GT(f.Scanner().PageAddress->height(), singleLine.height());
    EXPECT_EQ(f.Scanner().PageAddress->x(), singleLine.x());
    EXPECT_EQ(f.Scanner().PageAddress->width(), singleLine.width());
    f.Scanner().PageAddress->setPlainText("http://127.0.0.1/a\nhttp://127.0.0.1/b");

    f.Scanner().MultiPagecb->setChecked(false);
    EXPECT_FALSE(f.Scanner().Appendcb->isChecked());
    EXPECT_TRUE(f.Scanner().Appendcb->isEnabled());
    EXPECT_EQ(f.Scanner().PageAddress->geometry(), singleLine);
    EXPECT_EQ(f.Scanner().PageAddress->toPlainText(), "http://127.0.0.1/a");
}

TEST_F(PageScannerTest, EnterStaysOutOfTheSingleLinePageAddressAndDownloadsIt) {
    TForm1& f = *Form;
    TClickCount download(f.Scanner().Button2);
    const qbtest::TRefusedPort refused;
    f.Scanner().PageAddress->setPlainText(QString::fromStdString(refused.Url("/x")));
    f.Scanner().PageAddress->moveCursor(QTextCursor::End);
    KeyClick(f.Scanner().PageAddress, Qt::Key_Return);
    EXPECT_EQ(f.Scanner().PageAddress->toPlainText().toStdString(), refused.Url("/x"));
    EXPECT_TRUE(f.Scanner().PageAddress->isReadOnly());
    KeyClick(f.Scanner().PageAddress, Qt::Key_Delete); // types no character: still read-only
    EXPECT_TRUE(f.Scanner().PageAddress->isReadOnly());
    KeyClicks(f.Scanner().PageAddress, "y");
    EXPECT_FALSE(f.Scanner().PageAddress->isReadOnly());
    EXPECT_EQ(f.Scanner().PageAddress->toPlainText().toStdString(), refused.Url("/xy"));
    // The download starts once the key has been handled: here it is refused at once.
    EXPECT_EQ(download.Count, 0);
    qbtest::WaitFor([&] { return download.Count > 0; }, 5000);
    EXPECT_EQ(download.Count, 1);

    // In multi-page mode Enter starts the next address.
    f.Scanner().MultiPagecb->setChecked(true);
    KeyClick(f.Scanner().PageAddress, Qt::Key_Return);
    KeyClicks(f.Scanner().PageAddress, "z");
    EXPECT_EQ(f.Scanner().PageAddress->toPlainText().toStdString(), refused.Url("/xy") + "\nz");
    qbtest::WaitFor([] { return false; }, 50);
    EXPECT_EQ(download.Count, 1);
}

TEST_F(PageScannerTest, ArrowKeysInTheFoundListPickTheFilter) {
    TForm1& f = *Form;
    f.Configuration().SimpleModecb->setChecked(true);
    f.Scanner().ListBox2->SetItems({"a.zip", "b.zip", "c.zip"});
    f.Scanner().ListBox2->setFocus();
    KeyClick(f.Scanner().ListBox2, Qt::Key_Down);
    const std::string first = f.Scanner().ExclusionFilter->text().toStdString();
    KeyClick(f.Scanner().ListBox2, Qt::Key_Down);
    EXPECT_EQ(f.Scanner().ExclusionFilter->text().toStdString(),
              f.Scanner().ListBox2->currentItem()->text().toStdString());
    EXPECT_NE(f.Scanner().ExclusionFilter->text().toStdString(), first);
    // A new scan empties the list without touching the filter.
    const QString picked = f.Scanner().ExclusionFilter->text();
    f.Scanner().ListBox2->SetItems({"d.zip"});
    EXPECT_EQ(f.Scanner().ExclusionFilter->text(), picked);
}

// The page download against a real nginx: what a failed, an aborted and a good page leave.
class PageDownloadTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Form->ShowPage(1);
        Nginx.WriteFile("Files/index.html", "<a href=\"One.zip\"><a href=\"two.zip\">");
        // A page long enough to be caught half-way through its download.
        Nginx.WriteFile("slow/big.html", std::string(4 << 20, 'x'));
    }

    void TearDown() override {
        Form->Run().BitBtn1Click(Form->Status().BitBtn1);
        qbtest::WaitFor([this] { return Form->Run().TransfersIdle(); });
        WindowTest::TearDown();
    }

    // Downloads the page(s) and waits until the download is over.
    void DownloadPage(const std::string& address) {
        Form->Scanner().PageAddress->setPlainText(QString::fromStdString(address));
        Form->Scanner().Button2->click();
        EXPECT_TRUE(qbtest::WaitFor([this] { return !Form->Scanner().PageDownloading(); }));
    }

    // Runs `action` once `condition` holds, while the page download goes on.
    void ActWhen(std::function<bool()> condition, std::function<void()> action) {
        auto* timer = new QTimer(Form.get());
        QObject::connect(timer, &QTimer::timeout, timer, [timer, condition, action] {
            if (!condition()) return;
            timer->stop();
            action();
        });
        timer->start(5);
    }

    bool PageFilesGone() const {
        return !std::filesystem::exists(Dir / "Temp1.htm") && PageDownloadGone();
    }

    // Nothing of a page that did not come whole is left; the last good page may be.
    bool PageDownloadGone() const {
        return !std::filesystem::exists(Dir / "Temp1.htm.new") &&
               !std::filesystem::exists(Dir / "Temp1.txt");
    }

    bool ActionButtonsEnabled() const {
        for (QPushButton* button : Form->ActionButtons())
            if (!button->isEnabled()) return false;
        return true;
    }

    qbtest::TNginxFixture Nginx{"location /slow/ { limit_rate 200k; }\n"
                                "location = /latest { return 302 /Files/index.html; }"};
};

TEST_F(PageDownloadTest, BaseAddressKeepsTheLetterCaseOfThePage) {
    DownloadPage(Nginx.Url("/Files/index.html"));
    EXPECT_EQ(Form->Scanner().Edit7->text().toStdString(), Nginx.Url("/Files"));
    EXPECT_EQ(Items(Form->Scanner().ListBox2), (Entries{"One.zip", "two.zip"}));
    Form->Scanner().Button6Click(Form->Scanner().Button6);
    EXPECT_EQ(Items(Form->Queue().ListBox3),
              (Entries{Nginx.Url("/Files/One.zip"), Nginx.Url("/Files/two.zip")}));
    EXPECT_EQ(Form->Scanner().PageError->FullText(), QString());
}

// The names of a page are relative to the address it came from, after its redirects: a folder
// asked for without its final "/" is answered from the folder itself, and a short address may
// lead anywhere. Credentials typed with the address stay with their server.
TEST_F(PageDownloadTest, BaseAddressIsTheFolderThePageCameFrom) {
    const std::string withLogin = "http://u:p@" + Nginx.Url("/Files").substr(7);
    const struct {
        std::string address, base;
    } cases[] = {
        {Nginx.Url("/Files"), Nginx.Url("/Files")},
        {Nginx.Url("/latest"), Nginx.Url("/Files")},
        {withLogin, withLogin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        Form->Queue().ListBox3->clear();
        DownloadPage(c.address);
        EXPECT_EQ(Form->Scanner().PageError->FullText(), QString());
        EXPECT_EQ(Form->Scanner().Edit7->text().toStdString(), c.base);
        Form->Scanner().Button6Click(Form->Scanner().Button6);
        EXPECT_EQ(Items(Form->Queue().ListBox3),
                  (Entries{c.base + "/One.zip", c.base + "/two.zip"}));
    }
}

// A page that failed, however it failed, changes neither the base address nor the found list,
// and leaves nothing of itself: the last good page stays, and Re-Scan scans it with other
// options. The reason shows beside the count.
TEST_F(PageDownloadTest, FailedPageKeepsBaseAddressAndList) {
    const qbtest::TRefusedPort refused;
    const struct {
        std::string address;
        std::string reason;
    } cases[] = {
        {Nginx.Url("/missing/page.html"), "HTTP 404 Not Found"},
        {refused.Url("/dead/page.html"),
         "Connection refused by 127.0.0.1:" + std::to_string(refused.Port())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        Dialogs.Shown.clear();
        Form->Scanner().Edit7->setText("http://127.0.0.1/Kept");
        Form->Scanner().ListBox2->SetItems({"kept.zip"});
        platform::WriteFileBytes("Temp1.htm", "<a href=\"old.zip\">");
        DownloadPage(c.address);
        EXPECT_EQ(Form->Scanner().Edit7->text(), "http://127.0.0.1/Kept");
        EXPECT_EQ(Items(Form->Scanner().ListBox2), Entries{"kept.zip"});
        EXPECT_TRUE(PageDownloadGone());
        EXPECT_EQ(platform::ReadFileBytes("Temp1.htm"), "<a href=\"old.zip\">");
        EXPECT_TRUE(ActionButtonsEnabled());
        // However it failed, the reason is told beside the count, with no box to answer.
        EXPECT_EQ(Form->Scanner().PageError->FullText().toStdString(), c.reason);
        EXPECT_EQ(Form->Scanner().PageError->text().toStdString(), c.reason);
        EXPECT_TRUE(Dialogs.Shown.empty());
        EXPECT_EQ(Form->Status().StatusLine->text().toStdString(),
                  "Page download failed: " + c.reason);
        // The progress line that named the page rests again.
        EXPECT_TRUE(Form->findChild<app::TElidedLabel*>("lName1")->FullText().isEmpty());
        EXPECT_TRUE(Form->Status().lRemaining1->text().isEmpty());
        Form->Scanner().Button9Click(Form->Scanner().Button9);
        EXPECT_TRUE(Dialogs.Shown.empty());
        EXPECT_EQ(Items(Form->Scanner().ListBox2), Entries{"old.zip"});
    }
    // The next good page takes the notes back.
    DownloadPage(Nginx.Url("/Files/index.html"));
    EXPECT_EQ(Form->Scanner().PageError->FullText(), QString());
    EXPECT_EQ(Form->Status().StatusLine->text(), QString());
    EXPECT_EQ(Form->Scanner().Edit7->text().toStdString(), Nginx.Url("/Files"));
}

// The reason of a failed page is never covered, and has room at the form's size: beside the
// count, or beside the base address's caption where advanced mode's buttons take the count's
// row. A longer one is cut in the middle with the whole text as its tooltip; a wider window
// gives it room again.
TEST_F(PageDownloadTest, AFailedPagesReasonIsNeverCovered) {
    TForm1& f = *Form;
    DownloadPage(Nginx.Url("/not/there/page.html"));
    const QString reason = QStringLiteral("HTTP 404 Not Found");
    ASSERT_EQ(f.Scanner().PageError->FullText(), reason);
    EXPECT_EQ(f.Scanner().PageError->toolTip(), reason);
    const auto expectClear = [&] {
        const QRect shown = f.Scanner().PageError->geometry();
        EXPECT_GT(shown.left(), f.Scanner().Label12->geometry().right());
        EXPECT_LE(shown.right(), f.Scanner().PageAddress->geometry().right());
        for (QWidget* button : {static_cast<QWidget*>(f.Scanner().Button9),
                                static_cast<QWidget*>(f.Scanner().Appendcb)})
            if (!button->isHidden()) {
                EXPECT_FALSE(shown.intersects(button->geometry()));
            }
        EXPECT_LE(
            f.Scanner().PageError->fontMetrics().horizontalAdvance(f.Scanner().PageError->text()),
            f.Scanner().PageError->contentsRect().width());
    };
    expectClear();
    f.Configuration().SimpleModecb->setChecked(true);
    expectClear();
    EXPECT_EQ(f.Scanner().PageError->text(), reason);
    const QString longer =
        QStringLiteral("Timed out in the TLS handshake with proxy 127.0.0.1:3128 (2 tries)");
    f.Scanner().ShowPageError(longer.toStdString());
    expectClear();
    const QString cut = f.Scanner().PageError->text();
    EXPECT_TRUE(cut.contains(QChar(0x2026)));
    EXPECT_TRUE(cut.startsWith(QStringLiteral("Timed")));
    EXPECT_TRUE(cut.endsWith(QStringLiteral("tries)")));
    EXPECT_EQ(f.Scanner().PageError->toolTip(), longer);
    f.resize(1000, 700);
    QCoreApplication::processEvents();
    expectClear();
    EXPECT_EQ(f.Scanner().PageError->text(), longer);
    f.Configuration().SimpleModecb->setChecked(false);
    expectClear();
}

// A failed page ends a multi-page run: the pages before it stay listed, those after it are
// not fetched.
TEST_F(PageDownloadTest, MultiPageRunStopsAtTheFailedPage) {
    Nginx.WriteFile("p/three.html", "<a href=\"three.zip\">");
    Form->Configuration().SimpleModecb->setChecked(true);
    Form->Scanner().MultiPagecb->setChecked(true);
    DownloadPage(Nginx.Url("/Files/index.html") + "\n" + Nginx.Url("/gone.html") + "\n" +
                 Nginx.Url("/p/three.html"));
    EXPECT_EQ(Form->Scanner().Edit7->text().toStdString(), Nginx.Url("/Files"));
    EXPECT_EQ(Items(Form->Scanner().ListBox2), (Entries{"One.zip", "two.zip"}));
    EXPECT_EQ(Form->Scanner().PageError->FullText(), "HTTP 404 Not Found");
    // The first page, the last that came, stays for Re-Scan.
    EXPECT_TRUE(PageDownloadGone());
    EXPECT_TRUE(std::filesystem::exists(Dir / "Temp1.htm"));
    EXPECT_TRUE(ActionButtonsEnabled());
}

TEST_F(PageDownloadTest, AbortIsNoErrorAndLeavesNoPageFiles) {
    Form->Scanner().ListBox2->SetItems({"kept.zip"});
    const std::filesystem::path page = Dir / "Temp1.htm.new";
    ActWhen(
        [&] {
            std::error_code error;
            return std::filesystem::file_size(page, error) > 0 && !error;
        },
        [&] { Form->Status().BitBtn1->click(); });
    DownloadPage(Nginx.Url("/slow/big.html"));
    EXPECT_TRUE(Dialogs.Shown.empty());
    EXPECT_EQ(Form->Status().StatusLine->text(), "Page download aborted");
    EXPECT_EQ(Form->Scanner().PageError->FullText(), QString());
    EXPECT_TRUE(PageFilesGone());
    EXPECT_EQ(Items(Form->Scanner().ListBox2), Entries{"kept.zip"});
    EXPECT_EQ(Form->Scanner().Edit7->text(), QString());
    EXPECT_TRUE(ActionButtonsEnabled());
}

// Closing the window while a page waits for a server that never answers ends the event loop,
// so the program can end. Should the close not stop the download, a watchdog aborts it after
// a generous bound, so that the failure is reported instead of hanging the tests.
TEST_F(PageDownloadTest, ClosingTheWindowDuringAPageDownloadEndsTheEventLoop) {
    const qbtest::TSilentServer silent;
    Form->Scanner().PageAddress->setPlainText(QString::fromStdString(silent.Url("/page.html")));
    QTimer::singleShot(0, Form->Scanner().Button2, &QPushButton::click);
    ActWhen([&] { return silent.Accepted() > 0; }, [&] { Form->close(); });

    std::mutex lock;
    std::condition_variable ended;
    bool loopEnded = false;
    std::atomic<bool> rescued{false};
    std::thread watchdog([&] {
        std::unique_lock guard(lock);
        if (ended.wait_for(guard, qbtest::WaitLimit, [&] { return loopEnded; })) return;
        rescued = true;
        QMetaObject::invokeMethod(
            Form.get(), [&] { Form->Run().BitBtn1Click(Form->Status().BitBtn1); },
            Qt::QueuedConnection);
    });
    const int status = QApplication::exec();
    {
        std::lock_guard guard(lock);
        loopEnded = true;
    }
    ended.notify_all();
    watchdog.join();
    EXPECT_FALSE(rescued);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(silent.Accepted(), 1u);
    EXPECT_FALSE(Form->isVisible());
    // The page download has stopped with the window.
    EXPECT_TRUE(qbtest::WaitFor([this] { return !Form->Scanner().PageDownloading(); }));
    EXPECT_TRUE(Dialogs.Shown.empty());
    EXPECT_TRUE(PageFilesGone());
}

} // namespace
