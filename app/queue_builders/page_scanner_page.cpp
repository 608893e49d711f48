// The "Page Scanner" page: names found between a starting and an ending string of the page
// file, the exclusion filter, and the queue built from a base address.
#include "app/queue_builders/page_scanner_page.h"

#include "app/gui_thread/dialogs.h"
#include "app/window/anchors.h"
#include "app/window/form_layout.h"
#include "app/window/handlers.h"
#include "app/window/keyboard.h"
#include "app/window/page_host.h"
#include "app/window/palette_colours.h"
#include "platform/classes.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace app {

namespace {

const std::string NoPageFileText =
    "Download the page first!\r\n\r\n(or place an html file called \"Temp1.htm\"\r\n  in the same "
    "folder of the program)";

} // namespace

TPageScannerPage::TPageScannerPage(TPageHost& host, QTabWidget* pages) : FHost(host) {
    setObjectName(QStringLiteral("TabSheet2"));
    pages->addTab(this, QStringLiteral("Page Scanner"));
    Label4 = MakeLabel(this, "Label4", "Page address", 8, 16, 65, 13);
    PageAddress = Place(new TMemo(this), "PageAddress", 80, 8, 337, 21);
    PageAddress->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next control, as in every other field of the window.
    PageAddress->setTabChangesFocus(true);
    PageAddress->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    PageAddress->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    PageAddress->setPlainText(QStringLiteral("http://www.example.com/files/index.html"));
    Label5 = MakeLabel(this, "Label5", "Starting string", 8, 44, 64, 13);
    StartingStr =
        MakeComboBox(this, "StartingStr", {QStringLiteral("href=\""), QStringLiteral("src=\"")}, 80,
                     36, 241, 21);
    Label6 = MakeLabel(this, "Label6", "Ending string", 8, 72, 61, 13);
    EndingStr = MakeComboBox(
        this, "EndingStr", {QStringLiteral(".zip"), QStringLiteral(".jpg"), QStringLiteral(".avi")},
        80, 64, 241, 21);
    Include1 = MakeCheckBox(this, "Include1", "Include it!", 344, 40, 65, 17, false,
                            "Starting string is part of the filename (include it)");
    Include2 = MakeCheckBox(this, "Include2", "Include it!", 344, 68, 65, 17, true,
                            "Ending string is part of the filename (include it)");
    Label11 = MakeLabel(this, "Label11", "Filter", 8, 100, 22, 13);
    ExclusionFilter = MakeEdit(this, "ExclusionFilter", "", 32, 92, 121, 21);
    ExclusionFilter->setValidator(new TLowerCaseValidator(ExclusionFilter));
    SetErrorText(ExclusionFilter, true, QPalette::Text, QPalette::Base);
    Button10 = MakeButton(this, "Button10", "&Apply exlusion filter again", 16, 113, 129, 17);
    Button2 = MakeButton(this, "Button2", "&Download Page(s)", 160, 94, 193, 25, true);
    MultiPagecb = MakeCheckBox(this, "MultiPagecb", "Multipage", 360, 100, 65, 17, false,
                               "Click here to process multiple pages");
    Button9 =
        MakeButton(this, "Button9", "&Re-Scan last page using new options", 160, 124, 193, 25);
    Appendcb = MakeCheckBox(this, "Appendcb", "Append", 360, 130, 57, 17, false,
                            "Append to current files list");
    Label7 = MakeLabel(this, "Label7", "Files found", 24, 137, 63, 13, true);
    Label12 = MakeLabel(this, "Label12", "(0)", 88, 137, 12, 13);
    // The count can grow to six digits; the label grows with it.
    Label12->SetAutoSize(true);
    PageError = Place(new TElidedLabel(this), "PageError", 112, 137, 0, 13);
    SetErrorText(PageError, true);
    ListBox2 = Place(new TListBox(this, 13), "ListBox2", 8, 153, 129, 65);
    RichEdit1 = MakeHiddenMemo(this, "RichEdit1", "", 16, 161, 113, 49);
    Button11 = MakeButton(this, "Button11", "Clear", 138, 201, 33, 17);
    Label16 = MakeLabel(this, "Label16", "Base address for files:", 152, 153, 103, 13);
    // The base address keeps its letter case: most servers tell /Files/ from /files/.
    Edit7 = MakeEdit(this, "Edit7", "", 152, 169, 257, 21);
    Button6 =
        MakeButton(this, "Button6", "&Build a queue using this base address", 200, 193, 201, 25);
    Button2->setDefault(true);
    DefaultButton = Button2;
    for (QWidget* control : AdvancedControls()) control->hide();
    NameForScreenReaders({
        {PageAddress, "Page address"},
        {StartingStr, "Starting string"},
        {EndingStr, "Ending string"},
        {Include1, "Include the starting string"},
        {Include2, "Include the ending string"},
        {ExclusionFilter, "Exclusion filter"},
        {ListBox2, "Files found"},
        {Edit7, "Base address for files"},
    });

    Bind(this, Button2, &QPushButton::clicked, &TPageScannerPage::Button2Click);
    Bind(this, Button6, &QPushButton::clicked, &TPageScannerPage::Button6Click);
    Bind(this, Button9, &QPushButton::clicked, &TPageScannerPage::Button9Click);
    Bind(this, Button10, &QPushButton::clicked, &TPageScannerPage::Button10Click);
    Bind(this, Button11, &QPushButton::clicked, &TPageScannerPage::Button11Click);
    Bind(this, ListBox2, &QListWidget::itemClicked, &TPageScannerPage::ListBox2Click);
    // The arrow keys pick a name as a click does.
    Bind(this, ListBox2, &QListWidget::itemSelectionChanged, &TPageScannerPage::ListBox2Click);
    Bind(this, MultiPagecb, &QCheckBox::toggled, &TPageScannerPage::MultiPagecbClick);
    PageAddress->OnKeyPress = [this](char key) {
        RunGuarded([&] { PageAddressKeyPress(PageAddress, key); });
    };
}

void TPageScannerPage::Anchor(TAnchors& anchors) {
    const unsigned wide = akLeft | akTop | akRight;
    const std::pair<QWidget*, unsigned> edges[] = {
        {PageAddress, wide}, {ListBox2, akLeft | akTop | akBottom}, {Button11, akLeft | akBottom},
        {Edit7, wide},       {Button6, akRight | akBottom},
    };
    for (const auto& [control, anchor] : edges) anchors.Anchor(control, anchor);
}

std::vector<QWidget*> TPageScannerPage::AdvancedControls() const {
    return {Button9, Appendcb, MultiPagecb, Button10, ExclusionFilter,
            Label11, Include1, Include2,    Label5,   StartingStr};
}

void TPageScannerPage::ShowAdvanced(bool advanced) {
    for (QWidget* control : AdvancedControls()) control->setVisible(advanced);
    // The rescan button takes the room that a long reason had.
    PlacePageError();
}

void TPageScannerPage::UpdateFoundCount() {
    Label12->setText(QStringLiteral("(%1)").arg(ListBox2->count()));
    ShowCountNote();
}

core::TScanOptions TPageScannerPage::ScanOptions() const {
    core::TScanOptions scan;
    scan.StartingStr = S(StartingStr->currentText());
    scan.EndingStr = S(EndingStr->currentText());
    scan.IncludeStart = Include1->isChecked();
    scan.IncludeEnd = Include2->isChecked();
    scan.Filter = S(ExclusionFilter->text());
    return scan;
}

core::TPageScanOptions TPageScannerPage::PageScanOptions() const {
    return core::PageScanOptions(S(PageAddress->toPlainText()), MultiPagecb->isChecked(),
                                 ScanOptions(), Appendcb->isChecked());
}

void TPageScannerPage::ShowScan(const core::TPageScanOptions& options) {
    if (!platform::FileExists(core::PageFileName)) {
        ShowError(NoPageFileText);
        return;
    }
    // The list is filled in one go: a page of many thousand links must not re-sort the list
    // once per name.
    std::vector<std::string> found = core::ScanPageFile(core::PageFileName, options.Scan);
    if (!options.Append) FFoundOn.clear();
    // A name found on two pages is asked for from the later one.
    for (const std::string& name : found) FFoundOn[name] = FPageShown;
    std::vector<std::string> names = core::MergeSorted(
        options.Append ? ListBox2->Items() : std::vector<std::string>{}, std::move(found));
    FDuplicatesDropped = core::DropDuplicates(names);
    ListBox2->SetItems(names);
    UpdateFoundCount();
}

void TPageScannerPage::Button9Click(QObject*) {
    ShowScan(PageScanOptions());
}

void TPageScannerPage::Button10Click(QObject*) {
    ExclusionFilter->setFocus();
    if (ListBox2->count() == 0) return;
    ListBox2->SetItems(core::WithoutFiltered(ListBox2->Items(), S(ExclusionFilter->text())));
    FDuplicatesDropped = 0;
    UpdateFoundCount();
}

void TPageScannerPage::Button11Click(QObject*) {
    ListBox2->clear();
    FFoundOn.clear();
    PageAddress->setFocus();
    FDuplicatesDropped = 0;
    Label12->setText(QStringLiteral("(0)"));
    ShowCountNote();
}

void TPageScannerPage::ListBox2Click(QObject*) {
    if (QListWidgetItem* item = ListBox2->currentItem()) ExclusionFilter->setText(item->text());
}

void TPageScannerPage::Button6Click(QObject*) {
    if (ListBox2->count() == 0) {
        ShowError("No files found - Scan page first!");
        return;
    }
    const std::string base = S(Edit7->text());
    if (base.size() < 9) {
        ShowError("Specify a base address!");
        return;
    }
    if (!FHost.ClearOrAppend()) return;
    if (base.back() != '/') Edit7->setText(Q(core::WithSlash(base)));
    // Each entry is asked for from the page it was found on, as a browser would ask.
    const std::vector<std::string> names = ListBox2->Items();
    const std::vector<std::string> addresses = core::EntriesUnder(base, names);
    std::vector<core::TRunEntry> entries;
    entries.reserve(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
        const auto page = FFoundOn.find(names[i]);
        entries.push_back({core::NewEntryId(), addresses[i], "",
                           page == FFoundOn.end() ? std::string() : page->second});
    }
    FHost.AppendEntriesToQueue(entries);
    FHost.ShowPage(0);
}

void TPageScannerPage::MultiPagecbClick(QObject*) {
    const bool multi = MultiPagecb->isChecked();
    Appendcb->setChecked(multi);
    Appendcb->setEnabled(!multi);
    if (multi) {
        // Taller, and as wide as the window has made it.
        PageAddress->setGeometry(PageAddress->x(), 4, PageAddress->width(), 33);
        PageAddress->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    } else {
        PageAddress->setGeometry(PageAddress->x(), 8, PageAddress->width(), 21);
        PageAddress->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        PageAddress->setPlainText(Q(core::FirstLine(S(PageAddress->toPlainText()))));
    }
}

void TPageScannerPage::PageAddressKeyPress(QObject*, char& Key) {
    // A read-only memo inserts nothing, so in single-page mode Enter never starts a second
    // line; the next character typed makes it editable again.
    const bool enter = Key == 13 && !MultiPagecb->isChecked();
    PageAddress->setReadOnly(enter);
    // Enter on the one address downloads it, as in any address field. The click waits until
    // the key has been handled, as the download runs for a while; a disabled button (a page
    // download already running) ignores it.
    if (enter) QMetaObject::invokeMethod(Button2, &QPushButton::click, Qt::QueuedConnection);
}

} // namespace app
