// Icons drawn by the program rather than kept as pictures: drawn anew at every size and
// screen scale, they stay sharp at 1.5 and 2 where a small picture would be blown up.
#pragma once

#include <QIcon>

#include <functional>

class QPainter;

namespace app {

// `draw` paints in a box of `design` × `design` units, antialiased; the icon scales it to
// whatever size and device pixel ratio it is asked for.
QIcon DrawnIcon(int design, std::function<void(QPainter&)> draw);

} // namespace app
