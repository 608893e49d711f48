#include <QFocusEvent>

#include "tests/app/window_fixture.h"

namespace {

using Entries = std::vector<std::string>;
using app::TMsgResult;

class SequentialTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Form->ShowPage(2);
        Form->Sequential().Edit1->setText("http://127.0.0.1/pics");
    }

    // The initial numbers 1 to 10 under the test address.
    static Entries Ten() {
        Entries entries;
        for (int i = 1; i <= 10; ++i)
            entries.push_back("http://127.0.0.1/pics/image" + std::to_string(i) + ".jpg");
        return entries;
    }

    // Sends the focus-out event straight to the field, so the result does not depend on which
    // widget really has the focus. sendEvent delivers before it returns, which lets the event live
    // on the stack.
    void LeaveField(QLineEdit* field) {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(field, &out);
    }
};

TEST_F(SequentialTest, PreviewFollowsTheFieldsAndBuildAppendsTheWholeSequence) {
    TForm1& f = *Form;
    EXPECT_EQ(Items(f.Sequential().ListBox1), Ten());

    f.Sequential().NumEdit2->setText("21");
    EXPECT_EQ(Items(f.Sequential().ListBox1).size(), 21u);
    EXPECT_EQ(Items(f.Sequential().ListBox1).back(), "[...]");

    MouseClick(f.Sequential().Button1);
    EXPECT_EQ(f.Sequential().Edit1->text(), "http://127.0.0.1/pics/");
    EXPECT_EQ(Items(f.Queue().ListBox3).size(), 21u);
    EXPECT_EQ(Items(f.Queue().ListBox3)[20], "http://127.0.0.1/pics/image21.jpg");
    EXPECT_EQ(f.PageControl1->currentIndex(), 0);
    EXPECT_TRUE(Dialogs.Shown.empty());

    // An address that already ends with "/" gets no second one.
    f.ShowPage(2);
    Dialogs.Answers = {TMsgResult::Yes};
    f.Sequential().Button1Click(f.Sequential().Button1);
    EXPECT_EQ(f.Sequential().Edit1->text(), "http://127.0.0.1/pics/");
    EXPECT_EQ(Items(f.Queue().ListBox3)[0], "http://127.0.0.1/pics/image1.jpg");
}

TEST_F(SequentialTest, ClearOrAppendQuestionDecidesWhatHappensToTheQueue) {
    struct Case {
        TMsgResult answer;
        Entries queue;
        int page;
        const char* address;
    } cases[] = {
        {TMsgResult::Yes, Ten(), 0, "http://127.0.0.1/pics/"},
        {TMsgResult::No, {}, 0, "http://127.0.0.1/pics/"},
        {TMsgResult::Cancel, {"old"}, 2, "http://127.0.0.1/pics"},
    };
    for (Case& c : cases) {
        TForm1& f = *Form;
        f.Sequential().Edit1->setText("http://127.0.0.1/pics");
        f.Queue().ListBox3->SetItems({"old"});
        f.ShowPage(2);
        Dialogs.Shown.clear();
        Dialogs.Answers = {c.answer};
        f.Sequential().Button1Click(f.Sequential().Button1);
        if (c.answer == TMsgResult::No) {
            c.queue = {"old"};
            for (const auto& entry : Ten()) c.queue.push_back(entry);
        }
        EXPECT_EQ(Items(f.Queue().ListBox3), c.queue);
        EXPECT_EQ(f.PageControl1->currentIndex(), c.page);
        EXPECT_EQ(f.Sequential().Edit1->text().toStdString(), c.address);
        ASSERT_EQ(Dialogs.Shown.size(), 1u);
        EXPECT_EQ(Dialogs.Shown[0].Caption, "Confirm");
        EXPECT_EQ(Dialogs.Shown[0].Kind, app::TMsgKind::Confirmation);
        EXPECT_EQ(Dialogs.Shown[0].Buttons, app::TMsgButtons::YesNoCancel);
        EXPECT_EQ(
            Dialogs.Shown[0].Text,
            "Download Queue it's NOT empty! Clear it?\r\n\r\nClick [Yes] to clear it\r\nClick "
            "[No] to append to the current one\r\nClick [Cancel] to do nothing");
    }
}

TEST_F(SequentialTest, NothingToBuild) {
    TForm1& f = *Form;
    // Last before first: an empty preview, and Build says so.
    f.Sequential().NumEdit1->setText("11");
    EXPECT_TRUE(Items(f.Sequential().ListBox1).empty());
    f.Sequential().Button1Click(f.Sequential().Button1);
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Text, "No files!");
    EXPECT_EQ(Dialogs.Shown[0].Caption, "Error");
    EXPECT_EQ(Dialogs.Shown[0].Kind, app::TMsgKind::Error);

    // An empty address keeps the old preview; Build says what is missing and builds nothing.
    f.Sequential().NumEdit1->setText("1");
    f.Queue().ListBox3->SetItems({"kept"});
    f.Sequential().Edit1->clear();
    EXPECT_EQ(Items(f.Sequential().ListBox1).size(), 10u);
    f.Sequential().Button1Click(f.Sequential().Button1);
    EXPECT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(f.Status().StatusLine->text(), "Address: empty, the files' folder address is needed");
    EXPECT_TRUE(app::FieldMarked(f.Sequential().Edit1));
    EXPECT_EQ(Items(f.Queue().ListBox3), Entries{"kept"});
    EXPECT_EQ(f.PageControl1->currentIndex(), 2);
    f.Sequential().Edit1->setText("http://127.0.0.1/pics");
    EXPECT_FALSE(app::FieldMarked(f.Sequential().Edit1));
}

// The fields start with usable samples, so the preview shows them and Build works at once.
using SequentialStartTest = WindowTest;

TEST_F(SequentialStartTest, PreviewIsBuiltAtStart) {
    TForm1& f = *Form;
    ASSERT_EQ(f.Sequential().ListBox1->Count(), 10);
    EXPECT_EQ(f.Sequential().ListBox1->Item(0),
              f.Sequential().Edit1->text().toStdString() + "/image1.jpg");
    f.Sequential().Button1Click(f.Sequential().Button1);
    EXPECT_TRUE(Dialogs.Shown.empty());
    EXPECT_EQ(f.Queue().ListBox3->Count(), 10);
    EXPECT_EQ(f.PageControl1->currentIndex(), 0);
}

// A field that is no number is marked and told on the status line, never in a box at every
// keystroke; Build names it and builds nothing, before any question could empty the queue.
TEST_F(SequentialTest, BadNumberFieldIsMarkedAndBuildNamesIt) {
    TForm1& f = *Form;
    const struct {
        QLineEdit* field;
        const char* text;
        const char* status;
    } cases[] = {
        {f.Sequential().NumEdit1, "1x", "First number: '1x' is not a valid integer value"},
        {f.Sequential().NumEdit1, "", "First number: empty, a number is needed"},
        {f.Sequential().NumEdit2, "9a", "Last number: '9a' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QLineEdit* other =
            c.field == f.Sequential().NumEdit1 ? f.Sequential().NumEdit2 : f.Sequential().NumEdit1;
        c.field->setText(c.text);
        EXPECT_TRUE(Items(f.Sequential().ListBox1).empty());
        EXPECT_TRUE(app::FieldMarked(c.field));
        EXPECT_FALSE(app::FieldMarked(other));
        EXPECT_EQ(f.Status().StatusLine->text().toStdString(), c.status);

        f.Queue().ListBox3->SetItems({"old"});
        Dialogs.Answers = {TMsgResult::Yes};
        f.Sequential().Button1->click();
        EXPECT_EQ(Items(f.Queue().ListBox3), Entries{"old"});
        EXPECT_EQ(f.PageControl1->currentIndex(), 2);
        EXPECT_EQ(f.Status().StatusLine->text().toStdString(), c.status);
        // An arrow key on a field that is no number leaves it as it is.
        KeyClick(c.field, Qt::Key_Up);
        EXPECT_EQ(c.field->text().toStdString(), c.text);
        EXPECT_TRUE(Dialogs.Shown.empty());

        // A number again: the mark and the line go, and the preview is back.
        c.field->setText(&c == &cases[2] ? "10" : "1");
        EXPECT_FALSE(app::FieldMarked(c.field));
        EXPECT_EQ(f.Status().StatusLine->text(), QString());
        EXPECT_EQ(Items(f.Sequential().ListBox1), Ten());
    }
}

TEST_F(SequentialTest, BuildRefusesASeriesOfMoreThanAMillionEntries) {
    TForm1& f = *Form;
    f.Queue().ListBox3->SetItems({"old"});
    f.Sequential().NumEdit2->setText("1000001");
    EXPECT_EQ(Items(f.Sequential().ListBox1).size(), 21u); // the preview stops at twenty anyway
    f.Sequential().Button1Click(f.Sequential().Button1);
    EXPECT_EQ(f.Status().StatusLine->text().toStdString(),
              "Last number: 1 to 1000001 makes 1000001 files; one queue takes at most 1000000");
    EXPECT_TRUE(app::FieldMarked(f.Sequential().NumEdit2));
    EXPECT_EQ(Items(f.Queue().ListBox3), Entries{"old"});
    EXPECT_EQ(f.PageControl1->currentIndex(), 2);
    EXPECT_TRUE(Dialogs.Shown.empty());

    f.Sequential().NumEdit2->setText("1000000");
    EXPECT_FALSE(app::FieldMarked(f.Sequential().NumEdit2));
    EXPECT_EQ(f.Status().StatusLine->text(), QString());
}

TEST_F(SequentialTest, LeadingZerosArrowKeysAndLeavingAField) {
    TForm1& f = *Form;
    f.Sequential().CheckBox1->setChecked(true);
    EXPECT_TRUE(f.Sequential().SpinEdit1->isEnabled());
    EXPECT_EQ(f.Sequential().NumEdit1->text(), "00001");
    EXPECT_EQ(f.Sequential().NumEdit2->text(), "00010");
    EXPECT_EQ(Items(f.Sequential().ListBox1)[0], "http://127.0.0.1/pics/image00001.jpg");

    f.Sequential().SpinEdit1->setValue(3);
    EXPECT_EQ(f.Sequential().NumEdit1->text(), "001");
    EXPECT_EQ(Items(f.Sequential().ListBox1)[9], "http://127.0.0.1/pics/image010.jpg");

    f.Sequential().SpinEdit1->setValue(5);
    f.Sequential().NumEdit1->setText("00009");
    KeyClick(f.Sequential().NumEdit1, Qt::Key_Up);
    EXPECT_EQ(f.Sequential().NumEdit1->text(), "10");
    LeaveField(f.Sequential().NumEdit1);
    EXPECT_EQ(f.Sequential().NumEdit1->text(), "00010");
    KeyClick(f.Sequential().NumEdit1, Qt::Key_Down);
    KeyClick(f.Sequential().NumEdit1, Qt::Key_Down);
    EXPECT_EQ(f.Sequential().NumEdit1->text(), "8");

    // Negative numbers keep their zeros after the sign and stay readable.
    f.Sequential().NumEdit1->setText("-5");
    LeaveField(f.Sequential().NumEdit1);
    EXPECT_EQ(f.Sequential().NumEdit1->text(), "-00005");
    EXPECT_EQ(Items(f.Sequential().ListBox1)[0], "http://127.0.0.1/pics/image-00005.jpg");

    f.Sequential().CheckBox1->setChecked(false);
    EXPECT_FALSE(f.Sequential().SpinEdit1->isEnabled());
    EXPECT_EQ(f.Sequential().NumEdit1->text(), "-5");
    EXPECT_EQ(f.Sequential().NumEdit2->text(), "10");
    f.Sequential().NumEdit2->clear();
    LeaveField(f.Sequential().NumEdit2);
    EXPECT_EQ(f.Sequential().NumEdit2->text(), "0");
    // The field was empty for a moment: marked, not a box.
    EXPECT_FALSE(app::FieldMarked(f.Sequential().NumEdit2));
    EXPECT_TRUE(Dialogs.Shown.empty());
}

} // namespace
