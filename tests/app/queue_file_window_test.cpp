#include <filesystem>

#include "core/queue_format.h"
#include "platform/classes.h"
#include "tests/app/window_fixture.h"

namespace {

using Entries = std::vector<std::string>;
using app::TMsgResult;

TEST_F(WindowTest, SaveWritesCrLfAfterEveryEntryAndEmptyQueueGivesEmptyFile) {
    TForm1& f = *Form;
    f.Queue().ListBox3->SetItems({"A", "B"});
    Dialogs.FileNames = {"queue.txt", std::nullopt, "empty.txt"};
    f.Queue().Button7Click(f.Queue().Button7);
    EXPECT_EQ(platform::ReadFileBytes("queue.txt"), "A\r\nB\r\n");
    f.Queue().Button7Click(f.Queue().Button7); // cancelled: nothing written
    f.Queue().ListBox3->clear();
    f.Queue().Button7Click(f.Queue().Button7);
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
    f.Queue().Button4Click(f.Queue().Button4);
    ASSERT_EQ(f.Queue().ListBox3->Count(), 6);
    EXPECT_EQ(f.Queue().ListBox3->Item(0), "http://127.0.0.1/caf\xe9.zip");
    EXPECT_EQ(f.Queue().ListBox3->Shown(0), QStringLiteral("http://127.0.0.1/caf\u00e9.zip"));
    f.Queue().Button7Click(f.Queue().Button7);
    EXPECT_EQ(platform::ReadFileBytes("saved.txt"), text);
    // A run takes the entries with the file's bytes too, not the text the list shows.
    const std::vector<std::string> lines = core::ParseQueueFile(text);
    for (int row = 0; row < f.Queue().ListBox3->Count(); ++row)
        EXPECT_EQ(f.Queue().RunEntry(row).URL, lines.at(static_cast<size_t>(row)));
}

TEST_F(WindowTest, LoadAsksFirstAndReplacesTheQueue) {
    TForm1& f = *Form;
    platform::WriteFileBytes("lf.txt", "x\n\ny");
    f.Queue().ListBox3->SetItems({"old"});

    Dialogs.Answers = {TMsgResult::No};
    f.Queue().Button4Click(f.Queue().Button4);
    EXPECT_EQ(Items(f.Queue().ListBox3), Entries{"old"});
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Text, "Download Queue it's NOT empty! Do you want to clear it?");
    EXPECT_EQ(Dialogs.Shown[0].Buttons, app::TMsgButtons::YesNo);
    EXPECT_EQ(Dialogs.Shown[0].Caption, "Confirm");

    Dialogs.Answers = {TMsgResult::Yes}; // and then the open dialog is cancelled
    f.Queue().Button4Click(f.Queue().Button4);
    EXPECT_EQ(Items(f.Queue().ListBox3), Entries{"old"});

    Dialogs.Answers = {TMsgResult::Yes};
    Dialogs.FileNames = {"missing.txt"};
    f.Queue().Button4->click(); // through the window's guard, which reports the error
    EXPECT_EQ(Items(f.Queue().ListBox3), Entries{"old"});
    EXPECT_EQ(Dialogs.Texts().back(), "Cannot open file missing.txt");

    Dialogs.Answers = {TMsgResult::Yes};
    Dialogs.FileNames = {"lf.txt"};
    f.Queue().Button4Click(f.Queue().Button4);
    EXPECT_EQ(Items(f.Queue().ListBox3), (Entries{"x", "", "y"}));

    // An empty queue is replaced without a question.
    f.Queue().Button5Click(f.Queue().Button5);
    EXPECT_TRUE(Items(f.Queue().ListBox3).empty());
    const size_t asked = Dialogs.Shown.size();
    Dialogs.FileNames = {"lf.txt"};
    f.Queue().Button4Click(f.Queue().Button4);
    EXPECT_EQ(Dialogs.Shown.size(), asked);
    EXPECT_EQ(Items(f.Queue().ListBox3).size(), 3u);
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
