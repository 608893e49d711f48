// The Configuration page's controls, the advanced mode, and its information and link
// controls.
#include "app/window/configuration_page.h"

#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>

#include <algorithm>

#include "app/gui_thread/dialogs.h"
#include "app/gui_thread/gui_bridge.h"
#include "app/window/anchors.h"
#include "app/window/form_layout.h"
#include "app/window/handlers.h"
#include "app/window/keyboard.h"
#include "app/window/page_host.h"
#include "app/window/status_area.h"
#include "core/copied_addresses.h"
#include "core/download_scheduler.h"

namespace app {

namespace {

// Declared ahead because the constructor fills the hidden memos from them. Their bodies stand
// further down in another unnamed namespace, which within one source file is the same namespace.
std::string LicenseText();
std::string VersionHistoryText();

} // namespace

// Builds the page in an order that matters: first the controls with their starting values, then
// the Sites page, and the signal connections last. Starting values set before the connections
// reach no handler, so nothing is applied or checked while the page is half built.
TConfigurationPage::TConfigurationPage(TPageHost& host, QTabWidget* pages) : FHost(host) {
    setObjectName(QStringLiteral("TabSheet4"));
    pages->addTab(this, QStringLiteral("Configuration"));
    Label10 = MakeLabel(this, "Label10", "Destination folder", 8, 16, 82, 13);
    DestinationFolder = MakeEdit(this, "DestinationFolder", "", 96, 8, 321, 21);
    Button8 = MakeButton(this, "Button8", "&Browse", 344, 32, 65, 17);
    // The options in two columns of rows 22 pixels apart below the folder: the check boxes on
    // the left, the figures and fields on the right. The question for files that are there
    // spans the first row, beside Browse.
    Newercb = MakeCheckBox(this, "Newercb", "Fetch again when the server's copy is newer", 8, 34,
                           250, 17, false,
                           "Files already in the folder are fetched again when the server has a "
                           "newer copy; the server sends nothing for the others");
    AutoRefreshcb =
        MakeCheckBox(this, "AutoRefreshcb", "Auto refresh download queue", 8, 56, 169, 17, false);
    SkipExistingcb =
        MakeCheckBox(this, "SkipExistingcb", "Skip already existing files", 8, 78, 145, 17, true);
    SimpleModecb =
        MakeCheckBox(this, "SimpleModecb", "Advanced (expert) mode", 8, 100, 145, 17, false);
    TimeOutLabel = MakeLabel(this, "TimeOutLabel", "Time-out (s)", 192, 58, 62, 13);
    TimeOutEdit = Place(new QSpinBox(this), "TimeOutEdit", 256, 54, 57, 21);
    // The range is set before the value because a spin box forces each value into its current
    // range, which is 0 to 99 until changed. The upper end is one day in seconds.
    TimeOutEdit->setRange(0, 86400);
    TimeOutEdit->setValue(60);
    // Qt shows the special text in place of the minimum, so "none" belongs to 0 only while the
    // range starts there. value() still returns 0, and that is what RunSettings passes on.
    TimeOutEdit->setSpecialValueText(QStringLiteral("none"));
    RetriesLabel = MakeLabel(this, "RetriesLabel", "Retries", 322, 58, 38, 13);
    RetriesEdit = Place(new QSpinBox(this), "RetriesEdit", 364, 54, 53, 21);
    RetriesEdit->setRange(0, 100);
    RetriesEdit->setValue(2);
    RateLimitLabel = MakeLabel(this, "RateLimitLabel", "Speed limit", 192, 80, 68, 13);
    RateLimitEdit = MakeEdit(this, "RateLimitEdit", "", 264, 76, 65, 21,
                             "Bytes per second for all transfers together, with k or M for KiB "
                             "and MiB (500k, 2M); empty: no limit");
    // A placeholder is only drawn while the field is empty and is not part of text(). RateProblem
    // therefore sees an empty field and accepts it, where the typed word "none" would have to pass
    // ParseRate.
    RateLimitEdit->setPlaceholderText(QStringLiteral("none"));
    // Beside the speed limit, and its random draw beside Browse: how hard a run presses on one
    // server.
    WaitLabel = MakeLabel(this, "WaitLabel", "Wait", 336, 80, 26, 13);
    WaitEdit = MakeEdit(this, "WaitEdit", "", 364, 76, 53, 21,
                        "The least time in seconds from the start of one request to a server to "
                        "the start of the next to it (2, 0.5); empty: no wait");
    WaitEdit->setPlaceholderText(QStringLiteral("none"));
    RandomWaitcb = MakeCheckBox(this, "RandomWaitcb", "Random wait", 262, 34, 80, 17, false,
                                "Each wait is drawn anew between half and one and a half times "
                                "the one given");
    ChecksumsLabel = MakeLabel(this, "ChecksumsLabel", "Checksums", 192, 102, 68, 13);
    ChecksumsFile = MakeEdit(this, "ChecksumsFile", "", 264, 98, 153, 21,
                             "A checksum list (as sha256sum, sha512sum or md5sum write it): each "
                             "file listed in it is checked before it takes its name");
    // Below the check boxes: how many transfers run at once, and whose names the files take.
    // Beside it, how many of them one server gets: a user who asks for four and sees two from
    // one server finds why.
    FilesAtATimeLabel = MakeLabel(this, "FilesAtATimeLabel", "Files at a time", 8, 126, 62, 13);
    FilesAtATime = Place(new QSpinBox(this), "FilesAtATime", 72, 122, 34, 21);
    // The least is 1, unlike the field beside it, where 0 has a meaning of its own.
    FilesAtATime->setRange(1, core::MaxSlotCount);
    FilesAtATime->setValue(core::DefaultSlotCount);
    FilesAtATime->setToolTip(QStringLiteral("How many files download at once"));
    PerHostLabel = MakeLabel(this, "PerHostLabel", "per server", 110, 126, 45, 13);
    PerHostEdit = Place(new QSpinBox(this), "PerHostEdit", 157, 122, 34, 21);
    // ShowRunSettings clamps a given figure to these same bounds, so the two places have to change
    // together. The 0 is displayed as "all".
    PerHostEdit->setRange(0, core::MaxSlotCount);
    PerHostEdit->setValue(core::DefaultPerHost);
    PerHostEdit->setSpecialValueText(QStringLiteral("all"));
    PerHostEdit->setToolTip(QStringLiteral("How many of them one server gets at most; \"all\" "
                                           "leaves it to the number of files at a time"));
    ServerNamescb =
        MakeCheckBox(this, "ServerNamescb", "Use the server's file names", 8, 146, 169, 17, false,
                     "A file is saved under the name the server gives it "
                     "(Content-Disposition) instead of the name in its address");
    // The style sheet picks the frame by its object name, so a new name has to be changed in the
    // selector as well or the line is lost.
    Bevel1 = Place(new QFrame(this), "Bevel1", 0, 167, 425, 9);
    // A single line along the top edge, the way a bevel of that shape draws.
    Bevel1->setStyleSheet(QStringLiteral("QFrame#Bevel1 { border: none; border-top: 1px solid "
                                         "palette(mid); }"));
    Label9 = MakeLabel(this, "Label9", "Author:", 8, 175, 34, 13);
    Label14 = MakeLabel(this, "Label14", "", 56, 175, 167, 13);
    Label14->setText(Q(AuthorName));
    Label13 = MakeLabel(this, "Label13", "Homepage: ", 8, 191, 58, 13);
    Label15 = MakeLabel(this, "Label15", "", 72, 191, 125, 13);
    Label15->setCursor(Qt::PointingHandCursor);
    // A plain label has no clicked signal. The filter turns its enter, leave and release events
    // into the hover style and the click.
    Label15->installEventFilter(this);
    Button15 = MakeButton(this, "Button15", "Download new version!", 240, 175, 153, 25, true);
    // The two memos serve as stores for the texts: Button13 and Button12 read them back through
    // MemoText when pressed.
    LicenseInfo = MakeHiddenMemo(this, "LicenseInfo", LicenseText(), 344, 199, 73, 17);
    VersionHistory = MakeHiddenMemo(this, "VersionHistory", VersionHistoryText(), 24, 201, 73, 17);
    Button12 = MakeButton(this, "Button12", "Version History", 8, 207, 83, 17);
    Button14 = MakeButton(this, "Button14", "Known bugs!", 104, 207, 81, 17);
    Button13 = MakeButton(this, "Button13", "License", 352, 207, 65, 17, false, true);

    // The connection fields: expert settings, at the foot of the right column.
    ProxyLabel = MakeLabel(this, "ProxyLabel", "Proxy", 192, 124, 68, 13);
    ProxyAddress = MakeEdit(this, "ProxyAddress", "", 264, 120, 153, 21,
                            "HOST:PORT of an HTTP proxy for every transfer; when empty, "
                            "http_proxy, https_proxy and no_proxy decide");
    CaFileLabel = MakeLabel(this, "CaFileLabel", "CA file", 192, 146, 68, 13);
    TrustedCaFile = MakeEdit(this, "TrustedCaFile", "", 264, 142, 153, 21,
                             "A further trusted certificate authority (PEM file), for a "
                             "private https server");
    // Has to follow the creation of the four controls, since the list is made of the member
    // pointers as they are at the time of the call.
    for (QWidget* control : AdvancedConfigurationControls()) control->hide();
    CreateCopiedAddressControls();
    NameForScreenReaders({
        {DestinationFolder, "Destination folder"},
        {FilesAtATime, "Files at a time"},
        {PerHostEdit, "Files at a time from one server"},
        {TimeOutEdit, "Time-out in seconds"},
        {RetriesEdit, "Retries"},
        {RateLimitEdit, "Speed limit"},
        {WaitEdit, "Wait between requests to one server, in seconds"},
        {ChecksumsFile, "Checksum list"},
        {ProxyAddress, "Proxy"},
        {TrustedCaFile, "CA file"},
    });

    // Also decides whether the homepage line and the update button are visible, so both must exist
    // by now.
    ShowProjectAddresses(BuiltHomepage(), BuiltUpdateAddress());
    // Made before ConnectSettingsControls, which sets Sites->OnChange, and before a change can
    // reach RunSettings, which asks Sites for its part of the settings.
    Sites = new TSitesPage(host, pages);
    ConnectSettingsControls();
    Bind(this, Button8, &QPushButton::clicked, &TConfigurationPage::Button8Click);
    Bind(this, Button12, &QPushButton::clicked, &TConfigurationPage::Button12Click);
    Bind(this, Button13, &QPushButton::clicked, &TConfigurationPage::Button13Click);
    Bind(this, Button14, &QPushButton::clicked, &TConfigurationPage::Button14Click);
    Bind(this, Button15, &QPushButton::clicked, &TConfigurationPage::Button15Click);
    Bind(this, SimpleModecb, &QCheckBox::toggled, &TConfigurationPage::SimpleModecbClick);
    // Typed into, the destination folder is checked as it changes.
    Bind(this, DestinationFolder, &QLineEdit::textChanged,
         &TConfigurationPage::DestinationFolderChange);
}

// Hands the page's controls to the anchors, to be called once the constructor has made them. When
// the window grows 40 pixels wider, DestinationFolder stretches from 321 to 361 while Button8
// keeps its width and moves from 344 to 384. Controls missing from the table, such as the check
// boxes at the top, hold to the left and top and stay where they are.
void TConfigurationPage::Anchor(TAnchors& anchors) {
    const unsigned wide = akLeft | akTop | akRight;
    const unsigned bottom = akLeft | akBottom;
    const std::pair<QWidget*, unsigned> edges[] = {
        {DestinationFolder, wide}, {Button8, akTop | akRight},
        {ProxyAddress, wide},      {TrustedCaFile, wide},
        {ChecksumsFile, wide},     {Bevel1, akLeft | akRight | akBottom},
        {Label9, bottom},          {Label14, bottom},
        {Label13, bottom},         {Label15, bottom},
        {Button15, bottom},        {Button12, bottom},
        {Button14, bottom},        {Button13, akRight | akBottom},
        {AddCopiedcb, bottom},     {CopiedEndingsButton, bottom},
    };
    for (const auto& [control, anchor] : edges) anchors.Anchor(control, anchor);
    Sites->Anchor(anchors);
}

// The page has no row to spare: the switch takes the room between the information buttons,
// and its endings open in a field of their own below the button beside it.
void TConfigurationPage::CreateCopiedAddressControls() {
    // The row is tight: Button14 ends at 185, this box runs from 192 to 314, the "..." button from
    // 318 to 348, and Button13 starts at 352. A wider caption needs another of them moved.
    AddCopiedcb =
        MakeCheckBox(this, "AddCopiedcb", "Add copied addresses", 192, 207, 122, 17, false,
                     "An http or https address copied in any program joins the queue "
                     "when its name ends in one of the endings listed under \"...\"");
    CopiedEndingsButton = MakeButton(this, "CopiedEndingsButton", "...", 318, 207, 30, 17);
    // Qt::Popup makes the frame a window of its own, which a click outside closes, although it
    // remains a child of the button and is deleted with it.
    CopiedEndingsPopup = new QFrame(CopiedEndingsButton, Qt::Popup);
    CopiedEndingsPopup->setObjectName(QStringLiteral("CopiedEndingsPopup"));
    CopiedEndingsPopup->setFrameShape(QFrame::StyledPanel);
    // A widget that is a window does not inherit its parent's font by default, so the page's font
    // is given to it explicitly.
    CopiedEndingsPopup->setFont(font());
    auto* label =
        MakeLabel(CopiedEndingsPopup, "CopiedEndingsLabel", "Names ending in", 8, 10, 80, 13);
    CopiedEndings = MakeEdit(CopiedEndingsPopup, "CopiedEndings",
                             core::DefaultCopiedEndings.c_str(), 92, 6, 300, 21,
                             "Endings separated by spaces; a copied address whose name ends in "
                             "none of them is left alone");
    label->setBuddy(CopiedEndings);
    // Fits the field inside: 92 + 300 leaves 8 pixels at the right, and 6 + 21 leaves 6 below.
    CopiedEndingsPopup->resize(400, 33);
    CopiedEndings->installEventFilter(this);
    NameForScreenReaders({{AddCopiedcb, "Add copied addresses"},
                          {CopiedEndingsButton, "Endings of copied addresses"},
                          {CopiedEndings, "Endings of copied addresses"}});
    Bind(this, CopiedEndingsButton, &QPushButton::clicked,
         &TConfigurationPage::CopiedEndingsButtonClick);
}

// Works in global coordinates, since the popup is a window. With a button 30 wide and a popup 400
// wide the offset is 30 - 400 = -370, so the popup reaches mostly to the left.
void TConfigurationPage::CopiedEndingsButtonClick(QObject*) {
    // Below the button, its right edge at the button's, and on the screen.
    QPoint at = CopiedEndingsButton->mapToGlobal(QPoint(
        CopiedEndingsButton->width() - CopiedEndingsPopup->width(), CopiedEndingsButton->height()));
    if (const QScreen* screen = CopiedEndingsButton->screen()) {
        const QRect area = screen->availableGeometry();
        // On a screen area from 0 to 1919 the largest x is 1919 - 400 = 1519, so a popup wanted at
        // 1700 opens at 1519. std::clamp needs a lower bound no greater than the upper, which
        // holds while the area is wider than the popup.
        at.setX(std::clamp(at.x(), area.left(), area.right() - CopiedEndingsPopup->width()));
        // Only the lower edge is held here: near the foot of the screen the popup slides up over
        // its button.
        at.setY(std::min(at.y(), area.bottom() - CopiedEndingsPopup->height()));
    }
    CopiedEndingsPopup->move(at);
    CopiedEndingsPopup->show();
    CopiedEndings->setFocus(Qt::PopupFocusReason);
}

// The one list behind both the hiding in the constructor and ShowAdvanced. An expert control added
// here, together with its label, follows the switch without further changes.
std::vector<QWidget*> TConfigurationPage::AdvancedConfigurationControls() const {
    return {ProxyLabel, ProxyAddress, CaFileLabel, TrustedCaFile};
}

// Changes visibility alone. A proxy or CA file entered earlier stays in its hidden field, and
// RunSettings goes on reading it.
void TConfigurationPage::ShowAdvanced(bool advanced) {
    for (QWidget* control : AdvancedConfigurationControls()) control->setVisible(advanced);
}

// Goes through the host instead of calling ShowAdvanced, which covers this page's controls only.
void TConfigurationPage::SimpleModecbClick(QObject*) {
    FHost.ShowAdvancedControls(SimpleModecb->isChecked());
}

// Initialised at program start like other statics, so no page may be built from a static
// initialiser in another source file.
const std::string TConfigurationPage::AuthorName = "The Quillbatch project";

// The macro fixes the address at compile time. An empty one is allowed and makes
// ShowProjectAddresses hide the homepage line.
std::string TConfigurationPage::BuiltHomepage() {
    return QB_HOMEPAGE;
}

std::string TConfigurationPage::BuiltUpdateAddress() {
    return QB_UPDATE_ADDRESS;
}

// Keeps both addresses for the click handlers, so what is shown and what a click opens come from
// the same call. It can be called again with other addresses, as visibility is set both ways.
void TConfigurationPage::ShowProjectAddresses(const std::string& homepage,
                                              const std::string& updateAddress) {
    FHomepage = homepage;
    FUpdateAddress = updateAddress;
    // A line that leads nowhere is not shown at all: a made-up address would only mislead.
    Label15->setText(Q(homepage));
    Label15->setToolTip(Q(homepage));
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (QWidget* line : {static_cast<QWidget*>(Label13), static_cast<QWidget*>(Label15)})
        line->setVisible(!homepage.empty());
    Button15->setVisible(!updateAddress.empty());
}

// One line per paragraph: the message box wraps them to its own width, where line breaks
// written into the text would leave single words standing alone.
namespace {

std::string LicenseText() {
    return "Quillbatch is free software.\n"
           "\n"
           "You may use it for free and give away unchanged copies of it, as long as you charge "
           "nothing for them. Selling it, or putting it on a medium that is sold, needs the "
           "author's written permission.\n"
           "\n"
           "Quillbatch comes with no warranty of any kind. You use it at your own risk: the "
           "author is not liable for any damage or loss that its use may cause.";
}

std::string VersionHistoryText() {
    return "1.0: first release, queues from numbered file names and from scanned pages\n"
           "1.1: queue files can be saved and loaded\n"
           "1.2: two downloads at a time, with speed and remaining time\n"
           "1.3: several pages scanned in one go; exclusion filter\n"
           "1.4: existing files are skipped; the queue can refresh itself";
}

// Works on a copy of the label's font and sets it back, so only the underline changes. A sender
// that is null or no widget is ignored.
void SetLinkStyle(QObject* sender, bool hovered) {
    auto* label = qobject_cast<QWidget*>(sender);
    if (!label) return;
    QFont font = label->font();
    font.setUnderline(hovered);
    label->setFont(font);
    // The palette's link colour under the pointer, its own text colour otherwise: a fixed blue
    // and black would vanish on a dark palette.
    if (hovered) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
        label->setPalette(palette);
    } else {
        // An empty palette drops the label's own colours, so they are inherited again, including
        // from a theme that changed meanwhile. Saving the earlier palette and restoring it would
        // pin the old colours.
        label->setPalette(QPalette());
    }
}

// Needed because toPlainText separates lines by a bare line feed. An empty line between two
// paragraphs, "a\n\nb", comes out as "a\r\n\r\nb".
std::string MemoText(const QPlainTextEdit* memo) {
    // The memo's lines joined by the platform's line breaks.
    return S(memo->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
}

} // namespace

// Styles whichever label is passed in, despite the name: eventFilter calls it with Label15.
void TConfigurationPage::Label14MouseEnter(QObject* Sender) {
    SetLinkStyle(Sender, true);
}

void TConfigurationPage::Label14MouseLeave(QObject* Sender) {
    SetLinkStyle(Sender, false);
}

// With no homepage the first test ends it, with neither an attempt to open nor a message. The
// status line speaks up only when ShellOpen returns false.
void TConfigurationPage::Label15Click(QObject*) {
    if (!FHomepage.empty() && !Dialogs().ShellOpen(FHomepage))
        FHost.Status().ShowStatus("Nothing here opens " + FHomepage, true);
}

void TConfigurationPage::Button12Click(QObject*) {
    ShowInformation(MemoText(VersionHistory));
}

void TConfigurationPage::Button13Click(QObject*) {
    ShowInformation(MemoText(LicenseInfo));
}

// This text carries its own "\r\n" breaks because it does not come from a memo and so does not
// pass through MemoText.
void TConfigurationPage::Button14Click(QObject*) {
    ShowInformation("- resume needs a server that honours byte ranges; from any other, an "
                    "interrupted file starts over.\r\n"
                    "- the page download of the Page Scanner is never resumed: it is fetched "
                    "whole every time.");
}

// Takes one of two ways to the new version. With an empty queue the address becomes its only entry
// and page 0 is shown. With entries waiting, the address is opened outside the program and the
// queue is left as it is.
void TConfigurationPage::Button15Click(QObject*) {
    // The button is hidden in this case, but the handler does not rely on that.
    if (FUpdateAddress.empty()) return;
    if (FHost.QueueCount() > 0) {
        if (!Dialogs().ShellOpen(FUpdateAddress))
            FHost.Status().ShowStatus("Nothing here opens " + FUpdateAddress, true);
        return;
    }
    FHost.AppendToQueue({FUpdateAddress});
    FHost.ShowPage(0);
}

// Serves two watched objects: the endings' field, where closing keys are consumed, and the
// homepage label, whose events are acted on and then still passed to the base class.
bool TConfigurationPage::eventFilter(QObject* watched, QEvent* event) {
    // Enter and Escape close the endings' field, as they close a menu.
    if (watched == CopiedEndings && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Qt has separate codes for the main Enter key (Key_Return) and the one on the number pad
        // (Key_Enter).
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            CopiedEndingsPopup->hide();
            // Returning true stops the key here, so the edit field does not handle it as well.
            // Text typed so far is kept, with Escape too, as nothing restores the earlier endings.
            return true;
        }
    }
    if (watched != Label15) return TTabSheet::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Enter:
        RunGuarded([&] { Label14MouseEnter(watched); });
        break;
    case QEvent::Leave:
        RunGuarded([&] { Label14MouseLeave(watched); });
        break;
    case QEvent::MouseButtonRelease:
        // The cast relies on the case label: a MouseButtonRelease event is a QMouseEvent. Other
        // buttons do nothing here.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            RunGuarded([&] { Label15Click(watched); });
        break;
    default:
        break;
    }
    return TTabSheet::eventFilter(watched, event);
}

void TConfigurationPage::Button8Click(QObject*) {
    DestinationFolder->setFocus();
    const std::optional<std::string> folder =
        Dialogs().SelectFolder("Select a folder", S(DestinationFolder->text()));
    // A cancelled choice yields no value and leaves the field alone. A different folder fires
    // textChanged, so the folder check and ApplyRunSettings run just as they do for typing.
    if (folder) DestinationFolder->setText(Q(*folder));
}

} // namespace app
