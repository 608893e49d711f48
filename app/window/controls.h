// The few control behaviours the window needs that Qt's widgets do not have as they come:
// labels that size themselves to their text, list boxes with a fixed item height and byte
// string items, pages with a default button, the page-address memo that keeps Enter, and
// edits that force lower case.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QValidator>
#include <QWidget>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/gui_thread/qt_text.h"
#include "core/download_scheduler.h"

namespace app {

// ASCII-only lower case, the same folding that the scan and the filters use.
QString LowerAscii(const QString& text);

// A field whose text cannot be used gets a red frame until it can; the window says why on the
// status line, instead of a box at every keystroke.
void MarkField(QLineEdit* field, bool bad);
void MarkField(QPlainTextEdit* field, bool bad);
// True while the field is marked as one whose text cannot be used.
bool FieldMarked(const QWidget* field);

class TLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    // With AutoSize the label takes the size of its text whenever the text changes.
    void SetAutoSize(bool autoSize);
    bool AutoSize() const { return FAutoSize; }
    void setText(const QString& text);

private:
    bool FAutoSize = false;
};

// A label that shows as much of its text as fits its width, cut in the middle
// ("image0…0042.jpg"), so that the beginning and the end of a name or a reason stay readable.
class TElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void SetFullText(const QString& text);
    QString FullText() const { return FFullText; }
    // As wide as the whole text; the label may be given less.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Elide();
    QString FFullText;
};

// Items are byte strings and come back byte for byte. Entries from queue files and scanned
// pages need not be UTF-8 (older files are in a single-byte code page): such an item shows its
// bytes as Latin-1 and keeps the bytes themselves beside the text, so a Save after a Load, or
// the request and the file name of a download, never get replacement characters instead.
//
// Every item is an entry with an id of its own, given as it comes into the list, by which a
// run finds it again however the list has changed meanwhile.
class TListBox : public QListWidget {
    Q_OBJECT
public:
    TListBox(QWidget* parent, int itemHeight);
    ~TListBox() override;
    std::vector<std::string> Items() const;
    std::string Item(int index) const;
    int Count() const { return count(); }
    void SetItems(const std::vector<std::string>& items);
    // The items are entries with this Referer of their own (none when empty).
    void AddItems(const std::vector<std::string>& items, const std::string& referer = "");
    void AddItem(const std::string& item);
    core::TEntryId ItemId(int index) const;
    // The Referer of the item's entry; empty for none.
    std::string ItemReferer(int index) const;
    void SetItemReferer(int index, const std::string& referer);
    core::TRunEntry Entry(int index) const {
        return {ItemId(index), Item(index), "", ItemReferer(index)};
    }
    // The item of the entry; null once it has left the list.
    QListWidgetItem* ItemWithId(core::TEntryId id) const;
    // The entries, each under the id it had: the list shown anew, or with them at its end.
    void SetEntries(const std::vector<core::TRunEntry>& entries);
    void AddEntries(const std::vector<core::TRunEntry>& entries);
    // A list of addresses shows each with its password as "***"; the items keep it.
    void SetHidePasswords(bool hide) { FHidePasswords = hide; }

private:
    void TakeIds(int first, int last);
    void SetId(QListWidgetItem& item, core::TEntryId id);

    bool FHidePasswords = false;
    std::unordered_map<core::TEntryId, QListWidgetItem*> FItemsById;
};

// A tab page whose default button is clicked by Enter when the focused control leaves the
// key alone; a focused button takes Enter itself.
class TTabSheet : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QPushButton* DefaultButton = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A memo that hands every typed character to OnKeyPress before processing it, and keeps
// Enter to itself (also while read-only), so Enter never reaches the page's default button.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent);
    std::function<void(char key)> OnKeyPress;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Forces everything put into an edit, typed or set by the program, into lower case.
class TLowerCaseValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};

} // namespace app
