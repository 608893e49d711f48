// The "Page Scanner" page: names found between a starting and an ending string of the page
// file, the exclusion filter, and the queue built from a base address.
#include <cerrno>

#include "app/dialogs.h"
#include "app/form1.h"
#include "core/page_scan.h"
#include "platform/classes.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace {

const std::string NoPageFileText =
    "Download the page first!\r\n\r\n(or place an html file called \"Temp1.htm\"\r\n  in the same "
    "folder of the program)";

// Scans the page file piece by piece, so that a large page is never held whole; a file that
// cannot be opened or read raises the platform's file error.
std::vector<std::string> ScanPageFile(const std::string& fileName,
                                      const core::TScanOptions& options) {
    platform::TFileStream file(fileName, platform::TFileMode::fmOpenRead);
    core::TPageScan scan(options);
    std::vector<char> piece(1 << 16);
    for (;;) {
        errno = 0;
        const int32_t count = file.Read(piece.data(), static_cast<int32_t>(piece.size()));
        if (count <= 0) {
            if (errno != 0) throw platform::EReadError();
            break;
        }
        scan.Feed(piece.data(), static_cast<size_t>(count));
    }
    return scan.Finish();
}

} // namespace

void TForm1::UpdateFoundCount() {
    Label12->setText(QStringLiteral("(%1)").arg(ListBox2->count()));
}

void TForm1::Button9Click(QObject*) {
    if (!platform::FileExists(core::PageFileName)) {
        app::ShowError(NoPageFileText);
        return;
    }
    std::vector<std::string> listed;
    if (Appendcb->isChecked()) {
        listed = ListBox2->Items();
    } else {
        ListBox2->clear();
    }
    core::TScanOptions options;
    options.StartingStr = app::S(StartingStr->currentText());
    options.EndingStr = app::S(EndingStr->currentText());
    options.IncludeStart = Include1->isChecked();
    options.IncludeEnd = Include2->isChecked();
    options.Filter = app::S(ExclusionFilter->text());
    // The list is filled in one go: a page of many thousand links must not re-sort the list
    // once per name.
    ListBox2->SetItems(
        core::MergeSorted(std::move(listed), ScanPageFile(core::PageFileName, options)));
    UpdateFoundCount();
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
}

void TForm1::ListBox2Click(QObject*) {
    if (QListWidgetItem* item = ListBox2->currentItem()) ExclusionFilter->setText(item->text());
}

void TForm1::Button6Click(QObject*) {
    if (ListBox2->count() == 0) {
        app::ShowError("No files found - Scan page first!");
        return;
    }
    std::string base = app::S(Edit7->text());
    if (base.size() < 9) {
        app::ShowError("Specify a base address!");
        return;
    }
    if (!ClearOrAppend()) return;
    if (base.back() != '/') {
        base += '/';
        Edit7->setText(app::Q(base));
        base = app::S(Edit7->text());
    }
    std::vector<std::string> entries = ListBox2->Items();
    for (std::string& entry : entries) entry.insert(0, base);
    ListBox3->AddItems(entries);
    ShowPage(0);
}

void TForm1::MultiPagecbClick(QObject*) {
    const bool multi = MultiPagecb->isChecked();
    Appendcb->setChecked(multi);
    Appendcb->setEnabled(!multi);
    if (multi) {
        PageAddress->setGeometry(80, 4, 337, 33);
        PageAddress->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    } else {
        PageAddress->setGeometry(80, 8, 337, 21);
        PageAddress->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        PageAddress->setPlainText(app::Q(core::FirstLine(app::S(PageAddress->toPlainText()))));
    }
}

void TForm1::PageAddressKeyPress(QObject*, char& Key) {
    // A read-only memo inserts nothing, so in single-page mode Enter never starts a second
    // line; the next character typed makes it editable again.
    PageAddress->setReadOnly(Key == 13 && !MultiPagecb->isChecked());
}
