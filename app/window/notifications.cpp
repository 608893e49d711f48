#include "app/window/notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <QWidget>

#include "app/gui_thread/qt_text.h"

namespace app {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

TRunNotifier::TRunNotifier(QWidget* window) : QObject(window), FWindow(window) {}

QDBusConnection TRunNotifier::Bus() {
    // The address as the environment gives it now, and a connection named after it: the
    // library behind Qt reads the variable once per process, and a test brings a bus of its
    // own after others have found none.
    const QString address = QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    return QDBusConnection::connectToBus(address, QStringLiteral("quillbatch ") + address);
}

void TRunNotifier::RunEnded(const std::string& summary) {
    if (FWindow->isActiveWindow()) return;
    // A desktop session names its bus; without one, or with one it has disabled, there is no
    // notification service to find, and no D-Bus connection (nor its thread) is started in vain.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty() || address.startsWith("disabled:")) return;
    QDBusConnection bus = Bus();
    if (!bus.isConnected()) return;
    if (!FListening) {
        FListening = bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                                 SLOT(ActionInvoked(uint, QString)));
    }
    QDBusMessage notify =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    notify << QStringLiteral("Quillbatch") << FShown << QStringLiteral("quillbatch")
           << QStringLiteral("Downloads finished") << Q(summary)
           << QStringList{QStringLiteral("default"), QStringLiteral("Show")}
           << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("quillbatch")}}
           << int32_t(-1);
    // Never waited for: a slow or missing service must not hold up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                const QDBusPendingReply<uint> reply = *call;
                if (reply.isValid()) FShown = reply.value();
                call->deleteLater();
            });
}

void TRunNotifier::ActionInvoked(uint id, const QString&) {
    if (id != FShown) return;
    FWindow->show();
    FWindow->setWindowState(FWindow->windowState() & ~Qt::WindowMinimized);
    FWindow->raise();
    FWindow->activateWindow();
}

} // namespace app
