// How the window lays its controls out: the form's size and font, and the makers that give a
// control its kind, name, caption, hint and place. Every page builds its controls with them.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <string>

#include "app/window/controls.h"

namespace app {

// The form's own size, with the two progress lines of the two slots it was made for.
constexpr int FormWidth = 448;
constexpr int FormHeight = 326;
// The pages end here; the status area lies below.
constexpr int PageControlBottom = 256;

// Every caption fits its place in the condensed face of this font at 11 pixels (about 8
// points at 96 dpi); the regular face is too wide for several labels and check boxes.
QFont WindowFont();

// The widget's own font, bold or italic.
QFont StyledFont(const QWidget* widget, bool bold, bool italic = false);

template <class Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

TLabel* MakeLabel(QWidget* page, const char* name, const char* text, int left, int top, int width,
                  int height, bool bold = false);
QPushButton* MakeButton(QWidget* page, const char* name, const char* text, int left, int top,
                        int width, int height, bool bold = false, bool italic = false);
QCheckBox* MakeCheckBox(QWidget* page, const char* name, const char* text, int left, int top,
                        int width, int height, bool checked, const char* hint = nullptr);
QLineEdit* MakeEdit(QWidget* page, const char* name, const char* text, int left, int top, int width,
                    int height, const char* hint = nullptr);
// An editable combo box whose first item is chosen.
QComboBox* MakeComboBox(QWidget* page, const char* name, const QStringList& items, int left,
                        int top, int width, int height);
// A memo that holds a text for the program and is never shown.
QPlainTextEdit* MakeHiddenMemo(QWidget* page, const char* name, const std::string& text, int left,
                               int top, int width, int height);
// A bar from 0 to 100, at 0, without a text.
QProgressBar* MakeProgressBar(QWidget* parent, const char* name, int left, int top, int width,
                              int height);

} // namespace app
