#include "app/window/controls.h"

#include <QKeyEvent>
#include <QStyle>
#include <QStyledItemDelegate>

#include "http/address.h"

namespace app {

QString LowerAscii(const QString& text) {
    QString lower = text;
    for (QChar& c : lower) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
    }
    return lower;
}

namespace {

// The dynamic property that marks a field whose text cannot be used.
const char* const BadFieldProperty = "badField";

} // namespace

namespace {

void MarkWidget(QWidget* field, const char* type, bool bad) {
    if (FieldMarked(field) == bad) return;
    // The style sheet stays once set and answers the property. A style sheet puts the
    // application's font in place of the window's unless the field holds its font as its own.
    if (field->styleSheet().isEmpty()) {
        field->setFont(field->font());
        field->setStyleSheet(QStringLiteral("%1[%2=\"true\"] { border: 1px solid "
                                            "rgb(200, 0, 0); }")
                                 .arg(QLatin1String(type), QLatin1String(BadFieldProperty)));
    }
    field->setProperty(BadFieldProperty, bad);
    field->style()->unpolish(field);
    field->style()->polish(field);
}

} // namespace

void MarkField(QLineEdit* field, bool bad) {
    MarkWidget(field, "QLineEdit", bad);
}

void MarkField(QPlainTextEdit* field, bool bad) {
    MarkWidget(field, "QPlainTextEdit", bad);
}

bool FieldMarked(const QWidget* field) {
    return field->property(BadFieldProperty).toBool();
}

void TLabel::SetAutoSize(bool autoSize) {
    FAutoSize = autoSize;
    if (FAutoSize) adjustSize();
}

void TLabel::setText(const QString& text) {
    QLabel::setText(text);
    if (FAutoSize) adjustSize();
}

void TElidedLabel::SetFullText(const QString& text) {
    FFullText = text;
    Elide();
}

QSize TElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(FFullText) + margins.left() + margins.right(),
            QLabel::sizeHint().height()};
}

QSize TElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void TElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Elide();
}

void TElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // Another font, or the same one on a screen of another scale, measures anew.
    if (event->type() == QEvent::FontChange) Elide();
}

void TElidedLabel::Elide() {
    setText(fontMetrics().elidedText(FFullText, Qt::ElideMiddle, contentsRect().width()));
}

namespace {

class TListDelegate : public QStyledItemDelegate {
public:
    TListDelegate(QObject* parent, int height) : QStyledItemDelegate(parent), FHeight(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(FHeight);
        return size;
    }

private:
    int FHeight;
};

} // namespace

// Where an item keeps its entry's id, and its entry's own Referer.
constexpr int EntryIdRole = Qt::UserRole + 2;
constexpr int RefererRole = Qt::UserRole + 3;

TListBox::TListBox(QWidget* parent, int itemHeight) : QListWidget(parent) {
    setItemDelegate(new TListDelegate(this, itemHeight));
    // Every row has the same height, which keeps lists of many thousand names fast.
    setUniformItemSizes(true);
    // However an item comes in, it is an entry of its own; however it goes, its id goes too.
    connect(model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { TakeIds(first, last); });
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                for (int row = first; row <= last; ++row) FItemsById.erase(ItemId(row));
            });
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { FItemsById.clear(); });
}

TListBox::~TListBox() {
    // The model goes with the widget's children, after the ids have gone.
    model()->disconnect(this);
}

void TListBox::TakeIds(int first, int last) {
    for (int row = first; row <= last; ++row) SetId(*item(row), core::NewEntryId());
}

void TListBox::SetId(QListWidgetItem& item, core::TEntryId id) {
    const QVariant old = item.data(EntryIdRole);
    if (old.isValid()) FItemsById.erase(old.toULongLong());
    item.setData(EntryIdRole, QVariant::fromValue<qulonglong>(id));
    FItemsById[id] = &item;
}

core::TEntryId TListBox::ItemId(int index) const {
    const QListWidgetItem* found = item(index);
    return found ? found->data(EntryIdRole).toULongLong() : 0;
}

std::string TListBox::ItemReferer(int index) const {
    const QListWidgetItem* found = item(index);
    return found ? S(found->data(RefererRole).toString()) : std::string();
}

void TListBox::SetItemReferer(int index, const std::string& referer) {
    if (QListWidgetItem* found = item(index))
        found->setData(RefererRole, referer.empty() ? QVariant() : QVariant(Q(referer)));
}

QListWidgetItem* TListBox::ItemWithId(core::TEntryId id) const {
    const auto found = FItemsById.find(id);
    return found == FItemsById.end() ? nullptr : found->second;
}

void TListBox::SetEntries(const std::vector<core::TRunEntry>& entries) {
    clear();
    AddEntries(entries);
}

void TListBox::AddEntries(const std::vector<core::TRunEntry>& entries) {
    std::vector<std::string> items;
    items.reserve(entries.size());
    for (const core::TRunEntry& entry : entries) items.push_back(entry.URL);
    const int first = count();
    AddItems(items);
    for (size_t row = 0; row < entries.size(); ++row) {
        const int index = first + static_cast<int>(row);
        SetId(*item(index), entries[row].Id);
        if (!entries[row].Referer.empty()) SetItemReferer(index, entries[row].Referer);
    }
}

namespace {

// Where an item keeps its bytes when its text cannot carry them.
constexpr int BytesRole = Qt::UserRole;

std::string ItemBytes(const QListWidgetItem& item) {
    const QVariant bytes = item.data(BytesRole);
    if (bytes.isValid()) return bytes.toByteArray().toStdString();
    return S(item.text());
}

} // namespace

std::vector<std::string> TListBox::Items() const {
    std::vector<std::string> items;
    items.reserve(static_cast<size_t>(count()));
    for (int i = 0; i < count(); ++i) items.push_back(ItemBytes(*item(i)));
    return items;
}

std::string TListBox::Item(int index) const {
    return ItemBytes(*item(index));
}

void TListBox::SetItems(const std::vector<std::string>& items) {
    clear();
    AddItems(items);
}

void TListBox::AddItems(const std::vector<std::string>& items, const std::string& referer) {
    // One batch for the texts keeps long lists fast; the few items whose text does not carry
    // their bytes (not UTF-8, or a password hidden) get their bytes afterwards.
    QStringList texts;
    std::vector<size_t> notUtf8;
    texts.reserve(static_cast<qsizetype>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string shown = FHidePasswords ? RedactedAddress(items[i]) : items[i];
        QString text = Q(shown);
        if (S(text) != shown)
            text = QString::fromLatin1(shown.data(), static_cast<qsizetype>(shown.size()));
        if (S(text) != items[i]) notUtf8.push_back(i);
        texts.append(std::move(text));
    }
    const int first = count();
    addItems(texts);
    for (const size_t i : notUtf8) {
        item(first + static_cast<int>(i))
            ->setData(BytesRole,
                      QByteArray(items[i].data(), static_cast<qsizetype>(items[i].size())));
    }
    if (referer.empty()) return;
    for (int row = first; row < count(); ++row) SetItemReferer(row, referer);
}

void TListBox::AddItem(const std::string& item) {
    AddItems({item});
}

void TTabSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    QPushButton* target = focused && isAncestorOf(focused) ? focused : DefaultButton;
    if (target && target->isEnabled() && target->isVisible()) {
        target->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    // On a screen of fractional scale the text area, placed on whole pixels, would cover the
    // frame's top and bottom lines; a pixel of the text's own colour keeps them clear.
    setViewportMargins(1, 1, 1, 1);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

void TMemo::keyPressEvent(QKeyEvent* event) {
    // The characters a key types, as the platform's key-press event sees them: Enter is 13,
    // Backspace 8, Esc 27; keys that type nothing (Delete, arrows) send no character.
    char key = 0;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        key = 13;
        break;
    case Qt::Key_Backspace:
        key = 8;
        break;
    case Qt::Key_Escape:
        key = 27;
        break;
    case Qt::Key_Delete:
        break;
    default: {
        const QString text = event->text();
        if (!text.isEmpty() && text[0].unicode() >= 32 && text[0].unicode() != 127) {
            const QByteArray bytes = text.toUtf8();
            key = bytes.isEmpty() ? 0 : bytes[0];
        }
    }
    }
    if (key != 0 && OnKeyPress) OnKeyPress(key);
    QPlainTextEdit::keyPressEvent(event);
    if (key == 13) event->accept();
}

QValidator::State TLowerCaseValidator::validate(QString& input, int&) const {
    input = LowerAscii(input);
    return Acceptable;
}

} // namespace app
