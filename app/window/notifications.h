// A desktop notification when a run ends while the window is not active: the freedesktop
// notification service over D-Bus, and nothing at all where there is none. Clicking the
// notification raises the window.
#pragma once

#include <QObject>
#include <QString>

#include <string>

class QWidget;

namespace app {

class TRunNotifier : public QObject {
    Q_OBJECT
public:
    explicit TRunNotifier(QWidget* window);

    // The run is over; `summary` says what it came to ("7 done, 2 failed").
    void RunEnded(const std::string& summary);

private slots:
    void ActionInvoked(uint id, const QString& action);

private:
    QWidget* FWindow;
    uint FShown = 0; // the notification last shown, to know its click
    bool FListening = false;
};

} // namespace app
