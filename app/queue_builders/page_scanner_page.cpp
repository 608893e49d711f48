// The "Page Scanner" page: names found between a starting and an ending string of the page
// file, the exclusion filter, and the queue built from a base address.
#include "app/gui_thread/dialogs.h"
#include "app/window/form1.h"
#include "core/page_scan.h"
#include "platform/classes.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace {

const std::string NoPageFileText =
    "Download the page first!\r\n\r\n(or place an html file called \"Temp1.htm\"\r\n  in the same "
    "folder of the program)";

} // namespace

void TForm1::UpdateFoundCount() {
    Label12->setText(QStringLiteral("(%1)").arg(ListBox2->count()));
    PlacePageError();
}

core::TPageScanOptions TForm1::PageScanOptions() const {
    core::TScanOptions scan;
    scan.StartingStr = app::S(StartingStr->currentText());
    scan.EndingStr = app::S(EndingStr->currentText());
    scan.IncludeStart = Include1->isChecked();
    scan.IncludeEnd = Include2->isChecked();
    scan.Filter = app::S(ExclusionFilter->text());
    return core::PageScanOptions(app::S(PageAddress->toPlainText()), MultiPagecb->isChecked(), scan,
                                 Appendcb->isChecked());
}

void TForm1::ShowScan(const core::TPageScanOptions& options) {
    if (!platform::FileExists(core::PageFileName)) {
        app::ShowError(NoPageFileText);
        return;
    }
    // The list is filled in one go: a page of many thousand links must not re-sort the list
    // once per name.
    ListBox2->SetItems(core::ScanIntoList(options, options.Append ? ListBox2->Items()
                                                                  : std::vector<std::string>{}));
    UpdateFoundCount();
}

void TForm1::Button9Click(QObject*) {
    ShowScan(PageScanOptions());
}

void TForm1::Button10Click(QObject*) {
    ExclusionFilter->setFocus();
    if (ListBox2->count() == 0) return;
    ListBox2->SetItems(core::WithoutFiltered(ListBox2->Items(), app::S(ExclusionFilter->text())));
    UpdateFoundCount();
}

void TForm1::Button11Click(QObject*) {
    ListBox2->clear();
    PageAddress->setFocus();
    Label12->setText(QStringLiteral("(0)"));
    PlacePageError();
}

void TForm1::ListBox2Click(QObject*) {
    if (QListWidgetItem* item = ListBox2->currentItem()) ExclusionFilter->setText(item->text());
}

void TForm1::Button6Click(QObject*) {
    if (ListBox2->count() == 0) {
        app::ShowError("No files found - Scan page first!");
        return;
    }
    const std::string base = app::S(Edit7->text());
    if (base.size() < 9) {
        app::ShowError("Specify a base address!");
        return;
    }
    if (!ClearOrAppend()) return;
    if (base.back() != '/') Edit7->setText(app::Q(core::WithSlash(base)));
    ListBox3->AddItems(core::EntriesUnder(base, ListBox2->Items()));
    ShowPage(0);
}

void TForm1::MultiPagecbClick(QObject*) {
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
        PageAddress->setPlainText(app::Q(core::FirstLine(app::S(PageAddress->toPlainText()))));
    }
}

void TForm1::PageAddressKeyPress(QObject*, char& Key) {
    // A read-only memo inserts nothing, so in single-page mode Enter never starts a second
    // line; the next character typed makes it editable again.
    const bool enter = Key == 13 && !MultiPagecb->isChecked();
    PageAddress->setReadOnly(enter);
    // Enter on the one address downloads it, as in any address field. The click waits until
    // the key has been handled, as the download runs for a while; a disabled button (a page
    // download already running) ignores it.
    if (enter) QMetaObject::invokeMethod(Button2, &QPushButton::click, Qt::QueuedConnection);
}
