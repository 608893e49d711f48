// The run's share done on the window's entry in the taskbar or dock, where the desktop shows
// one: the launcher entry signal over D-Bus that several desktops read. Nothing at all is sent
// where there is no session bus.
#pragma once

#include <QObject>
#include <QVariantMap>

namespace app {

class TTaskbarProgress : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The share, 0 to 1; sent when it has changed by a percent or more.
    void Show(double share);
    void Hide();

    // Where the desktop finds the entry: the installed menu entry's name.
    static const QString EntryAddress;
    static const QString ObjectPath;
    static const QString Interface;

private:
    void Send(const QVariantMap& properties);
    int FShown = -1; // the percent last sent; -1 while none shows
};

} // namespace app
