#include "app/window/notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <QWidget>

#include "app/gui_thread/qt_text.h"
#include "app/instance/session_bus.h"
#include "app/window/session_window.h"

namespace app {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

TRunNotifier::TRunNotifier(QWidget* window) : QObject(window), FWindow(window) {}

void TRunNotifier::RunEnded(const std::string& summary) {
    if (FWindow->isActiveWindow()) return;
    // Without a session bus there is no notification service to find, and no thread of Qt's
    // bus is started for nothing.
    if (SessionBusAddress().isEmpty()) return;
    QDBusConnection bus = SessionBus();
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
           << QVariantMap{{QStringLiteral("desktop-entry"), InstanceName}} << int32_t(-1);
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
    BringToFront(FWindow);
}

} // namespace app
