/*
 * Keeps controls at fixed distances from chosen edges of a resizable window. Each control has a
 * stored rectangle for the laid-out size, and its geometry is that rectangle adjusted by the
 * window's growth since. The event filter works both ways: a window resize places the controls
 * again, while an outside change to a control is converted back into its stored rectangle.
 */
#include "app/window/anchors.h"

#include <QEvent>
#include <QWidget>

namespace app {

namespace {

// How far the window has grown past its laid-out size along the control's anchors: left and
// right stretch it, right alone moves it, and the same for top and bottom.
QRect Grown(const QRect& laid, unsigned anchors, QSize grown) {
    QRect rect = laid;
    // With the window 50 wider, a control laid at x 10 and 100 wide gets width 150 if held left
    // and right, or x 60 if held right only.
    if (anchors & akRight) {
        if (anchors & akLeft) {
            rect.setWidth(laid.width() + grown.width());
        } else {
            rect.moveLeft(laid.left() + grown.width());
        }
    }
    if (anchors & akBottom) {
        if (anchors & akTop) {
            rect.setHeight(laid.height() + grown.height());
        } else {
            rect.moveTop(laid.top() + grown.height());
        }
    }
    return rect;
}

} // namespace

TAnchors::TAnchors(QWidget* window) : QObject(window), FWindow(window), FLaidSize(window->size()) {
    window->installEventFilter(this);
}

void TAnchors::Anchor(QWidget* control, unsigned anchors) {
    // emplace keeps an existing entry, so anchoring again changes only the edges and not the laid
    // place.
    const auto [place, added] = FPlaces.emplace(control, TPlace{anchors, control->geometry()});
    if (!added) place->second.Anchors = anchors;
    control->installEventFilter(this);
    connect(control, &QObject::destroyed, this, [this, control] { FPlaces.erase(control); });
    Place(control, place->second);
}

QRect TAnchors::Laid(QWidget* control) const {
    const auto found = FPlaces.find(control);
    return found == FPlaces.end() ? control->geometry() : found->second.Laid;
}

void TAnchors::Lay(QWidget* control, const QRect& laid) {
    TPlace& place = FPlaces.at(control);
    place.Laid = laid;
    Place(control, place);
}

void TAnchors::SetLaidSize(QSize size) {
    FLaidSize = size;
    for (const auto& [control, place] : FPlaces) Place(control, place);
}

void TAnchors::Place(QWidget* control, const TPlace& place) {
    const QSize grown = FWindow->size() - FLaidSize;
    // setGeometry sends move and resize events through eventFilter; the flag keeps them from being
    // taken for the program's own changes.
    FPlacing = true;
    control->setGeometry(Grown(place.Laid, place.Anchors, grown));
    FPlacing = false;
}

void TAnchors::Moved(QWidget* control) {
    TPlace& place = FPlaces[control];
    const QSize grown = FWindow->size() - FLaidSize;
    // Undoes what Grown adds, so the control goes on following the window from here.
    const QRect now = control->geometry();
    // With a growth of 50, a control held right only and moved to x 70 is stored at x 20.
    place.Laid = Grown(now, place.Anchors, QSize(-grown.width(), -grown.height()));
}

bool TAnchors::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FWindow && event->type() == QEvent::Resize) {
        for (const auto& [control, place] : FPlaces) Place(control, place);
    } else if (!FPlacing && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        const auto found = FPlaces.find(static_cast<QWidget*>(watched));
        if (found != FPlaces.end()) Moved(found->first);
    }
    return false;
}

} // namespace app
