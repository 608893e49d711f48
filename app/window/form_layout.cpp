// The window's controls as the form lays them out: the font, the captions, hints and places
// that every page's controls get from the same makers.
#include "app/window/form_layout.h"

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
