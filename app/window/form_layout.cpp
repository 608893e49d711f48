// The window's controls: kinds, captions, hints, places, start values and tab order.
#include "app/window/form_layout.h"

#include "app/window/form1.h"

#include "app/gui_thread/dialogs.h"
#include "app/gui_thread/gui_bridge.h"
#include "app/window/anchors.h"
#include "app/window/keyboard.h"
#include "app/window/outcome_marks.h"
#include "app/window/palette_colours.h"
#include "core/page_scan.h"
#include "platform/sysutils.h"

using app::FormHeight;
using app::FormWidth;
using app::MakeButton;
using app::MakeCheckBox;
using app::MakeComboBox;
using app::MakeEdit;
using app::MakeHiddenMemo;
using app::MakeLabel;
using app::PageControlBottom;
using app::Place;
using app::TLabel;
using app::TListBox;

namespace app {

namespace {

const char* const WindowFontFamily = "DejaVu Sans";
constexpr int WindowFontPixels = 11;

} // namespace

QFont WindowFont() {
    QFont font(QString::fromLatin1(WindowFontFamily));
    font.setPixelSize(WindowFontPixels);
    font.setStretch(QFont::Condensed);
    return font;
}

QFont StyledFont(const QWidget* widget, bool bold, bool italic) {
    QFont font = widget->font();
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

TLabel* MakeLabel(QWidget* page, const char* name, const char* text, int left, int top, int width,
                  int height, bool bold) {
    auto* label = Place(new TLabel(QString::fromUtf8(text), page), name, left, top, width, height);
    if (bold) label->setFont(StyledFont(label, true));
    return label;
}

QPushButton* MakeButton(QWidget* page, const char* name, const char* text, int left, int top,
                        int width, int height, bool bold, bool italic) {
    auto* button =
        Place(new QPushButton(QString::fromUtf8(text), page), name, left, top, width, height);
    if (bold || italic) button->setFont(StyledFont(button, bold, italic));
    return button;
}

QCheckBox* MakeCheckBox(QWidget* page, const char* name, const char* text, int left, int top,
                        int width, int height, bool checked, const char* hint) {
    auto* box = Place(new QCheckBox(QString::fromUtf8(text), page), name, left, top, width, height);
    box->setChecked(checked);
    if (hint) box->setToolTip(QString::fromUtf8(hint));
    return box;
}

QLineEdit* MakeEdit(QWidget* page, const char* name, const char* text, int left, int top, int width,
                    int height, const char* hint) {
    auto* edit =
        Place(new QLineEdit(QString::fromUtf8(text), page), name, left, top, width, height);
    if (hint) edit->setToolTip(QString::fromUtf8(hint));
    return edit;
}

QComboBox* MakeComboBox(QWidget* page, const char* name, const QStringList& items, int left,
                        int top, int width, int height) {
    auto* box = Place(new QComboBox(page), name, left, top, width, height);
    box->setEditable(true);
    // Typing into the box chooses a string for this scan only; it never adds an item.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    box->setCurrentIndex(0);
    return box;
}

QPlainTextEdit* MakeHiddenMemo(QWidget* page, const char* name, const std::string& text, int left,
                               int top, int width, int height) {
    auto* memo = Place(new QPlainTextEdit(page), name, left, top, width, height);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setPlainText(Q(text));
    memo->hide();
    return memo;
}

QProgressBar* MakeProgressBar(QWidget* parent, const char* name, int left, int top, int width,
                              int height) {
    auto* bar = Place(new QProgressBar(parent), name, left, top, width, height);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

} // namespace app

void TForm1::CreateFrame() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quillbatch"));
    // The form's size at the first start and at the least; larger, the lists and fields grow
    // (AnchorControls).
    setWindowFlags(Qt::Window);
    resize(FormWidth, FormHeight);
    setMinimumSize(FormWidth, FormHeight);
    setFont(app::WindowFont());

    // The pages end 17 pixels higher than first drawn: the status line below the progress
    // lines takes the window's bottom edge.
    PageControl1 = Place(new QTabWidget(this), "PageControl1", 8, 2, 433, PageControlBottom - 2);
    TabSheet3 = new app::TTabSheet;
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    PageControl1->addTab(TabSheet3, QStringLiteral("Download Queue"));
}

void TForm1::CreatePageDownloadQueue() {
    QWidget* page = TabSheet3;
    // The address field and its button take the top of the page, above the queue.
    AddressEdit = MakeEdit(page, "AddressEdit", "", 8, 8, 345, 21,
                           "One or more http or https addresses, separated by spaces or lines");
    AddButton = MakeButton(page, "AddButton", "&Add", 360, 8, 57, 21);
    ListBox3 = Place(new TListBox(page, 13), "ListBox3", 8, 36, 409, 148);
    ListBox3->SetHidePasswords(true);
    ListBox3->SetMarkRoom(app::MarkSize);
    Button3 = MakeButton(page, "Button3", "&Download", 200, 193, 201, 25, true);
    Button4 = MakeButton(page, "Button4", "&Load", 16, 191, 41, 25);
    Button5 = MakeButton(page, "Button5", "&Clear", 112, 191, 33, 17);
    Button7 = MakeButton(page, "Button7", "&Save", 64, 191, 41, 25);
    DownloadQueue1 = Place(new TListBox(page, 13), "DownloadQueue1", 56, 24, 297, 97);
    DownloadQueue1->hide();
    Button3->setDefault(true);
    TabSheet3->DefaultButton = Button3;
}

std::vector<QPushButton*> TForm1::ActionButtons() const {
    return {FSequential->Button1, FScanner->Button2, Button3, FScanner->Button6,
            FScanner->Button9,    Button4,           Button5};
}
