#include "app/window/drawn_icon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

namespace app {

namespace {

class TDrawnIconEngine : public QIconEngine {
public:
    TDrawnIconEngine(int design, std::function<void(QPainter&)> draw)
        : FDesign(design), FDraw(std::move(draw)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const double side = std::min(rect.width(), rect.height());
        painter->translate(rect.x() + (rect.width() - side) / 2,
                           rect.y() + (rect.height() - side) / 2);
        painter->scale(side / FDesign, side / FDesign);
        if (mode == QIcon::Disabled) painter->setOpacity(0.4);
        FDraw(*painter);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    // `size` is in the screen's own pixels already: the icon is drawn at exactly that size.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) override {
        return pixmap(size, mode, state);
    }

    // Never larger than drawn: a list row asks for room for a larger icon than its marks.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        return size.boundedTo(QSize(FDesign, FDesign));
    }

    QIconEngine* clone() const override { return new TDrawnIconEngine(FDesign, FDraw); }

private:
    const int FDesign;
    const std::function<void(QPainter&)> FDraw;
};

} // namespace

QIcon DrawnIcon(int design, std::function<void(QPainter&)> draw) {
    return QIcon(new TDrawnIconEngine(design, std::move(draw)));
}

} // namespace app
