// Controls that keep their distances to the window's edges as it is resized: the form was laid
// out at one size, and each control says which edges it holds on to. Held by its left and
// right edges a control stretches with the window; held by the right edge only, it moves.
#pragma once

#include <QObject>
#include <QRect>
#include <QSize>

#include <map>

class QWidget;

namespace app {

enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

class TAnchors : public QObject {
public:
    // `window` has its laid-out size now; every control anchored later is placed for it.
    explicit TAnchors(QWidget* window);

    // `control` (on the window or on one of its pages) follows the window's edges in
    // `anchors`; left and top alone, the default, leave it where it is.
    void Anchor(QWidget* control, unsigned anchors);

    // The control's place at the laid-out size (its geometry when it is not anchored).
    QRect Laid(QWidget* control) const;
    // Gives an anchored control a new place at the laid-out size, from which it goes on
    // following the window.
    void Lay(QWidget* control, const QRect& laid);
    // The size the window counts as laid out at, for a window that has taken in more controls
    // at its edge (another progress line): everything keeps its laid place, and the growth
    // beyond this size is shared out as before.
    void SetLaidSize(QSize size);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TPlace {
        unsigned Anchors = akLeft | akTop;
        QRect Laid; // its place at the size the window was laid out at
    };
    void Place(QWidget* control, const TPlace& place);
    // The program moved or sized a control itself: that is its new place at the laid-out size.
    void Moved(QWidget* control);

    QWidget* FWindow;
    QSize FLaidSize;
    std::map<QWidget*, TPlace> FPlaces;
    bool FPlacing = false;
};

} // namespace app
