
#include "platform/classes.h"
#include "tests/app/window_fixture.h"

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
    Form->ListBox2->SetItems({"kept.zip"});
    Form->Button9Click(Form->Button9);
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Caption, "Error");
    EXPECT_EQ(Dialogs.Shown[0].Text,
              "Download the page first!\r\n\r\n(or place an html file called \"Temp1.htm\"\r\n  in "
              "the same folder of the program)");
    EXPECT_EQ(Items(Form->ListBox2), Entries{"kept.zip"});
}

TEST_F(PageScannerTest, ScanListsSortedNamesWithDuplicatesAndAppendsOnRequest) {
    TForm1& f = *Form;
    WritePage("<a href=\"c.zip\">\r\n<a HREF=\"B.zip\"><a href=\"a.zip\">\n<a href=\"c.zip\">\r"
              "<a href=\"thumb.zip\">");
    f.Button9Click(f.Button9);
    EXPECT_EQ(Items(f.ListBox2), (Entries{"a.zip", "B.zip", "c.zip", "c.zip", "thumb.zip"}));
    EXPECT_EQ(f.Label12->text(), "(5)");

    // Without Append every scan replaces the list; with it names accumulate, sorted.
    WritePage("<a href=\"d.zip\">");
    f.Button9Click(f.Button9);
    EXPECT_EQ(Items(f.ListBox2), Entries{"d.zip"});
    f.Appendcb->setChecked(true);
    WritePage("<a href=\"0.zip\"><a href=\"e.zip\">");
    f.Button9Click(f.Button9);
    EXPECT_EQ(Items(f.ListBox2), (Entries{"0.zip", "d.zip", "e.zip"}));
    EXPECT_EQ(f.Label12->text(), "(3)");

    f.Button11Click(f.Button11);
    EXPECT_TRUE(Items(f.ListBox2).empty());
    EXPECT_EQ(f.Label12->text(), "(0)");
}

TEST_F(PageScannerTest, ExclusionFilterAtScanTimeAndAgainFromAPickedName) {
    TForm1& f = *Form;
    WritePage("href=\"Thumb1.zip\" href=\"thumb2.zip\" href=\"big.zip\" href=\"x-THUMB.zip\"");
    f.ExclusionFilter->setText("THUMB");
    EXPECT_EQ(f.ExclusionFilter->text(), "thumb");
    f.Button9Click(f.Button9);
    EXPECT_EQ(Items(f.ListBox2), Entries{"big.zip"});

    f.ExclusionFilter->clear();
    f.Button9Click(f.Button9);
    ASSERT_EQ(Items(f.ListBox2).size(), 4u);
    // Clicking a name makes it the filter; applying it removes both adjacent matches.
    f.SimpleModecb->setChecked(true);
    const QRect row = f.ListBox2->visualItemRect(f.ListBox2->item(1));
    MouseClick(f.ListBox2->viewport(), row.center());
    EXPECT_EQ(f.ExclusionFilter->text(), "thumb1.zip");
    f.ExclusionFilter->setText("thumb");
    f.Button10Click(f.Button10);
    EXPECT_EQ(Items(f.ListBox2), Entries{"big.zip"});
    EXPECT_EQ(f.Label12->text(), "(1)");
}

TEST_F(PageScannerTest, BuildQueueFromBaseAddress) {
    TForm1& f = *Form;
    f.Button6Click(f.Button6);
    EXPECT_EQ(Dialogs.Texts(), Entries{"No files found - Scan page first!"});

    f.ListBox2->SetItems({"a.zip", "b.zip"});
    f.Edit7->setText("http://1"); // eight characters
    f.Button6Click(f.Button6);
    EXPECT_EQ(Dialogs.Texts().back(), "Specify a base address!");
    EXPECT_EQ(Dialogs.Shown.back().Kind, app::TMsgKind::Error);
    EXPECT_TRUE(Items(f.ListBox3).empty());

    f.Edit7->setText("HTTP://12"); // nine characters, forced to lower case
    f.Button6Click(f.Button6);
    EXPECT_EQ(f.Edit7->text(), "http://12/");
    EXPECT_EQ(Items(f.ListBox3), (Entries{"http://12/a.zip", "http://12/b.zip"}));
    EXPECT_EQ(f.PageControl1->currentIndex(), 0);

    // The same question as the sequential builder, with the same three answers.
    f.Edit7->setText("http://127.0.0.1/files");
    f.ShowPage(1);
    Dialogs.Answers = {TMsgResult::Cancel, TMsgResult::No, TMsgResult::Yes};
    f.Button6Click(f.Button6);
    EXPECT_EQ(Items(f.ListBox3).size(), 2u);
    EXPECT_EQ(f.Edit7->text(), "http://127.0.0.1/files");
    EXPECT_EQ(f.PageControl1->currentIndex(), 1);
    f.Button6Click(f.Button6);
    EXPECT_EQ(Items(f.ListBox3).size(), 4u);
    f.Button6Click(f.Button6);
    EXPECT_EQ(Items(f.ListBox3),
              (Entries{"http://127.0.0.1/files/a.zip", "http://127.0.0.1/files/b.zip"}));
}

TEST_F(PageScannerTest, MultipageForcesAppendAndLeavingKeepsTheFirstLine) {
    TForm1& f = *Form;
    const QRect singleLine = f.PageAddress->geometry();
    f.MultiPagecb->setChecked(true);
    EXPECT_TRUE(f.Appendcb->isChecked());
    EXPECT_FALSE(f.Appendcb->isEnabled());
    // The field grows to show more than one address, in the same column.
    EXPECT_GT(f.PageAddress->height(), singleLine.height());
    EXPECT_EQ(f.PageAddress->x(), singleLine.x());
    EXPECT_EQ(f.PageAddress->width(), singleLine.width());
    f.PageAddress->setPlainText("http://127.0.0.1/a\nhttp://127.0.0.1/b");

    f.MultiPagecb->setChecked(false);
    EXPECT_FALSE(f.Appendcb->isChecked());
    EXPECT_TRUE(f.Appendcb->isEnabled());
    EXPECT_EQ(f.PageAddress->geometry(), singleLine);
    EXPECT_EQ(f.PageAddress->toPlainText(), "http://127.0.0.1/a");
}

TEST_F(PageScannerTest, EnterStaysOutOfTheSingleLinePageAddress) {
    TForm1& f = *Form;
    TClickCount download(f.Button2);
    f.PageAddress->setPlainText("http://127.0.0.1/x");
    f.PageAddress->moveCursor(QTextCursor::End);
    KeyClick(f.PageAddress, Qt::Key_Return);
    EXPECT_EQ(f.PageAddress->toPlainText(), "http://127.0.0.1/x");
    EXPECT_TRUE(f.PageAddress->isReadOnly());
    KeyClick(f.PageAddress, Qt::Key_Delete); // types no character: still read-only
    EXPECT_TRUE(f.PageAddress->isReadOnly());
    KeyClicks(f.PageAddress, "y");
    EXPECT_FALSE(f.PageAddress->isReadOnly());
    EXPECT_EQ(f.PageAddress->toPlainText(), "http://127.0.0.1/xy");
    EXPECT_EQ(download.Count, 0);

    f.MultiPagecb->setChecked(true);
    KeyClick(f.PageAddress, Qt::Key_Return);
    KeyClicks(f.PageAddress, "z");
    EXPECT_EQ(f.PageAddress->toPlainText(), "http://127.0.0.1/xy\nz");
    EXPECT_EQ(download.Count, 0);
}

} // namespace
