// The window may be resized: the queue lists and the page areas grow with it, and the status
// area keeps to the bottom edge, its progress lines widening and Abort keeping to the right.
#include "app/window/anchors.h"
#include "app/window/form1.h"

using app::akBottom;
using app::akLeft;
using app::akRight;
using app::akTop;

void TForm1::AnchorControls() {
    auto* anchors = new app::TAnchors(this);
    anchors->Anchor(PageControl1, akLeft | akTop | akRight | akBottom);
    // Below the pages every control keeps to the bottom edge, however many there are.
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control != PageControl1 && !control->isWindow())
            anchors->Anchor(control, akLeft | akBottom);
    }
    Status().Anchor(*anchors);

    const unsigned wide = akLeft | akTop | akRight;
    const unsigned everyWay = akLeft | akTop | akRight | akBottom;
    const unsigned right = akTop | akRight;
    const unsigned bottom = akLeft | akBottom;
    const unsigned bottomRight = akRight | akBottom;
    const std::pair<QWidget*, unsigned> pages[] = {
        // Download Queue.
        {AddressEdit, wide}, {AddButton, right}, {ListBox3, everyWay},   {Button4, bottom},
        {Button7, bottom},   {Button5, bottom},  {Button3, bottomRight},
    };
    for (const auto& [control, edges] : pages) anchors->Anchor(control, edges);
    FScanner->Anchor(*anchors);
    FSequential->Anchor(*anchors);
    FConfiguration->Anchor(*anchors);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Status().FitLines();
    FScanner->PlacePageError();
}
