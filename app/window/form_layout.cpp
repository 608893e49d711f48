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

// Declared in configuration_page.cpp.
std::string LicenseText();
std::string VersionHistoryText();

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

void TForm1::CreatePageConfiguration() {
    TabSheet4 = new app::TTabSheet;
    TabSheet4->setObjectName(QStringLiteral("TabSheet4"));
    PageControl1->addTab(TabSheet4, QStringLiteral("Configuration"));
    QWidget* page = TabSheet4;
    Label10 = MakeLabel(page, "Label10", "Destination folder", 8, 16, 82, 13);
    DestinationFolder = MakeEdit(page, "DestinationFolder", "", 96, 8, 321, 21);
    Button8 = MakeButton(page, "Button8", "&Browse", 344, 32, 65, 17);
    // The options in two columns of rows 22 pixels apart below the folder: the check boxes on
    // the left, the figures and fields on the right. The question for files that are there
    // spans the first row, beside Browse.
    Newercb = MakeCheckBox(page, "Newercb", "Fetch again when the server's copy is newer", 8, 34,
                           260, 17, false,
                           "Files already in the folder are fetched again when the server has a "
                           "newer copy; the server sends nothing for the others");
    AutoRefreshcb =
        MakeCheckBox(page, "AutoRefreshcb", "Auto refresh download queue", 8, 56, 169, 17, false);
    SkipExistingcb =
        MakeCheckBox(page, "SkipExistingcb", "Skip already existing files", 8, 78, 145, 17, true);
    SimpleModecb =
        MakeCheckBox(page, "SimpleModecb", "Advanced (expert) mode", 8, 100, 145, 17, false);
    TimeOutLabel = MakeLabel(page, "TimeOutLabel", "Time-out (s)", 192, 58, 62, 13);
    TimeOutEdit = Place(new QSpinBox(page), "TimeOutEdit", 256, 54, 57, 21);
    TimeOutEdit->setRange(0, 86400);
    TimeOutEdit->setValue(60);
    TimeOutEdit->setSpecialValueText(QStringLiteral("none"));
    RetriesLabel = MakeLabel(page, "RetriesLabel", "Retries", 322, 58, 38, 13);
    RetriesEdit = Place(new QSpinBox(page), "RetriesEdit", 364, 54, 53, 21);
    RetriesEdit->setRange(0, 100);
    RetriesEdit->setValue(2);
    RateLimitLabel = MakeLabel(page, "RateLimitLabel", "Speed limit", 192, 80, 68, 13);
    RateLimitEdit = MakeEdit(page, "RateLimitEdit", "", 264, 76, 65, 21,
                             "Bytes per second for all transfers together, with k or M for KiB "
                             "and MiB (500k, 2M); empty: no limit");
    RateLimitEdit->setPlaceholderText(QStringLiteral("none"));
    ChecksumsLabel = MakeLabel(page, "ChecksumsLabel", "Checksums", 192, 102, 68, 13);
    ChecksumsFile = MakeEdit(page, "ChecksumsFile", "", 264, 98, 153, 21,
                             "A checksum list (as sha256sum, sha512sum or md5sum write it): each "
                             "file listed in it is checked before it takes its name");
    // Below the check boxes: how many transfers run at once, and whose names the files take.
    FilesAtATimeLabel = MakeLabel(page, "FilesAtATimeLabel", "Files at a time", 8, 126, 80, 13);
    FilesAtATime = Place(new QSpinBox(page), "FilesAtATime", 96, 122, 49, 21);
    FilesAtATime->setRange(1, core::MaxSlotCount);
    FilesAtATime->setValue(core::DefaultSlotCount);
    FilesAtATime->setToolTip(
        QStringLiteral("How many files download at once; one server gets at most two of them"));
    ServerNamescb =
        MakeCheckBox(page, "ServerNamescb", "Use the server's file names", 8, 146, 169, 17, false,
                     "A file is saved under the name the server gives it "
                     "(Content-Disposition) instead of the name in its address");
    Bevel1 = Place(new QFrame(page), "Bevel1", 0, 167, 425, 9);
    // A single line along the top edge, the way a bevel of that shape draws.
    Bevel1->setStyleSheet(QStringLiteral("QFrame#Bevel1 { border: none; border-top: 1px solid "
                                         "palette(mid); }"));
    Label9 = MakeLabel(page, "Label9", "Author:", 8, 175, 34, 13);
    Label14 = MakeLabel(page, "Label14", "", 56, 175, 167, 13);
    Label14->setText(app::Q(AuthorName + " <" + AuthorEmail + ">"));
    Label13 = MakeLabel(page, "Label13", "Homepage: ", 8, 191, 58, 13);
    Label15 = MakeLabel(page, "Label15", "", 72, 191, 125, 13);
    Label15->setText(app::Q(Homepage));
    for (TLabel* link : {Label14, Label15}) {
        link->setCursor(Qt::PointingHandCursor);
        link->installEventFilter(this);
    }
    Button15 = MakeButton(page, "Button15", "Download new version!", 240, 175, 153, 25, true);
    LicenseInfo = MakeHiddenMemo(page, "LicenseInfo", LicenseText(), 344, 199, 73, 17);
    VersionHistory = MakeHiddenMemo(page, "VersionHistory", VersionHistoryText(), 24, 201, 73, 17);
    Button12 = MakeButton(page, "Button12", "Version History", 8, 207, 83, 17);
    Button14 = MakeButton(page, "Button14", "Known bugs!", 104, 207, 81, 17);
    Button13 = MakeButton(page, "Button13", "License", 352, 207, 65, 17, false, true);

    // The connection fields: expert settings, at the foot of the right column.
    ProxyLabel = MakeLabel(page, "ProxyLabel", "Proxy", 192, 124, 68, 13);
    ProxyAddress = MakeEdit(page, "ProxyAddress", "", 264, 120, 153, 21,
                            "HOST:PORT of an HTTP proxy for every transfer; when empty, "
                            "http_proxy, https_proxy and no_proxy decide");
    CaFileLabel = MakeLabel(page, "CaFileLabel", "CA file", 192, 146, 68, 13);
    TrustedCaFile = MakeEdit(page, "TrustedCaFile", "", 264, 142, 153, 21,
                             "A further trusted certificate authority (PEM file), for a "
                             "private https server");
    for (QWidget* control : AdvancedConfigurationControls()) control->hide();
}

std::vector<QPushButton*> TForm1::ActionButtons() const {
    return {FSequential->Button1, FScanner->Button2, Button3, FScanner->Button6,
            FScanner->Button9,    Button4,           Button5};
}

std::vector<QWidget*> TForm1::AdvancedConfigurationControls() const {
    return {ProxyLabel, ProxyAddress, CaFileLabel, TrustedCaFile};
}
