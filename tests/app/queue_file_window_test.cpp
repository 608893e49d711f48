#include <filesystem>

#include "platform/classes.h"
#include "tests/app/window_fixture.h"

namespace {

using Entries = std::vector<std::string>;
using app::TMsgResult;

TEST_F(WindowTest, SaveWritesCrLfAfterEveryEntryAndEmptyQueueGivesEmptyFile) {
    TForm1& f = *Form;
    f.ListBox3->SetItems({"A", "B"});
    Dialogs.FileNames = {"queue.txt", std::nullopt, "empty.txt"};
    f.Button7Click(f.Button7);
    EXPECT_EQ(platform::ReadFileBytes("queue.txt"), "A\r\nB\r\n");
    f.Button7Click(f.Button7); // cancelled: nothing written
    f.ListBox3->clear();
    f.Button7Click(f.Button7);
    EXPECT_EQ(std::filesystem::file_size("empty.txt"), 0u);
    EXPECT_TRUE(Dialogs.Shown.empty());
    EXPECT_EQ(std::filesystem::current_path(), Dir);
}

// Queue files need not be UTF-8: old ones are in a single-byte code page, scanned pages hold
// any bytes. Load and Save must hand them on byte for byte, also through a second list.
TEST_F(WindowTest, LoadAndSaveKeepEveryByteOfTheEntries) {
    TForm1& f = *Form;
    const std::string text = "http://127.0.0.1/caf\xe9.zip\r\n"      // Latin-1
                             "http://127.0.0.1/\xc3\x28\xff.zip\r\n" // broken UTF-8
                             "http://127.0.0.1/na\xc3\xafve.zip\r\n" // UTF-8
                             "tab\there\x01\x1b[2J\x7f\r\n"
                             "\r\n" +
                             std::string(100 * 1024, 'x') + "\r\n";
    platform::WriteFileBytes("odd.txt", text);
    Dialogs.FileNames = {"odd.txt", "saved.txt"};
    f.Button4Click(f.Button4);
    ASSERT_EQ(f.ListBox3->Count(), 6);
    EXPECT_EQ(f.ListBox3->Item(0), "http://127.0.0.1/caf\xe9.zip");
    EXPECT_EQ(f.ListBox3->item(0)->text(), QStringLiteral("http://127.0.0.1/caf\u00e9.zip"));
    f.Button7Click(f.Button7);
    EXPECT_EQ(platform::ReadFileBytes("saved.txt"), text);
    // The scheduler's own list gets them the same way.
    f.DownloadQueue1->SetItems(f.ListBox3->Items());
    EXPECT_EQ(f.DownloadQueue1->Items(), f.ListBox3->Items());
}

TEST_F(WindowTest, LoadAsksFirstAndReplacesTheQueue) {
    TForm1& f = *Form;
    platform::WriteFileBytes("lf.txt", "x\n\ny");
    f.ListBox3->SetItems({"old"});

    Dialogs.Answers = {TMsgResult::No};
    f.Button4Click(f.Button4);
    EXPECT_EQ(Items(f.ListBox3), Entries{"old"});
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Text, "Download Queue it's NOT empty! Do you want to clear it?");
    EXPECT_EQ(Dialogs.Shown[0].Buttons, app::TMsgButtons::YesNo);
    EXPECT_EQ(Dialogs.Shown[0].Caption, "Confirm");

    Dialogs.Answers = {TMsgResult::Yes}; // and then the open dialog is cancelled
    f.Button4Click(f.Button4);
    EXPECT_EQ(Items(f.ListBox3), Entries{"old"});

    Dialogs.Answers = {TMsgResult::Yes};
    Dialogs.FileNames = {"missing.txt"};
    f.Button4->click(); // through the window's guard, which reports the error
    EXPECT_EQ(Items(f.ListBox3), Entries{"old"});
    EXPECT_EQ(Dialogs.Texts().back(), "Cannot open file missing.txt");

    Dialogs.Answers = {TMsgResult::Yes};
    Dialogs.FileNames = {"lf.txt"};
    f.Button4Click(f.Button4);
    EXPECT_EQ(Items(f.ListBox3), (Entries{"x", "", "y"}));

    // An empty queue is replaced without a question.
    f.Button5Click(f.Button5);
    EXPECT_TRUE(Items(f.ListBox3).empty());
    const size_t asked = Dialogs.Shown.size();
    Dialogs.FileNames = {"lf.txt"};
    f.Button4Click(f.Button4);
    EXPECT_EQ(Dialogs.Shown.size(), asked);
    EXPECT_EQ(Items(f.ListBox3).size(), 3u);
    EXPECT_EQ(std::filesystem::current_path(), Dir);
}

TEST_F(WindowTest, BrowseOpensAtTheCurrentFolderAndKeepsItOnCancel) {
    TForm1& f = *Form;
    const std::string start = app::S(f.Configuration().DestinationFolder->text());
    Dialogs.Folders = {std::nullopt, std::string("/")};
    f.Configuration().Button8Click(f.Configuration().Button8);
    EXPECT_EQ(app::S(f.Configuration().DestinationFolder->text()), start);
    f.Configuration().Button8Click(f.Configuration().Button8);
    EXPECT_EQ(f.Configuration().DestinationFolder->text(), "/");
    EXPECT_EQ(Dialogs.FolderStarts, (Entries{start, start}));
}

} // namespace
