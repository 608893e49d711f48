#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <map>
#include <string>
#include <vector>

#include <QAccessible>
#include <QStyle>

#include "app/window/outcome_marks.h"
#include "core/copied_addresses.h"
#include "platform/sysutils.h"
#include "tests/app/window_fixture.h"

namespace {

TEST_F(WindowTest, StartsWithTheDocumentedValues) {
    TForm1& f = *Form;
    EXPECT_EQ(Form1, &f);
    EXPECT_EQ(f.windowTitle(), "Quillbatch");
    EXPECT_EQ(f.size(), QSize(448, 326));
    // The form's size is where the window starts and the least it can be made.
    EXPECT_EQ(f.minimumSize(), QSize(448, 326));
    EXPECT_TRUE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);

    EXPECT_EQ(f.PageControl1->currentIndex(), 0);
    const QStringList pages = {"Download Queue", "Page Scanner", "Sequential Files",
                               "Configuration"};
    for (int i = 0; i < pages.size(); ++i) EXPECT_EQ(f.PageControl1->tabText(i), pages[i]);
    EXPECT_EQ(f.PageControl1->widget(0), &f.Queue());
    EXPECT_EQ(f.PageControl1->widget(3), &f.Configuration());

    EXPECT_EQ(f.Status().ProgressBar1->value(), 0);
    EXPECT_EQ(f.Status().ProgressBar2->value(), 0);
    EXPECT_EQ(f.Status().ProgressBar1->maximum(), 100);
    EXPECT_EQ(f.Status().Label8->text(), "0/0");
    // Lines at rest say nothing: no "0 Kb/s" of a transfer that is not there.
    for (const QLabel* idle :
         {f.Status().lKBps1, f.Status().lKbps2, f.Status().lRemaining1, f.Status().lRemaining2})
        EXPECT_TRUE(idle->text().isEmpty()) << idle->objectName().toStdString();
    EXPECT_EQ(app::S(f.Configuration().DestinationFolder->text()), platform::GetCurrentDir());
    EXPECT_FALSE(
        f.Configuration().DestinationFolder->isReadOnly()); // typed into, checked as it changes
    EXPECT_EQ(f.Scanner().PageAddress->toPlainText().count('\n'), 0);

    EXPECT_FALSE(f.Run().Timer1->isActive());
    EXPECT_EQ(f.Run().Timer1->interval(), 400);
    EXPECT_EQ(f.Run().DownloadQueue1.Count(), 0);
    EXPECT_TRUE(f.Scanner().RichEdit1->isHidden());
    EXPECT_TRUE(f.Configuration().LicenseInfo->isHidden());
    EXPECT_TRUE(f.Configuration().SkipExistingcb->isChecked());
    EXPECT_FALSE(f.Configuration().AutoRefreshcb->isChecked());
    EXPECT_TRUE(f.Scanner().Include2->isChecked());
    EXPECT_EQ(f.Scanner().StartingStr->currentText(), "href=\"");
    EXPECT_EQ(f.Scanner().EndingStr->currentText(), ".zip");
    EXPECT_EQ(f.Scanner().EndingStr->count(), 3);
    EXPECT_FALSE(f.Sequential().SpinEdit1->isEnabled());
    EXPECT_EQ(f.Sequential().SpinEdit1->value(), 5);
    // The preview shows what the sample values would queue.
    EXPECT_EQ(f.Sequential().ListBox1->Count(), 10);
    EXPECT_EQ(f.Scanner().Label12->text(), "(0)");
    EXPECT_EQ(f.Sequential().CheckBox1->text(), "&Use a constant number of ciphers");
    EXPECT_NE(f.Sequential().CheckBox1->toolTip().indexOf("digits"), -1);

    EXPECT_TRUE(f.Queue().Button3->font().bold());
    EXPECT_TRUE(f.Sequential().Label3->font().bold());
    EXPECT_TRUE(f.Configuration().Button13->font().italic());
    EXPECT_FALSE(f.Scanner().Button9->font().bold());
    EXPECT_EQ(f.Scanner().Include1->toolTip(),
              "Starting string is part of the filename (include it)");
}

// The controls Tab visits on the shown page, starting at `first`, until it would reach `first`
// again (or leaves the page).
std::vector<QWidget*> TabWalk(TForm1& form, QWidget* first) {
    QWidget* page = form.PageControl1->currentWidget();
    std::vector<QWidget*> visited;
    first->setFocus(Qt::TabFocusReason);
    for (QWidget* at = form.focusWidget(); at && page->isAncestorOf(at); at = form.focusWidget()) {
        visited.push_back(at);
        KeyClick(at, Qt::Key_Tab);
        if (form.focusWidget() == first || visited.size() > 30) break;
    }
    return visited;
}

// The controls shown on the current page that Tab can reach.
std::vector<QWidget*> Reachable(TForm1& form) {
    std::vector<QWidget*> controls;
    for (QWidget* control :
         form.PageControl1->currentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control->isVisible() && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus))
            controls.push_back(control);
    }
    return controls;
}

std::string Names(const std::vector<QWidget*>& controls) {
    std::string names;
    for (const QWidget* control : controls) names += control->objectName().toStdString() + " ";
    return names;
}

// Tab goes through every page as it is read: each control shown there once, none after a
// control below it, none after a control to its right on the same row.
TEST_F(WindowTest, TabFollowsTheLayoutOfEveryPage) {
    TForm1& f = *Form;
    for (const bool advanced : {false, true}) {
        f.Configuration().SimpleModecb->setChecked(advanced);
        for (int page = 0; page < 5; ++page) {
            SCOPED_TRACE(testing::Message() << "page " << page << (advanced ? " advanced" : ""));
            f.ShowPage(page);
            std::vector<QWidget*> reachable = Reachable(f);
            ASSERT_FALSE(reachable.empty());
            QWidget* topLeft = *std::min_element(
                reachable.begin(), reachable.end(), [](const QWidget* a, const QWidget* b) {
                    return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
                });
            std::vector<QWidget*> walked = TabWalk(f, topLeft);
            const std::string order = Names(walked);
            SCOPED_TRACE(order);
            for (size_t i = 1; i < walked.size(); ++i) {
                const QRect a = walked[i - 1]->geometry();
                const QRect b = walked[i]->geometry();
                EXPECT_FALSE(b.bottom() < a.top()) << "back up to " << Names({walked[i]});
                // On one row: the middle of one lies within the height of the other.
                const auto within = [](const QRect& r, int y) {
                    return y >= r.top() && y <= r.bottom();
                };
                const bool sameRow = within(a, b.center().y()) || within(b, a.center().y());
                if (sameRow) {
                    EXPECT_GT(b.left(), a.left()) << "back left to " << Names({walked[i]});
                }
            }
            std::sort(walked.begin(), walked.end());
            std::sort(reachable.begin(), reachable.end());
            EXPECT_EQ(Names(walked), Names(reachable));
        }
    }
    // The Sequential Files fields in the order they are filled in, as they stand.
    f.ShowPage(2);
    f.Sequential().CheckBox1->setChecked(true);
    EXPECT_EQ(Names(TabWalk(f, f.Sequential().Edit1)),
              Names({f.Sequential().Edit1, f.Sequential().Edit2, f.Sequential().NumEdit1,
                     f.Sequential().NumEdit2, f.Sequential().Edit3, f.Sequential().SeriesReferer,
                     f.Sequential().CheckBox1, f.Sequential().SpinEdit1, f.Sequential().ListBox1,
                     f.Sequential().Button1}));
}

TEST_F(WindowTest, AdvancedModeShowsAndHidesTheTenControlsKeepingTheirValues) {
    TForm1& f = *Form;
    const auto advanced = f.Scanner().AdvancedControls();
    ASSERT_EQ(advanced.size(), 10u);
    for (QWidget* control : advanced)
        EXPECT_TRUE(control->isHidden()) << control->objectName().toStdString();
    EXPECT_FALSE(f.Scanner().Label6->isHidden());
    EXPECT_FALSE(f.Scanner().EndingStr->isHidden());

    f.Configuration().SimpleModecb->setChecked(true);
    for (QWidget* control : advanced)
        EXPECT_FALSE(control->isHidden()) << control->objectName().toStdString();
    f.Scanner().ExclusionFilter->setText("Thumb");
    f.Scanner().Include2->setChecked(false);

    f.Configuration().SimpleModecb->setChecked(false);
    for (QWidget* control : advanced) EXPECT_TRUE(control->isHidden());
    EXPECT_EQ(f.Scanner().ExclusionFilter->text(), "thumb");
    EXPECT_FALSE(f.Scanner().Include2->isChecked());
}

TEST_F(WindowTest, AdvancedModeShowsTheConnectionFieldsInTheConfigurationPagesFreeSpace) {
    TForm1& f = *Form;
    const auto fields = f.Configuration().AdvancedConfigurationControls();
    ASSERT_EQ(fields.size(), 4u);
    for (QWidget* field : fields) {
        SCOPED_TRACE(field->objectName().toStdString());
        EXPECT_TRUE(field->isHidden());
        EXPECT_EQ(field->parentWidget(), &f.Configuration());
        EXPECT_TRUE(f.Configuration().rect().contains(field->geometry()));
        // They are added to the page, so none may cover a control of its own.
        for (QObject* child : f.Configuration().children()) {
            auto* other = qobject_cast<QWidget*>(child);
            if (other == nullptr || other == field ||
                std::count(fields.begin(), fields.end(), other))
                continue;
            EXPECT_FALSE(field->geometry().intersects(other->geometry()))
                << other->objectName().toStdString();
        }
    }
    f.Configuration().SimpleModecb->setChecked(true);
    for (QWidget* field : fields) EXPECT_FALSE(field->isHidden());
    f.Configuration().ProxyAddress->setText("localhost:3128");
    f.Configuration().SimpleModecb->setChecked(false);
    for (QWidget* field : fields) EXPECT_TRUE(field->isHidden());
    EXPECT_EQ(f.Configuration().ProxyAddress->text(), "localhost:3128");
    EXPECT_EQ(f.size(), QSize(448, 326));
}

// The status line runs along the window's bottom edge, below the progress lines, and every
// control shown on a page or in the status area lies wholly inside it.
TEST_F(WindowTest, StatusLineAlongTheBottomAndNothingClipped) {
    TForm1& f = *Form;
    f.Configuration().SimpleModecb->setChecked(true); // the advanced controls too
    for (QWidget* page :
         {static_cast<QWidget*>(&f.Queue()), static_cast<QWidget*>(&f.Scanner()),
          static_cast<QWidget*>(&f.Sequential()), static_cast<QWidget*>(&f.Configuration()),
          static_cast<QWidget*>(&f.Sites())}) {
        f.PageControl1->setCurrentWidget(page);
        QCoreApplication::processEvents();
        for (QObject* child : page->children()) {
            auto* control = qobject_cast<QWidget*>(child);
            if (control == nullptr || control->isHidden()) continue;
            EXPECT_TRUE(page->rect().contains(control->geometry()))
                << control->objectName().toStdString();
        }
    }
    const std::vector<QWidget*> status = {
        f.Status().Label8, f.Status().ProgressBar1, f.Status().lRemaining1,
        f.Status().lKBps1, f.Status().ProgressBar2, f.Status().lRemaining2,
        f.Status().lKbps2, f.Status().BitBtn1,      f.Status().StatusLine};
    for (QWidget* control : status) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_FALSE(control->geometry().intersects(f.PageControl1->geometry()));
        EXPECT_TRUE(f.rect().adjusted(0, 0, 0, -2).contains(control->geometry()));
    }
    const QRect line = f.Status().StatusLine->geometry();
    EXPECT_GE(line.top(), f.Status().lRemaining2->geometry().bottom());
    EXPECT_GE(line.width(), 400);
    EXPECT_EQ(f.size(), QSize(448, 326));
}

TEST_F(WindowTest, ActionButtonsLockAndUnlockWithAbortTheOtherWayRound) {
    TForm1& f = *Form;
    const auto action = f.ActionButtons();
    const std::vector<QPushButton*> expected = {
        f.Sequential().Button1, f.Scanner().Button2, f.Queue().Button3, f.Scanner().Button6,
        f.Scanner().Button9,    f.Queue().Button4,   f.Queue().Button5};
    EXPECT_EQ(action, expected);
    f.Status().ProgressBar1->setValue(40);
    f.Status().ProgressBar2->setValue(70);

    // Abort can stop something exactly while the buttons are locked.
    EXPECT_FALSE(f.Status().BitBtn1->isEnabled());
    f.DisableButtons();
    for (QPushButton* button : action) EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(f.Queue().AddButton->isEnabled());
    for (QPushButton* button :
         {f.Queue().Button7, f.Configuration().Button8, f.Scanner().Button10, f.Scanner().Button11,
          f.Configuration().Button12, f.Configuration().Button13, f.Configuration().Button14,
          f.Configuration().Button15, f.Status().BitBtn1}) {
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    }
    EXPECT_EQ(f.Status().ProgressBar1->value(), 40);

    f.EnableButtons();
    for (QPushButton* button : action) EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(f.Queue().AddButton->isEnabled());
    EXPECT_FALSE(f.Status().BitBtn1->isEnabled());
    EXPECT_EQ(f.Status().ProgressBar1->value(), 0);
    EXPECT_EQ(f.Status().ProgressBar2->value(), 0);
}

// The project's own name, and the homepage and "Download new version!" only where the build
// names an address for them: nothing leads to a made-up one.
TEST_F(WindowTest, DownloadNewVersionAndTheHomepageOnlyWithTheirAddresses) {
    TForm1& f = *Form;
    app::TConfigurationPage& page = f.Configuration();
    f.ShowPage(3);
    EXPECT_EQ(page.Label14->text().toStdString(), app::TConfigurationPage::AuthorName);
    page.ShowProjectAddresses("", "");
    for (QWidget* control :
         {static_cast<QWidget*>(page.Label13), static_cast<QWidget*>(page.Label15),
          static_cast<QWidget*>(page.Button15)})
        EXPECT_FALSE(control->isVisible()) << control->objectName().toStdString();
    MouseClick(page.Label14);
    EXPECT_TRUE(Dialogs.Opened.empty());

    const std::string homepage = "https://source.example/quillbatch";
    const std::string latest = homepage + "/releases/latest.tar.gz";
    page.ShowProjectAddresses(homepage, latest);
    EXPECT_TRUE(page.Button15->isVisible());
    EXPECT_EQ(page.Label15->text().toStdString(), homepage);
    MouseClick(page.Label15);
    EXPECT_EQ(Dialogs.Opened, std::vector<std::string>{homepage});
    Dialogs.Opened.clear();
    MouseClick(page.Button15);
    EXPECT_EQ(Items(f.Queue().ListBox3), std::vector<std::string>{latest});
    EXPECT_EQ(f.PageControl1->currentIndex(), 0);
    EXPECT_TRUE(Dialogs.Opened.empty());

    // With a queue in place the address goes to the browser and the queue stays as it is;
    // where nothing opens it, the status line says so.
    f.ShowPage(3);
    Dialogs.ShellOpens = false;
    MouseClick(page.Button15);
    EXPECT_EQ(Items(f.Queue().ListBox3).size(), 1u);
    EXPECT_EQ(Dialogs.Opened, std::vector<std::string>{latest});
    EXPECT_EQ(f.PageControl1->currentIndex(), 3);
    EXPECT_EQ(f.Status().StatusLine->text().toStdString(), "Nothing here opens " + latest);
}

TEST_F(WindowTest, TheHomepageLinkChangesStyleUnderThePointer) {
    TForm1& f = *Form;
    f.Configuration().ShowProjectAddresses("https://source.example/quillbatch", "");
    for (app::TLabel* link : {f.Configuration().Label15}) {
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(link, &enter);
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->palette().color(QPalette::WindowText), f.palette().color(QPalette::Link));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(link, &leave);
        EXPECT_FALSE(link->font().underline());
        EXPECT_EQ(link->palette().color(QPalette::WindowText),
                  f.palette().color(QPalette::WindowText));
    }
    EXPECT_FALSE(f.Configuration().Label9->font().underline());
}

// The endings of copied addresses open in a field below their button, which takes the keys
// typed and closes again on Enter or Escape, keeping what was typed.
TEST_F(WindowTest, TheEndingsOfCopiedAddressesOpenInAFieldBelowTheirButton) {
    app::TConfigurationPage& page = Form->Configuration();
    EXPECT_FALSE(page.AddCopiedcb->isChecked());
    EXPECT_EQ(page.CopiedEndings->text().toStdString(), core::DefaultCopiedEndings);
    Form->ShowPage(3);
    QApplication::setActiveWindow(Form.get());
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        MouseClick(page.CopiedEndingsButton);
        ASSERT_TRUE(page.CopiedEndingsPopup->isVisible());
        const QRect button(page.CopiedEndingsButton->mapToGlobal(QPoint()),
                           page.CopiedEndingsButton->size());
        EXPECT_GT(page.CopiedEndingsPopup->pos().y(), button.bottom());
        EXPECT_FALSE(page.CopiedEndingsPopup->geometry().intersects(button));
        page.CopiedEndings->clear();
        KeyClicks(QApplication::focusWidget(), ".iso");
        KeyClick(page.CopiedEndings, key);
        EXPECT_FALSE(page.CopiedEndingsPopup->isVisible());
        EXPECT_EQ(page.CopiedEndings->text(), ".iso");
    }
}

TEST_F(WindowTest, InformationBoxes) {
    TForm1& f = *Form;
    f.Configuration().Button13Click(f.Configuration().Button13);
    f.Configuration().Button12Click(f.Configuration().Button12);
    f.Configuration().Button14Click(f.Configuration().Button14);
    ASSERT_EQ(Dialogs.Shown.size(), 3u);
    for (const auto& shown : Dialogs.Shown) {
        EXPECT_EQ(shown.Kind, app::TMsgKind::Information);
        EXPECT_EQ(shown.Caption, "Information");
        EXPECT_EQ(shown.Buttons, app::TMsgButtons::Ok);
    }
    EXPECT_NE(Dialogs.Shown[0].Text.find("warranty"), std::string::npos);
    EXPECT_NE(Dialogs.Shown[0].Text.find("\r\n"), std::string::npos);
    EXPECT_EQ(Dialogs.Shown[1].Text.rfind("1.0: ", 0), 0u);
    // The known faults are the ones still true: resume exists, with its limits.
    EXPECT_EQ(Dialogs.Shown[2].Text.find("there is not the resume"), std::string::npos);
    EXPECT_NE(Dialogs.Shown[2].Text.find("resume needs a server that honours byte ranges"),
              std::string::npos);
}

TEST_F(WindowTest, EnterClicksThePageDefaultButton) {
    TForm1& f = *Form;
    f.ShowPage(2);
    TClickCount build(f.Sequential().Button1);
    KeyClick(f.Sequential().Edit2, Qt::Key_Return);
    EXPECT_EQ(build.Count, 1);
    // The sample values build their ten entries straight away.
    EXPECT_TRUE(Dialogs.Shown.empty());
    EXPECT_EQ(f.Queue().ListBox3->Count(), 10);
}

// Enter clicks the default button of the page it is pressed on and no other button; the
// Configuration page has none. The handlers are cut off, so nothing but the routing runs.
TEST_F(WindowTest, EnterClicksOnlyTheDefaultButtonOfItsOwnPage) {
    TForm1& f = *Form;
    std::map<std::string, int> clicks; // by the button's name
    for (QPushButton* button : f.findChildren<QPushButton*>()) {
        QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
        QObject::connect(button, &QPushButton::clicked, button,
                         [&clicks, button] { ++clicks[button->objectName().toStdString()]; });
    }
    const struct {
        int page;
        QWidget* field;
        QPushButton* button;
    } cases[] = {{0, f.Queue().ListBox3, f.Queue().Button3},
                 {1, f.Scanner().Edit7, f.Scanner().Button2},
                 {2, f.Sequential().Edit2, f.Sequential().Button1},
                 {3, f.Configuration().DestinationFolder, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page);
        clicks.clear();
        f.ShowPage(c.page);
        c.field->setFocus();
        KeyClick(c.field, Qt::Key_Return);
        std::map<std::string, int> expected;
        if (c.button) expected[c.button->objectName().toStdString()] = 1;
        EXPECT_EQ(clicks, expected);
        if (c.button) {
            EXPECT_TRUE(c.button->isDefault());
        }
    }
}

} // namespace

namespace {

TEST_F(WindowTest, HttpClientsCarryTheWindowSettings) {
    ASSERT_TRUE(WaitForClients());
    const struct {
        THttpClient* client;
        const char* body;
        const char* header;
    } clientSettings[] = {{Form->Run().HttpClient1, "Temp1.htm", "Temp1.txt"},
                          {Form->Run().HttpClient2, "Temp2.htm", "Temp2.txt"}};
    for (const auto& slot : clientSettings) {
        ASSERT_NE(slot.client, nullptr);
        EXPECT_EQ(slot.client->Port, 80);
        EXPECT_EQ(slot.client->ReportLevel, 0);
        EXPECT_EQ(slot.client->Body, slot.body);
        EXPECT_EQ(slot.client->Header, slot.header);
        EXPECT_TRUE(slot.client->InputFileMode);
        EXPECT_TRUE(slot.client->OutputFileMode);
        EXPECT_EQ(slot.client->ProxyPort, 0);
        EXPECT_EQ(slot.client->TimeOut, 0);
    }
}

} // namespace

namespace {

// Every control that Tab reaches shows that it has the focus, and has a name that says what
// it is rather than the program's name for it.
TEST_F(WindowTest, EveryControlShowsItsFocusAndHasAName) {
    TForm1& f = *Form;
    f.Configuration().SimpleModecb->setChecked(true);
    f.Sequential().CheckBox1->setChecked(true);
    QApplication::setActiveWindow(&f);
    QWidget* away = f.Status().BitBtn1;
    f.Status().BitBtn1->setEnabled(true);
    for (int page = 0; page < 4; ++page) {
        f.ShowPage(page);
        QCoreApplication::processEvents();
        for (QWidget* control : Reachable(f)) {
            SCOPED_TRACE(control->objectName().toStdString());
            away->setFocus(Qt::TabFocusReason);
            QCoreApplication::processEvents();
            const QImage plain = control->grab().toImage();
            control->setFocus(Qt::TabFocusReason);
            QCoreApplication::processEvents();
            ASSERT_TRUE(control->hasFocus());
            EXPECT_NE(control->grab().toImage(), plain);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            ASSERT_NE(accessible, nullptr);
            const QString name = accessible->text(QAccessible::Name);
            EXPECT_FALSE(name.isEmpty());
            EXPECT_NE(name, control->objectName());
        }
    }
}

} // namespace

namespace {

double Luminance(const QColor& colour) {
    const auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// The contrast ratio of two colours, 1 to 21; text wants 4.5 at least.
double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette DarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(60, 60, 64));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Link, QColor(120, 170, 255));
    dark.setColor(QPalette::Highlight, QColor(60, 120, 220));
    return dark;
}

// Every text the window shows stands out from what it is written on.
void ExpectReadable(TForm1& form) {
    for (int page = 0; page < 4; ++page) {
        form.ShowPage(page);
        for (QWidget* widget : form.findChildren<QWidget*>()) {
            // Disabled text is greyed on purpose.
            if (!widget->isVisible() || !widget->isEnabled()) continue;
            const QPalette palette = widget->palette();
            QColor text;
            QColor ground;
            if (qobject_cast<QLabel*>(widget)) {
                if (qobject_cast<QLabel*>(widget)->text().isEmpty()) continue;
                text = palette.color(QPalette::WindowText);
                ground = palette.color(QPalette::Window);
            } else if (qobject_cast<QLineEdit*>(widget)) {
                text = palette.color(QPalette::Text);
                ground = palette.color(QPalette::Base);
            } else if (qobject_cast<QAbstractButton*>(widget)) {
                text = palette.color(QPalette::ButtonText);
                ground = palette.color(qobject_cast<QCheckBox*>(widget) ? QPalette::Window
                                                                        : QPalette::Button);
            } else {
                continue;
            }
            EXPECT_GE(Contrast(text, ground), 4.5)
                << widget->objectName().toStdString() << " " << text.name().toStdString() << " on "
                << ground.name().toStdString();
        }
    }
}

TEST_F(WindowTest, ADarkPaletteGivesLightTextEverywhere) {
    const QPalette light = QApplication::palette();
    TForm1& f = *Form;
    f.Configuration().SimpleModecb->setChecked(true);
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "set before the window" : "changed while it is shown");
        if (before) {
            Form.reset();
            QApplication::setPalette(DarkPalette());
            Form = std::make_unique<TForm1>();
            Form->show();
            Form->Configuration().SimpleModecb->setChecked(true);
        } else {
            QApplication::setPalette(DarkPalette());
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(Form->palette().color(QPalette::Window), DarkPalette().color(QPalette::Window));
        TForm1& g = *Form;
        g.Scanner().PageError->setText("HTTP 404 Not Found");
        g.Status().ShowStatus("a note");
        ExpectReadable(g);
        g.Status().ShowStatus("an error", true);
        ExpectReadable(g);
        EXPECT_GT(g.Status().StatusLine->palette().color(QPalette::WindowText).red(), 200);
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(g.Configuration().Label14, &enter);
        ExpectReadable(g);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(g.Configuration().Label14, &leave);
    }
    QApplication::setPalette(light);
    QCoreApplication::processEvents();
    ExpectReadable(*Form);
}

} // namespace

namespace {

// The marks and the abort glyph are drawn for the screen's scale, pixel for pixel, rather than
// blown up from a small picture.
TEST_F(WindowTest, MarksAndTheAbortGlyphAreDrawnAtTheScreensScale) {
    using app::TOutcomeMark;
    for (const qreal scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        for (const TOutcomeMark mark :
             {TOutcomeMark::Done, TOutcomeMark::Resumed, TOutcomeMark::Failed,
              TOutcomeMark::Skipped, TOutcomeMark::Aborted}) {
            const QPixmap pixmap = app::OutcomeIcon(mark).pixmap(QSize(11, 11), scale);
            EXPECT_EQ(pixmap.size(), QSize(qRound(11 * scale), qRound(11 * scale)));
            // Something is drawn in it, with a solid core.
            const QImage image = pixmap.toImage();
            int opaque = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) == 255;
            EXPECT_GT(opaque, 0);
        }
        const QPixmap glyph = Form->Status().BitBtn1->icon().pixmap(QSize(12, 12), scale);
        EXPECT_EQ(glyph.size(), QSize(qRound(12 * scale), qRound(12 * scale)));
    }
}

} // namespace

namespace {

// A proxy that is not HOST:PORT and a CA file that cannot be used are marked as they are
// typed, with the reason on the status line, long before a transfer would fail on them.
TEST_F(WindowTest, TheConnectionFieldsAreCheckedAsTheyAreTyped) {
    TForm1& f = *Form;
    const std::filesystem::path pem = Dir / "ca.pem";
    const std::filesystem::path notPem = Dir / "notes.txt";
    std::ofstream(pem) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    std::ofstream(notPem) << "no certificate here\n";
    const struct {
        QLineEdit* field;
        std::string text;
        std::string said; // empty: accepted
    } rows[] = {
        {f.Configuration().ProxyAddress, "socks5h://localhost:1080",
         "Proxy: \"socks5h://localhost:1080\" is not an http:// proxy"},
        {f.Configuration().ProxyAddress, "localhost:99999",
         "Proxy: \"localhost:99999\" has no port from 1 to 65535"},
        {f.Configuration().ProxyAddress, "http://ann:s3cret@localhost:99999",
         "Proxy: \"http://ann:***@localhost:99999\" has no port from 1 to 65535"},
        {f.Configuration().ProxyAddress, "http://ann:s3/cr#t@localhost:99999",
         "Proxy: \"http://ann:***@localhost:99999\" has no port from 1 to 65535"},
        {f.Configuration().ProxyAddress, "localhost:3128", ""},
        {f.Configuration().ProxyAddress, "[::1]:3128", ""},
        {f.Configuration().ProxyAddress, "", ""},
        {f.Configuration().TrustedCaFile, (Dir / "missing.pem").string(),
         "Cannot read the CA file " + (Dir / "missing.pem").string()},
        {f.Configuration().TrustedCaFile, notPem.string(),
         "The CA file " + notPem.string() + " holds no PEM certificate"},
        {f.Configuration().TrustedCaFile, pem.string(), ""},
        {f.Configuration().TrustedCaFile, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        row.field->setText(QString::fromStdString(row.text));
        EXPECT_EQ(app::FieldMarked(row.field), !row.said.empty());
        EXPECT_EQ(f.Status().StatusLine->text().toStdString(), row.said);
    }
}

} // namespace

namespace {

// The shown controls of a page or of the status area, and what they are drawn in.
std::vector<QWidget*> Shown(QWidget* parent, bool withPageControl) {
    std::vector<QWidget*> shown;
    for (QWidget* control : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!control->isVisible() || control->isWindow()) continue;
        if (auto* label = qobject_cast<QLabel*>(control); label && label->text().isEmpty())
            continue;
        if (!withPageControl && qobject_cast<QTabWidget*>(control)) continue;
        // The bevel only draws a line along its top edge; the labels below may overlap it.
        if (control->metaObject() == &QFrame::staticMetaObject) continue;
        shown.push_back(control);
    }
    return shown;
}

// The width a control's caption needs, measured in the font as the screen draws it: the text,
// with a check box's box or a button's glyph and edges beside it.
int CaptionWidth(QWidget* control) {
    QStyle* style = control->style();
    // A label that cuts its text to its width shows what fits.
    if (auto* elided = qobject_cast<app::TElidedLabel*>(control)) {
        const QMargins margins = elided->contentsMargins();
        return elided->fontMetrics().horizontalAdvance(elided->text()) + margins.left() +
               margins.right();
    }
    if (auto* label = qobject_cast<QLabel*>(control)) return label->sizeHint().width();
    auto* button = qobject_cast<QAbstractButton*>(control);
    if (!button) return 0;
    const int text = control->fontMetrics().horizontalAdvance(QString(button->text()).remove('&'));
    if (qobject_cast<QCheckBox*>(control)) {
        return style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, control) +
               style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, control) + text;
    }
    const int glyph = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
    return text + glyph + 4;
}

// Nothing overlaps, nothing sticks out of its page or the window, and every caption fits its
// control: at the form's size, larger, and (run again under QT_SCALE_FACTOR=1.5) on a screen
// of scale 1.5, where fonts are measured anew.
TEST_F(WindowTest, NothingOverlapsOrIsClippedAtAnySize) {
    TForm1& f = *Form;
    f.Configuration().SimpleModecb->setChecked(true);
    f.Sequential().CheckBox1->setChecked(true);
    // A page's reason that needs more room than advanced mode leaves it.
    f.Scanner().ShowPageError("Connection refused by 127.0.0.1:8099");
    for (const QSize size : {QSize(448, 326), QSize(1000, 700)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height() << " at scale "
                                        << f.devicePixelRatio());
        f.resize(size);
        ASSERT_EQ(f.size(), size);
        for (int page = 0; page < 5; ++page) {
            f.ShowPage(page);
            QCoreApplication::processEvents();
            QWidget* sheet = f.PageControl1->currentWidget();
            for (QWidget* parent : {sheet, static_cast<QWidget*>(&f)}) {
                const std::vector<QWidget*> shown = Shown(parent, parent == sheet);
                for (size_t i = 0; i < shown.size(); ++i) {
                    QWidget* a = shown[i];
                    SCOPED_TRACE(a->objectName().toStdString());
                    EXPECT_TRUE(parent->rect().contains(a->geometry()));
                    for (size_t j = i + 1; j < shown.size(); ++j) {
                        EXPECT_FALSE(a->geometry().intersects(shown[j]->geometry()))
                            << "overlaps " << shown[j]->objectName().toStdString();
                    }
                    EXPECT_LE(CaptionWidth(a), a->width());
                }
            }
        }
    }
}

} // namespace

namespace {

// The progress lines widen with the window, their figures and the abort button keep to its
// right edge, and a screen reader calls each bar by its transfer's number.
TEST_F(WindowTest, TheStatusAreaGrowsWithTheWindow) {
    TForm1& f = *Form;
    f.Configuration().FilesAtATime->setValue(4);
    const int abortGap = f.width() - f.Status().BitBtn1->geometry().right();
    const int barWidth = f.Status().ProgressBar1->width();
    for (const QSize size : {QSize(1000, 700), QSize(448, 376)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        f.resize(size);
        ASSERT_EQ(f.size(), size);
        EXPECT_EQ(f.width() - f.Status().BitBtn1->geometry().right(), abortGap);
        for (int number = 1; number <= 4; ++number) {
            SCOPED_TRACE(number);
            const QString suffix = QString::number(number);
            auto* bar = f.findChild<QProgressBar*>("ProgressBar" + suffix);
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->width(), barWidth + size.width() - 448);
            EXPECT_LT(bar->geometry().right(), f.Status().BitBtn1->geometry().left());
            const QString speedName = number == 2 ? "lKbps2" : "lKBps" + suffix;
            EXPECT_EQ(f.findChild<QLabel*>(speedName)->geometry().right(), bar->geometry().right());
            EXPECT_EQ(bar->accessibleName(), "Transfer " + suffix);
            EXPECT_EQ(QAccessible::queryAccessibleInterface(bar)->text(QAccessible::Name),
                      "Transfer " + suffix);
        }
    }
}

// Every row keeps room for a mark: a mark coming or going never moves the entry's text.
TEST_F(WindowTest, MarksNeverShiftTheText) {
    TForm1& f = *Form;
    f.Queue().ListBox3->SetItems({"http://localhost/same.bin", "http://localhost/same.bin"});
    f.Queue().ListBox3->SetMark(0, app::TOutcomeMark::Running, app::RunningTip);
    QCoreApplication::processEvents();
    const QImage image = f.Queue().ListBox3->viewport()->grab().toImage();
    const qreal scale = image.devicePixelRatio();
    // The rightmost column that differs from the row's ground: the end of its text.
    const auto textEnd = [&](int row) {
        const QRect laid = f.Queue().ListBox3->CellRect(row, app::NameColumn);
        const QRect rect(laid.topLeft() * scale, laid.size() * scale);
        const QRgb ground = image.pixel(rect.right() - 1, rect.center().y());
        int last = -1;
        for (int x = rect.left(); x < rect.right(); ++x)
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                if (image.pixel(x, y) != ground) last = x;
        return last;
    };
    EXPECT_GT(textEnd(1), 0);
    EXPECT_EQ(textEnd(0), textEnd(1));
}

} // namespace
