// What the window keeps between starts: its settings in the configuration folder and its
// queue, with the marks, in the state folder; and a window that the command line fills keeps
// nothing.
#include <QFile>
#include <QHeaderView>
#include <QSettings>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "app/window/settings_store.h"
#include "core/kept_queue.h"
#include "platform/sysutils.h"
#include "tests/app/scheduler_fixture.h"

namespace {

using app::TOutcomeMark;
using app::TWindowMemory;
using qbtest::WaitFor;
using TMarks = std::vector<std::optional<TOutcomeMark>>;

class WindowMemoryTest : public SchedulerTest {
protected:
    void TearDown() override {
        Memory.reset();
        SchedulerTest::TearDown();
    }

    // The window closed and started again, as the program does.
    void Restart(TWindowMemory::TMode mode = TWindowMemory::TMode::Remember) {
        Memory.reset();
        Form.reset();
        ASSERT_TRUE(WaitForWorkers());
        Form = std::make_unique<TForm1>();
        Memory = std::make_unique<TWindowMemory>(*Form, mode);
        Memory->Restore();
        Form->show();
    }

    std::unique_ptr<TWindowMemory> Memory;
};

TEST_F(WindowMemoryTest, SettingsAndTheMarkedQueueComeBackAndDownloadResumes) {
    TForm1& f = *Form;
    Memory = std::make_unique<TWindowMemory>(f, TWindowMemory::TMode::Remember);
    Memory->Restore();
    SetQueue(
        {Nginx.Url("/files/c.bin"), Nginx.Url("/files/missing.bin"), Nginx.Url("/slow/big1.bin")});
    Download();
    const std::filesystem::path part = Dest / "big1.bin.part";
    ASSERT_TRUE(WaitFor([&] {
        return Outcomes.size() == 2 && std::filesystem::exists(part) &&
               std::filesystem::file_size(part) > 0;
    }));
    Form->Run().BitBtn1Click(Form->Status().BitBtn1);
    ASSERT_TRUE(WaitForRunOver());
    const TMarks marks = {TOutcomeMark::Done, TOutcomeMark::Failed, TOutcomeMark::Aborted};
    ASSERT_EQ(Marks(), marks);
    const std::string failure = f.Queue().ListBox3->Tip(1);

    // Every kind of control, each away from its first-start value, by name: the window that
    // comes back is another one.
    const std::map<QString, QString> texts = {{"Edit1", "http://localhost/pics"},
                                              {"Edit2", "photo"},
                                              {"NumEdit1", "0003"},
                                              {"NumEdit2", "0012"},
                                              {"Edit3", ".png"},
                                              {"ExclusionFilter", "thumb"},
                                              {"Edit7", "http://localhost/base/"},
                                              {"ProxyAddress", "localhost:3128"},
                                              {"WaitEdit", "0.25"},
                                              {"CopiedEndings", ".iso .flac"}};
    const std::map<QString, bool> boxes = {
        {"CheckBox1", true},       {"SimpleModecb", true}, {"MultiPagecb", true},
        {"Include1", true},        {"Include2", false},    {"AutoRefreshcb", true},
        {"SkipExistingcb", false}, {"RandomWaitcb", true}, {"AddCopiedcb", true}};
    const std::map<QString, int> numbers = {{"SpinEdit1", 4},
                                            {"TimeOutEdit", 17},
                                            {"RetriesEdit", 3},
                                            {"FilesAtATime", 4},
                                            {"PerHostEdit", 3}};
    for (const auto& [name, text] : texts) f.findChild<QLineEdit*>(name)->setText(text);
    for (const auto& [name, checked] : boxes) f.findChild<QCheckBox*>(name)->setChecked(checked);
    for (const auto& [name, value] : numbers) f.findChild<QSpinBox*>(name)->setValue(value);
    f.Scanner().PageAddress->setPlainText("http://localhost/a.html\nhttp://localhost/b.html");
    f.Scanner().StartingStr->setCurrentText("src=\"");
    f.Scanner().EndingStr->setCurrentText(".png");
    f.resize(700, 500);
    const QRect geometry = f.geometry();
    // The queue's columns: a width, the order, a hidden one and the sorting.
    QHeaderView& columns = *f.Queue().ListBox3->header();
    columns.resizeSection(app::RemainingColumn, 90);
    columns.moveSection(columns.visualIndex(app::SizeColumn), 0);
    f.Queue().ListBox3->setColumnHidden(app::AddressColumn, true);
    f.Queue().ListBox3->sortByColumn(app::NameColumn, Qt::DescendingOrder);

    Restart();
    TForm1& g = *Form;
    EXPECT_EQ(g.Configuration().DestinationFolder->text().toStdString(), Dest.string());
    for (const auto& [name, text] : texts)
        EXPECT_EQ(g.findChild<QLineEdit*>(name)->text(), text) << name.toStdString();
    for (const auto& [name, checked] : boxes)
        EXPECT_EQ(g.findChild<QCheckBox*>(name)->isChecked(), checked) << name.toStdString();
    for (const auto& [name, value] : numbers)
        EXPECT_EQ(g.findChild<QSpinBox*>(name)->value(), value) << name.toStdString();
    EXPECT_EQ(g.Scanner().PageAddress->toPlainText(),
              "http://localhost/a.html\nhttp://localhost/b.html");
    EXPECT_EQ(g.Scanner().StartingStr->currentText(), "src=\"");
    EXPECT_EQ(g.Scanner().EndingStr->currentText(), ".png");
    EXPECT_FALSE(g.Scanner().Button9->isHidden()); // advanced mode shows its controls again
    EXPECT_EQ(g.geometry(), geometry);
    const QHeaderView& kept = *g.Queue().ListBox3->header();
    EXPECT_EQ(kept.sectionSize(app::RemainingColumn), 90);
    EXPECT_EQ(kept.visualIndex(app::SizeColumn), 0);
    EXPECT_TRUE(g.Queue().ListBox3->isColumnHidden(app::AddressColumn));
    EXPECT_EQ(kept.sortIndicatorSection(), app::NameColumn);
    EXPECT_EQ(kept.sortIndicatorOrder(), Qt::DescendingOrder);
    // The run takes what the fields came back with.
    EXPECT_EQ(g.Session()->Settings().WaitMs, 250);
    EXPECT_TRUE(g.Session()->Settings().RandomWait);
    // The preview follows the kept pattern.
    EXPECT_EQ(g.Sequential().ListBox1->Item(0), "http://localhost/pics/photo0003.png");
    EXPECT_EQ(Marks(), marks);
    EXPECT_EQ(g.Queue().ListBox3->Tip(1), failure);

    // The .part that the abort left is resumed by the restarted window.
    g.Configuration().ProxyAddress->clear();
    g.Configuration().AutoRefreshcb->setChecked(false);
    PrepareWindow();
    ExpectDownloadAgainResumes({"big1.bin"});
}

// Entries of a run that the closing window cut short come back marked aborted, their partial
// files kept, with what those hold as their size; Download goes on from there.
TEST_F(WindowMemoryTest, EntriesCutShortByTheCloseComeBackWithTheirPartialFiles) {
    Memory = std::make_unique<TWindowMemory>(*Form, TWindowMemory::TMode::Remember);
    Memory->Restore();
    SetQueue({Nginx.Url("/files/c.bin"), Nginx.Url("/slow/big1.bin")});
    Download();
    const std::filesystem::path part = Dest / "big1.bin.part";
    ASSERT_TRUE(WaitFor([&] {
        return Outcomes.size() == 1 && std::filesystem::exists(part) &&
               std::filesystem::file_size(part) > 0;
    }));
    Restart();
    EXPECT_EQ(Marks(), (TMarks{TOutcomeMark::Done, TOutcomeMark::Aborted}));
    app::TQueueTable& queue = *Form->Queue().ListBox3;
    EXPECT_EQ(queue.Tip(1), "Aborted: partial file kept for resume");
    EXPECT_EQ(queue.Text(1, app::StatusColumn), "aborted, partial kept");
    EXPECT_FALSE(queue.Text(1, app::SizeColumn).isEmpty());
    PrepareWindow();
    ExpectDownloadAgainResumes({"big1.bin"});
}

TEST_F(WindowMemoryTest, AMissingDestinationFolderFallsBackToTheWorkingFolder) {
    const std::filesystem::path gone = Dir / "gone";
    std::filesystem::create_directory(gone);
    Memory = std::make_unique<TWindowMemory>(*Form, TWindowMemory::TMode::Remember);
    Memory->Restore();
    Form->Configuration().DestinationFolder->setText(QString::fromStdString(gone.string()));
    Memory->Save();
    std::filesystem::remove(gone);

    Restart();
    EXPECT_EQ(app::S(Form->Configuration().DestinationFolder->text()), platform::GetCurrentDir());
    EXPECT_EQ(Form->Status().StatusLine->text().toStdString(),
              "The destination folder " + gone.string() + " is gone: files go to " +
                  platform::GetCurrentDir());
}

// A window filled from the command line starts from the saved settings and writes nothing:
// neither its changes nor its queue.
TEST_F(WindowMemoryTest, AWindowOfTheCommandLineReadsTheSettingsAndWritesNothing) {
    Memory = std::make_unique<TWindowMemory>(*Form, TWindowMemory::TMode::Remember);
    Memory->Restore();
    Form->Configuration().TimeOutEdit->setValue(25);
    SetQueue({Nginx.Url("/files/c.bin")});
    Memory->Save();
    const std::string settings = qbtest::ReadFileBytes(app::SettingsFile());
    const std::string queue = qbtest::ReadFileBytes(app::KeptQueueFile());
    ASSERT_FALSE(settings.empty());

    Restart(TWindowMemory::TMode::SettingsOnly);
    EXPECT_EQ(Form->Configuration().TimeOutEdit->value(), 25);
    EXPECT_EQ(Form->Queue().ListBox3->count(), 0); // the command line brings its own queue
    Form->Configuration().TimeOutEdit->setValue(5);
    Form->Queue().ListBox3->SetItems({Nginx.Url("/files/a.bin")});
    Memory->Save();
    Memory.reset();
    EXPECT_EQ(qbtest::ReadFileBytes(app::SettingsFile()), settings);
    EXPECT_EQ(qbtest::ReadFileBytes(app::KeptQueueFile()), queue);
}

// Without anything kept the window is exactly the one of a first start, and the folders are
// the user's own ones under the XDG variables.
TEST_F(WindowMemoryTest, AFirstStartChangesNothingAndTheFilesLiveInTheXdgFolders) {
    const QSize size = Form->size();
    const QString folder = Form->Configuration().DestinationFolder->text();
    Memory = std::make_unique<TWindowMemory>(*Form, TWindowMemory::TMode::Remember);
    Memory->Restore();
    EXPECT_EQ(Form->size(), size);
    EXPECT_EQ(Form->Configuration().DestinationFolder->text(), folder);
    EXPECT_TRUE(Form->Status().StatusLine->text().isEmpty());
    EXPECT_EQ(app::SettingsFile(), (UserFolders->Config() / "quillbatch/quillbatch.conf").string());
    EXPECT_EQ(app::KeptQueueFile(), (UserFolders->State() / "quillbatch/queue").string());
    // A change is written soon, without waiting for the end.
    Form->Sequential().Edit2->setText("changed");
    ASSERT_TRUE(WaitFor([] { return std::filesystem::exists(app::SettingsFile()); }, 5000));
    Form->Queue().ListBox3->AddItem("http://localhost/x.bin");
    ASSERT_TRUE(WaitFor(
        [] {
            return qbtest::ReadFileBytes(app::KeptQueueFile()).find("x.bin") != std::string::npos;
        },
        5000));
}

// The settings keep the proxy field without its password wherever the password ends, also when
// it holds what ends a server's address.
TEST_F(WindowMemoryTest, TheProxyFieldIsKeptWithoutItsPassword) {
    Memory = std::make_unique<TWindowMemory>(*Form, TWindowMemory::TMode::Remember);
    Memory->Restore();
    const struct {
        const char* Field;
        const char* Kept;
    } rows[] = {
        {"http://alice:s3#cret@localhost:3128", "http://alice@localhost:3128"},
        {"alice:s3?cret@localhost:3128", "alice@localhost:3128"},
        {"alice:s3/cret@localhost:3128/", "alice@localhost:3128/"},
        {"alice:s3@cret@localhost:3128", "alice@localhost:3128"},
        {"alice:s3%40cret@localhost:3128", "alice@localhost:3128"},
        {"alice:@localhost:3128", "alice@localhost:3128"},
        {"alice@localhost:3128", "alice@localhost:3128"},
        {"localhost:3128", "localhost:3128"},
    };
    for (const auto& row : rows) {
        Form->Configuration().ProxyAddress->setText(QString::fromUtf8(row.Field));
        Memory->Save();
        const QSettings settings(QString::fromStdString(app::SettingsFile()), QSettings::IniFormat);
        EXPECT_EQ(settings.value("Configuration/Proxy").toString().toStdString(), row.Kept)
            << row.Field;
        EXPECT_EQ(qbtest::ReadFileBytes(app::SettingsFile()).find("cret"), std::string::npos)
            << row.Field;
    }
}

// The names in `folders` whose mode changed while it watched. A file made with the umask's
// mode and closed to others only afterwards shows up here: the moment in between is the one
// in which others could open it.
class TModeChanges {
public:
    explicit TModeChanges(const std::vector<std::filesystem::path>& folders)
        : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const auto& folder : folders) inotify_add_watch(FFd, folder.c_str(), IN_ATTRIB);
    }
    ~TModeChanges() { ::close(FFd); }
    std::set<std::string> Names() {
        std::set<std::string> names;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(FFd, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0) names.insert(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int FFd;
};

// A proxy's password is not written to the settings, and neither file is for other users' eyes,
// at no moment: not while it is made, nor while it is written again, whatever the umask.
TEST_F(WindowMemoryTest, NoProxyPasswordIsKeptAndTheFilesAreTheUsersOwn) {
    Memory = std::make_unique<TWindowMemory>(*Form, TWindowMemory::TMode::Remember);
    Memory->Restore();
    Form->Configuration().ProxyAddress->setText("alice:s3cret@localhost:3128");
    SetQueue({Nginx.Url("/files/c.bin")});
    const std::filesystem::path config = UserFolders->Config() / "quillbatch";
    const std::filesystem::path state = UserFolders->State() / "quillbatch";
    for (const auto& folder : {config, state}) std::filesystem::create_directories(folder);
    TModeChanges changes({config, state});
    const mode_t umask = ::umask(0);
    Memory->Save();
    Form->Sequential().Edit2->setText("again");
    SetQueue({Nginx.Url("/files/a.bin")});
    Memory->Save();
    ::umask(umask);
    const std::set<std::string> changed = changes.Names();
    for (const std::string& file : {app::SettingsFile(), app::KeptQueueFile()}) {
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << file;
        EXPECT_EQ(changed.count(std::filesystem::path(file).filename().string()), 0u) << file;
    }
    EXPECT_EQ(qbtest::ReadFileBytes(app::SettingsFile()).find("s3cret"), std::string::npos);
    Restart();
    EXPECT_EQ(Form->Configuration().ProxyAddress->text(), "alice@localhost:3128");
}

// A symbolic link put where the queue is kept is replaced by the queue itself: the file it
// points to is neither written nor opened to anyone.
TEST_F(WindowMemoryTest, ALinkInThePlaceOfTheKeptQueueIsReplacedNotFollowed) {
    Memory = std::make_unique<TWindowMemory>(*Form, TWindowMemory::TMode::Remember);
    Memory->Restore();
    const std::filesystem::path elsewhere = Dir / "elsewhere";
    qbtest::WriteText(elsewhere, "mine\n");
    std::filesystem::permissions(elsewhere, std::filesystem::perms::owner_all |
                                                std::filesystem::perms::group_read);
    std::filesystem::create_directories(UserFolders->State() / "quillbatch");
    std::filesystem::create_symlink(elsewhere, app::KeptQueueFile());
    SetQueue({Nginx.Url("/files/c.bin")});
    Memory->Save();
    EXPECT_EQ(qbtest::ReadFileBytes(elsewhere), "mine\n");
    EXPECT_EQ(std::filesystem::status(elsewhere).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all | std::filesystem::perms::group_read);
    const auto kept = std::filesystem::symlink_status(app::KeptQueueFile());
    EXPECT_EQ(kept.type(), std::filesystem::file_type::regular);
    EXPECT_EQ(kept.permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_NE(qbtest::ReadFileBytes(app::KeptQueueFile()).find("c.bin"), std::string::npos);
}

// Entries of the kept queue pass the check of a pasted address: one of another scheme is kept
// in the list with the reason, and no run fetches it, with or without auto refresh.
TEST_F(WindowMemoryTest, RestoredEntriesOfOtherSchemesStayAndAreNeverFetched) {
    const std::string http = Nginx.Url("/files/b.bin");
    const std::vector<std::string> foreign = {"ftp" + http.substr(4), "gopher" + http.substr(4),
                                              "file:///etc/passwd"};
    std::filesystem::create_directories(UserFolders->State() / "quillbatch");
    qbtest::WriteText(app::KeptQueueFile(),
                      core::KeptQueueText({{Nginx.Url("/files/c.bin"), "", ""},
                                           {foreign[0], "done", "Done"},
                                           {foreign[1], "", ""},
                                           {foreign[2], "", ""}}));
    Restart();
    EXPECT_EQ(Form->Queue().ListBox3->count(), 4);
    const TMarks refused(3, TOutcomeMark::Failed);
    TMarks marks = {std::nullopt};
    marks.insert(marks.end(), refused.begin(), refused.end());
    EXPECT_EQ(Marks(), marks);
    EXPECT_EQ(Form->Queue().ListBox3->Tip(1), "Not an http or https address");
    EXPECT_EQ(app::S(Form->Status().StatusLine->text()),
              "Not an http or https address: " + foreign[0]);

    PrepareWindow();
    Download();
    ASSERT_TRUE(WaitForRunOver());
    marks[0] = TOutcomeMark::Done;
    EXPECT_EQ(Marks(), marks);
    EXPECT_EQ(Form->Queue().ListBox3->Tip(2), "Not an http or https address");
    EXPECT_EQ(app::S(Form->Status().StatusLine->text()), "1 done, 3 failed");
    EXPECT_TRUE(Arrived("c.bin"));

    // Auto refresh keeps them at the top, where the failures stay.
    Form->Configuration().AutoRefreshcb->setChecked(true);
    Form->Queue().ListBox3->AddItem(Nginx.Url("/files/a.bin"));
    Download();
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_EQ(Form->Queue().ListBox3->Items(), foreign);
    EXPECT_EQ(Marks(), refused);
    EXPECT_TRUE(Arrived("a.bin"));
    EXPECT_FALSE(std::filesystem::exists(Dest / "b.bin"));
    EXPECT_FALSE(std::filesystem::exists(Dest / "passwd"));
}

} // namespace
