#include "app/window/palette_colours.h"

#include <QEvent>
#include <QWidget>

namespace app {

namespace {

const char* const ErrorTextProperty = "qbErrorText";
const QString KeeperName = QStringLiteral("qbErrorTextKeeper");

// Puts the error red back after the palette changes, as the widget's explicit colour would
// otherwise stay the one chosen for the old palette.
class TErrorTextKeeper : public QObject {
public:
    TErrorTextKeeper(QWidget* widget, QPalette::ColorRole text, QPalette::ColorRole background)
        : QObject(widget), FText(text), FBackground(background) {
        setObjectName(KeeperName);
        // The parent follows the application's palette; the red follows the parent.
        if (QWidget* parent = widget->parentWidget()) parent->installEventFilter(this);
    }

    void Apply(QWidget* widget) {
        FApplying = true;
        if (widget->property(ErrorTextProperty).toBool()) {
            QPalette palette =
                widget->parentWidget() ? widget->parentWidget()->palette() : widget->palette();
            palette.setColor(FText, ErrorColour(palette, FBackground));
            widget->setPalette(palette);
        } else {
            widget->setPalette(QPalette());
        }
        FApplying = false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The parent has taken in a new palette.
        if (!FApplying && event->type() == QEvent::PaletteChange && watched != parent())
            Apply(static_cast<QWidget*>(parent()));
        return false;
    }

private:
    const QPalette::ColorRole FText;
    const QPalette::ColorRole FBackground;
    bool FApplying = false;
};

} // namespace

QColor ErrorColour(const QPalette& palette, QPalette::ColorRole background) {
    return palette.color(background).lightness() < 128 ? QColor(255, 120, 120) : QColor(200, 0, 0);
}

void SetErrorText(QWidget* widget, bool error, QPalette::ColorRole textRole,
                  QPalette::ColorRole background) {
    // Found by name: the keeper has no meta-object of its own to be told apart by.
    auto* keeper = static_cast<TErrorTextKeeper*>(
        widget->findChild<QObject*>(KeeperName, Qt::FindDirectChildrenOnly));
    if (!keeper) keeper = new TErrorTextKeeper(widget, textRole, background);
    widget->setProperty(ErrorTextProperty, error);
    keeper->Apply(widget);
}

} // namespace app
