// The keyboard's way through the window: Tab goes through each page as it is read, top to
// bottom and left to right, and every control that takes the focus has a name a screen reader
// can say.
#include "app/window/keyboard.h"

#include <QWidget>

#include <algorithm>

namespace {

// Controls whose tops lie this close together stand on one row: a check box sits a few
// pixels lower than the field beside it.
constexpr int RowSlack = 12;

std::vector<QWidget*> InReadingOrder(std::vector<QWidget*> controls) {
    std::sort(controls.begin(), controls.end(),
              [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
    std::vector<QWidget*> ordered;
    for (size_t rowStart = 0; rowStart < controls.size();) {
        size_t rowEnd = rowStart + 1;
        while (rowEnd < controls.size() &&
               controls[rowEnd]->y() < controls[rowStart]->y() + RowSlack)
            ++rowEnd;
        std::vector<QWidget*> row(controls.begin() + static_cast<std::ptrdiff_t>(rowStart),
                                  controls.begin() + static_cast<std::ptrdiff_t>(rowEnd));
        std::stable_sort(row.begin(), row.end(),
                         [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
        ordered.insert(ordered.end(), row.begin(), row.end());
        rowStart = rowEnd;
    }
    return ordered;
}

} // namespace

namespace app {

void SetTabOrder(const std::vector<QWidget*>& order) {
    for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void OrderTabsByLayout(QWidget* page) {
    std::vector<QWidget*> controls;
    for (QWidget* control : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control->focusPolicy() & Qt::TabFocus) controls.push_back(control);
    }
    SetTabOrder(InReadingOrder(controls));
}

void NameForScreenReaders(std::initializer_list<std::pair<QWidget*, const char*>> names) {
    for (const auto& [control, name] : names) control->setAccessibleName(QString::fromUtf8(name));
}

} // namespace app
