// Putting addresses into the Download Queue and taking them out: typed or pasted into the
// address field, pasted onto the list, dropped onto the window; Delete and the context menu.
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/app/scheduler_fixture.h"

namespace {

using app::TOutcomeMark;
using TMarks = std::vector<std::optional<TOutcomeMark>>;

class QueueEditingTest : public SchedulerTest {
protected:
    std::vector<std::string> Queue() { return Form->Queue().ListBox3->Items(); }

    void Drop(QMimeData* data, QWidget* onto) {
        const QPointF at = QPointF(onto->rect().center());
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form.get(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form.get(), &drop);
    }

    void Select(const std::vector<int>& rows) { Form->Queue().ListBox3->SelectRows(rows); }

    QAction* MenuAction(const char* name) {
        return Form->Queue().QueueMenu()->findChild<QAction*>(QString::fromLatin1(name));
    }
};

// Typed, pasted into the field, pasted onto the list and dropped: several addresses at once
// each time, and every one of them arrives.
TEST_F(QueueEditingTest, AddressesTypedPastedAndDroppedAllArrive) {
    TForm1& f = *Form;
    const std::string a = Nginx.Url("/files/a.bin");
    const std::string b = Nginx.Url("/files/b.bin");
    const std::string c = Nginx.Url("/files/c.bin");
    const std::string moved = Nginx.Url("/moved.bin");

    // Typed, with Enter; the field empties for the next ones.
    f.Queue().AddressEdit->setFocus();
    KeyClicks(f.Queue().AddressEdit, QString::fromStdString(a + " " + b));
    KeyClick(f.Queue().AddressEdit, Qt::Key_Return);
    EXPECT_EQ(Queue(), (std::vector<std::string>{a, b}));
    EXPECT_TRUE(f.Queue().AddressEdit->text().isEmpty());

    // Pasted into the field as lines, then Add.
    QGuiApplication::clipboard()->setText(QString::fromStdString(c + "\r\n" + moved + "\n"));
    f.Queue().AddressEdit->paste();
    f.Queue().AddButton->click();
    EXPECT_EQ(Queue().size(), 4u);

    // Ctrl+V on the list.
    QGuiApplication::clipboard()->setText(QString::fromStdString("  " + a + "\t" + c));
    f.Queue().ListBox3->setFocus();
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(f.Queue().ListBox3, &paste);
    EXPECT_EQ(Queue().size(), 6u);

    // Links from a browser and a queue file from a file manager, dropped together.
    const std::filesystem::path queueFile = Dir / "more.txt";
    std::ofstream(queueFile) << b << "\r\n\r\n" << c << "\r\n";
    auto* links = new QMimeData;
    links->setUrls({QUrl(QString::fromStdString(a)),
                    QUrl::fromLocalFile(QString::fromStdString(queueFile.string()))});
    f.ShowPage(3);
    Drop(links, &f.Configuration());
    delete links;
    EXPECT_EQ(f.PageControl1->currentIndex(), 0); // the queue that took them is shown
    // Text dropped onto the list.
    auto* text = new QMimeData;
    text->setText(QString::fromStdString(b + "\n" + moved));
    Drop(text, f.Queue().ListBox3);
    delete text;
    ASSERT_EQ(Queue(), (std::vector<std::string>{a, b, c, moved, a, c, a, b, c, b, moved}));
    EXPECT_TRUE(f.Status().StatusLine->text().isEmpty());

    f.Configuration().SkipExistingcb->setChecked(false);
    Download();
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_TRUE(Arrived("a.bin") && Arrived("b.bin") && Arrived("c.bin"));
    EXPECT_EQ(f.Status().StatusLine->text(), "11 done");
}

// Anything that is no http or https address is refused whole, saying which piece it was,
// and nothing changes: not the queue, not the field.
TEST_F(QueueEditingTest, WhatIsNoWebAddressIsRefusedWhole) {
    TForm1& f = *Form;
    const std::string a = Nginx.Url("/files/a.bin");
    SetQueue({a});
    const struct {
        std::string text;
        std::string said;
    } rows[] = {
        {a + " ftp://x/y.zip", "Not an http or https address: ftp://x/y.zip"},
        {"www.example.com/file.zip", "Not an http or https address: www.example.com/file.zip"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        f.Queue().AddressEdit->setText(QString::fromStdString(row.text));
        f.Queue().AddButton->click();
        EXPECT_EQ(Queue(), std::vector<std::string>{a});
        EXPECT_EQ(f.Queue().AddressEdit->text().toStdString(), row.text);
        EXPECT_EQ(f.Status().StatusLine->text().toStdString(), row.said);
    }
    // A dropped file that is no queue file.
    const std::filesystem::path picture = Dir / "photo.jpg";
    std::ofstream(picture) << "\xff\xd8\xff\xe0 not text";
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(QString::fromStdString(picture.string()))});
    EXPECT_FALSE(f.Queue().AddFromMime(file));
    EXPECT_EQ(Queue(), std::vector<std::string>{a});
    EXPECT_EQ(f.Status().StatusLine->text().toStdString(),
              "Not a queue file (one http or https address a line): " + picture.string());
    // The next good addition takes the complaint back.
    f.Queue().AddressEdit->setText(QString::fromStdString(a));
    f.Queue().AddButton->click();
    EXPECT_EQ(Queue().size(), 2u);
    EXPECT_TRUE(f.Status().StatusLine->text().isEmpty());
}

// Whether any page of the file from `from` to its end is in the page cache: a page that was
// read, even one of a hole, stays there for a while.
bool AnyPageCached(const std::filesystem::path& file, off_t from) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const auto length = static_cast<size_t>(std::filesystem::file_size(file) - from);
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, from);
    ::close(fd);
    if (map == MAP_FAILED) return true;
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((length + page - 1) / page);
    const bool known = ::mincore(map, length, resident.data()) == 0;
    ::munmap(map, length);
    return !known || std::any_of(resident.begin(), resident.end(),
                                 [](unsigned char flags) { return (flags & 1) != 0; });
}

// A large file dropped onto the window is judged by its start: a disc image or a log is
// refused, and a queue file that a NUL ends is taken, without reading the rest. A file whose
// start is addresses is read whole, and then a later line that is none refuses it as well.
TEST_F(QueueEditingTest, ALargeDroppedFileIsJudgedByItsStart) {
    TForm1& f = *Form;
    const std::string a = Nginx.Url("/files/a.bin");
    const std::string b = Nginx.Url("/files/b.bin");
    std::string addresses;
    while (addresses.size() < (2 << 20)) addresses += a + "\n";
    const off_t large = off_t{512} << 20;
    const struct {
        const char* name;
        std::string start;
        off_t size;
        std::vector<std::string> added; // empty: refused
        bool tailUnread;
    } rows[] = {
        {"image.iso", "CD001\x01\x00\x01", large, {}, true},
        {"log.txt", "Jan  3 09:13:01 host kernel: started\n", large, {}, true},
        {"queue.txt", a + "\r\n" + b + "\r\n", large, {a, b}, true},
        {"long-line.txt", std::string(2 << 20, 'x'), large, {}, true},
        {"queue-then-junk.txt", addresses + "junk\n", 0, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path path = Dir / row.name;
        qbtest::WriteText(path, row.start);
        if (row.size > 0) std::filesystem::resize_file(path, static_cast<uintmax_t>(row.size));
        SetQueue({});
        QMimeData file;
        file.setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
        EXPECT_EQ(f.Queue().AddFromMime(file), !row.added.empty());
        EXPECT_EQ(Queue(), row.added);
        if (row.added.empty()) {
            EXPECT_EQ(f.Status().StatusLine->text().toStdString(),
                      "Not a queue file (one http or https address a line): " + path.string());
        }
        // The second half is a hole that nothing wrote: a page of it is cached only if read.
        if (row.tailUnread) {
            EXPECT_FALSE(AnyPageCached(path, row.size / 2));
        }
        std::filesystem::remove(path);
    }
}

TEST_F(QueueEditingTest, DeleteAndRemoveTakeTheSelectedEntries) {
    TForm1& f = *Form;
    SetQueue(
        {"http://localhost/0", "http://localhost/1", "http://localhost/2", "http://localhost/3"});
    EXPECT_EQ(f.Queue().ListBox3->selectionMode(), QAbstractItemView::ExtendedSelection);
    Select({0, 2});
    KeyClick(f.Queue().ListBox3, Qt::Key_Delete);
    EXPECT_EQ(Queue(), (std::vector<std::string>{"http://localhost/1", "http://localhost/3"}));
    // Delete goes on with the entry after the ones removed.
    EXPECT_EQ(f.Queue().ListBox3->CurrentRow(), 0);
    Select({1});
    MenuAction("RemoveAction")->trigger();
    EXPECT_EQ(Queue(), std::vector<std::string>{"http://localhost/1"});
}

// During a run the entries that no transfer has started can be taken out, and are never
// fetched; the running ones carry their mark and stay. Addresses added meanwhile join the run.
TEST_F(QueueEditingTest, DuringARunEntriesNotYetStartedComeAndGo) {
    TForm1& f = *Form;
    const std::string big1 = Nginx.Url("/slow/big1.bin");
    const std::string big2 = Nginx.Url("/slow/big2.bin");
    const std::string a = Nginx.Url("/files/a.bin");
    const std::string b = Nginx.Url("/files/b.bin");
    const std::string c = Nginx.Url("/files/c.bin");
    SetQueue({big1, big2, a, b});
    Download();
    ASSERT_TRUE(qbtest::WaitFor([&] {
        return Marks() == TMarks{TOutcomeMark::Running, TOutcomeMark::Running, {}, {}};
    }));
    EXPECT_EQ(f.Queue().ListBox3->Tip(0), "Downloading");

    // A running entry cannot be removed, alone or with others.
    Select({0});
    EXPECT_FALSE(MenuAction("RemoveAction")->isEnabled());
    Select({0, 2});
    ASSERT_TRUE(MenuAction("RemoveAction")->isEnabled());
    KeyClick(f.Queue().ListBox3, Qt::Key_Delete);
    EXPECT_EQ(Queue(), (std::vector<std::string>{big1, big2, b}));
    EXPECT_EQ(f.Status().StatusLine->text(),
              "Only the entries not yet started can be removed during a run");
    // b waits on a slot, behind one of the big files, to go on from it at once.
    EXPECT_TRUE(f.Run().DownloadQueue1.Items().empty());

    // Typed in while the run goes on, and fetched in it.
    f.Queue().AddressEdit->setText(QString::fromStdString(c));
    ASSERT_TRUE(f.Queue().AddButton->isEnabled());
    f.Queue().AddButton->click();
    EXPECT_EQ(Queue(), (std::vector<std::string>{big1, big2, b, c}));
    EXPECT_TRUE(qbtest::WaitFor([&] { return f.Status().Label8->text() == "0/4"; }));

    ASSERT_TRUE(WaitForRunOver());
    EXPECT_TRUE(Arrived("big1.bin") && Arrived("big2.bin") && Arrived("b.bin") && Arrived("c.bin"));
    EXPECT_FALSE(std::filesystem::exists(Dest / "a.bin"));
    EXPECT_FALSE(std::filesystem::exists(Dest / "a.bin.part"));
    EXPECT_EQ(Marks(), TMarks(4, TOutcomeMark::Done));
    EXPECT_EQ(f.Status().Label8->text(), "4/4");
    EXPECT_EQ(f.Status().StatusLine->text(), "4 done");
}

// Copy address, Open folder and Try again; the last one only for entries that did not arrive,
// and it fetches those alone.
TEST_F(QueueEditingTest, ContextMenuCopiesOpensAndTriesFailedEntriesAgain) {
    TForm1& f = *Form;
    const std::string a = Nginx.Url("/files/a.bin");
    const std::string late = Nginx.Url("/files/late.bin");
    SetQueue({a, late});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    ASSERT_EQ(Marks(), (TMarks{TOutcomeMark::Done, TOutcomeMark::Failed}));

    Select({0, 1});
    MenuAction("CopyAction")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), a + "\n" + late + "\n");
    MenuAction("OpenFolderAction")->trigger();
    EXPECT_EQ(
        Dialogs.Opened,
        std::vector<std::string>{
            QUrl::fromLocalFile(QString::fromStdString(Dest.string())).toString().toStdString()});

    Select({0});
    EXPECT_FALSE(MenuAction("TryAgainAction")->isEnabled());
    Select({1});
    ASSERT_TRUE(MenuAction("TryAgainAction")->isEnabled());
    Sha["late.bin"] = Nginx.WriteRandomFile("files/late.bin", 4000, 9);
    Outcomes.clear();
    MenuAction("TryAgainAction")->trigger();
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_TRUE(Arrived("late.bin"));
    EXPECT_EQ(Outcomes.size(), 1u); // a.bin was not fetched again
    EXPECT_EQ(Marks(), (TMarks{TOutcomeMark::Done, TOutcomeMark::Done}));
    EXPECT_EQ(f.Status().Label8->text(), "1/1");
    EXPECT_EQ(f.Status().StatusLine->text(), "1 done");
}

// The counter and the summary belong to the queue they counted: Clear and Load take them
// away. Abort can be pressed only while something runs.
TEST_F(QueueEditingTest, ClearAndLoadResetTheCountAndAbortWorksOnlyDuringARun) {
    TForm1& f = *Form;
    EXPECT_FALSE(f.Status().BitBtn1->isEnabled());
    SetQueue({Nginx.Url("/files/c.bin"), Nginx.Url("/files/missing.bin")});
    Download();
    EXPECT_TRUE(f.Status().BitBtn1->isEnabled());
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_FALSE(f.Status().BitBtn1->isEnabled());
    ASSERT_EQ(f.Status().Label8->text(), "1/2");
    ASSERT_EQ(f.Status().StatusLine->text(), "1 done, 1 failed");

    f.Queue().Button5->click();
    EXPECT_EQ(f.Status().Label8->text(), "0/0");
    EXPECT_EQ(f.Status().StatusLine->text(), "Queue cleared: 2 entries");

    SetQueue({Nginx.Url("/files/missing.bin")});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    ASSERT_EQ(f.Status().StatusLine->text(), "1 failed");
    const std::filesystem::path queueFile = Dir / "queue.txt";
    std::ofstream(queueFile) << "http://localhost/1\r\n";
    Dialogs.Answers.push_back(app::TMsgResult::Yes);
    Dialogs.FileNames.push_back(queueFile.string());
    f.Queue().Button4->click();
    EXPECT_EQ(Queue(), std::vector<std::string>{"http://localhost/1"});
    EXPECT_EQ(f.Status().Label8->text(), "0/0");
    EXPECT_TRUE(f.Status().StatusLine->text().isEmpty());
}

// What is typed into the field may hold patterns, each standing for the addresses it makes;
// brackets of an IPv6 host, and those after a backslash, are kept. A pattern that cannot be used
// is refused whole, saying why, and changes nothing. What is pasted onto the list is taken as it
// is: it may be the list's own copied addresses.
TEST_F(QueueEditingTest, PatternsTypedIntoTheFieldStandForTheirAddresses) {
    TForm1& f = *Form;
    const std::string base = Nginx.Url("/g/");
    const struct {
        std::string Typed;
        std::vector<std::string> Added;
        std::string Said; // the status line's complaint when refused
    } rows[] = {
        {base + "img[01-03].jpg " + base + "{a,b}.txt",
         {base + "img01.jpg", base + "img02.jpg", base + "img03.jpg", base + "a.txt",
          base + "b.txt"},
         ""},
        {"http://[::1]:8080/x.bin http://[fe80::1%25eth0]/y.bin",
         {"http://[::1]:8080/x.bin", "http://[fe80::1%25eth0]/y.bin"},
         ""},
        {base + "x\\[1\\].bin", {base + "x[1].bin"}, ""},
        {base + "a[1-.bin",
         {},
         base + "a[1-.bin: Address pattern at character " + std::to_string(base.size() + 2) +
             ": the \"[\" is not closed (\\[ stands for the character itself)"},
        {base + "f[1-1000001].bin",
         {},
         base + "f[1-1000001].bin: Address pattern makes more than 1000000 addresses, the most "
                "one queue takes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Typed);
        SetQueue({});
        f.Queue().AddressEdit->setText(QString::fromStdString(row.Typed));
        KeyClick(f.Queue().AddressEdit, Qt::Key_Return);
        EXPECT_EQ(Queue(), row.Added);
        EXPECT_EQ(f.Status().StatusLine->text().toStdString(), row.Said);
        EXPECT_EQ(f.Queue().AddressEdit->text().toStdString(), row.Said.empty() ? "" : row.Typed);
    }
    SetQueue({});
    QGuiApplication::clipboard()->setText(QString::fromStdString(base + "{a,b}.txt"));
    f.Queue().ListBox3->setFocus();
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(f.Queue().ListBox3, &paste);
    EXPECT_EQ(Queue(), std::vector<std::string>{base + "{a,b}.txt"});
}

// A long series is added a share at each turn of the event loop, so the window answers while
// it grows; it arrives whole and in order, Clear stops it, and closing the window keeps all of
// it with the queue.
TEST_F(QueueEditingTest, ALongSeriesIsAddedAShareAtATime) {
    const std::string base = Nginx.Url("/g/f");
    const auto type = [&] {
        Form->Queue().AddressEdit->setText(QString::fromStdString(base + "[00001-20000].bin"));
        Form->Queue().AddButton->click();
    };
    const auto fed = [&] {
        return qbtest::WaitFor([&] {
            QApplication::processEvents();
            return !Form->Queue().Feeding();
        });
    };
    type();
    const int first = Form->Queue().ListBox3->count();
    EXPECT_GT(first, 0);
    EXPECT_LT(first, 20000);
    EXPECT_EQ(Form->Status().StatusLine->text().toStdString(),
              "Adding addresses: " + std::to_string(first) + " of 20000");
    ASSERT_TRUE(fed());
    const std::vector<std::string> queue = Queue();
    ASSERT_EQ(queue.size(), 20000u);
    EXPECT_EQ(queue.front(), base + "00001.bin");
    EXPECT_EQ(queue[12344], base + "12345.bin");
    EXPECT_EQ(queue.back(), base + "20000.bin");
    EXPECT_TRUE(Form->Status().StatusLine->text().isEmpty());

    Form->Queue().Button5->click();
    type();
    Form->Queue().Button5->click();
    ASSERT_TRUE(fed());
    EXPECT_EQ(Form->Queue().ListBox3->count(), 0);

    type();
    Form->close();
    EXPECT_EQ(Form->Queue().ListBox3->count(), 20000);
}

} // namespace
