/*
 * Turns a run's share into a whole percent and broadcasts it as a D-Bus signal for the launcher
 * entry. Show and Hide both go through Send and share FShown, which suppresses repeats.
 */
#include "app/window/taskbar_progress.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <algorithm>

namespace app {

const QString TTaskbarProgress::EntryAddress = QStringLiteral("application://quillbatch.desktop");
const QString TTaskbarProgress::ObjectPath =
    QStringLiteral("/com/canonical/unity/launcherentry/quillbatch");
const QString TTaskbarProgress::Interface = QStringLiteral("com.canonical.Unity.LauncherEntry");

void TTaskbarProgress::Show(double share) {
    // The cast drops the fraction and the clamp bounds the result: 0.426 gives 42, 1.2 gives 100.
    // A following 0.42 is 42 again, so nothing is sent.
    const int percent = std::clamp(static_cast<int>(share * 100), 0, 100);
    if (percent == FShown) return;
    FShown = percent;
    Send({{QStringLiteral("progress"), percent / 100.0},
          {QStringLiteral("progress-visible"), true}});
}

void TTaskbarProgress::Hide() {
    if (FShown < 0) return;
    FShown = -1;
    Send({{QStringLiteral("progress-visible"), false}});
}

void TTaskbarProgress::Send(const QVariantMap& properties) {
    // As the notifications do: the bus the environment names now, none where it names none.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty() || address.startsWith("disabled:")) return;
    const QString named = QString::fromLocal8Bit(address);
    // Qt keeps connections by name, so including the address reuses one connection per bus and
    // opens another when the address changes.
    QDBusConnection bus =
        QDBusConnection::connectToBus(named, QStringLiteral("quillbatch ") + named);
    if (!bus.isConnected()) return;
    QDBusMessage update =
        QDBusMessage::createSignal(ObjectPath, Interface, QStringLiteral("Update"));
    update << EntryAddress << properties;
    bus.send(update);
}

} // namespace app
