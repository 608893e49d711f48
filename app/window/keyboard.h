// The keyboard's way through the window: Tab goes through each page as it is read, top to
// bottom and left to right, and every control that takes the focus has a name a screen reader
// can say.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

class QWidget;

namespace app {

// Tab visits the controls in this order.
void SetTabOrder(const std::vector<QWidget*>& order);
// Tab goes through the page's controls top to bottom, and left to right on one row.
void OrderTabsByLayout(QWidget* page);
// What a screen reader says for each control.
void NameForScreenReaders(std::initializer_list<std::pair<QWidget*, const char*>> names);

} // namespace app
