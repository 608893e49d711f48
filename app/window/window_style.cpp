#include "app/window/window_style.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace app {

namespace {

// Fusion marks the focus of a button only faintly and that of a list only on its current
// row, which an empty list does not have: a ring in the palette's highlight colour marks both.
class TFocusRingStyle : public QProxyStyle {
public:
    TFocusRingStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        QProxyStyle::drawControl(element, option, painter, widget);
        if (!(option->state & State_HasFocus)) return;
        if (element == CE_PushButton || element == CE_CheckBox ||
            (element == CE_ShapedFrame && qobject_cast<const QAbstractItemView*>(widget))) {
            DrawRing(painter, option->rect, option->palette);
        }
    }

private:
    static void DrawRing(QPainter* painter, const QRect& rect, const QPalette& palette) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPen pen(palette.color(QPalette::Highlight), 1.5);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 2, 2);
        painter->restore();
    }
};

} // namespace

void InstallWindowStyle() {
    QApplication::setStyle(new TFocusRingStyle);
}

} // namespace app
