// The session bus, and the name, object and interface the window of the session is known by
// on it. The name is the application id of the desktop entry and the AppStream metadata, so
// the desktop, the software centre and the bus all know the program by one name.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace app {

inline const QString InstanceName = QStringLiteral("example.qb.quillbatch");
inline const QString InstancePath = QStringLiteral("/example/qb/quillbatch");
inline const QString InstanceInterface = QStringLiteral("example.qb.quillbatch.Window");
// The error a call gets when the window refused it; its message tells why.
inline const QString RefusedError = QStringLiteral("example.qb.quillbatch.Error.Refused");

// The session bus the environment names now: its address, or the user bus at its usual place
// where the address is not given. Not connected where there is none, or the environment
// disables it. The connection is named after the address: the library behind Qt reads the
// variable once per process, and a test brings a bus of its own after others found none.
QDBusConnection SessionBus();
// The address SessionBus connects to; empty where there is none, or it is disabled. Even a
// connection that is never made starts Qt's bus thread: a caller that may do without the bus
// asks this first.
QString SessionBusAddress();

} // namespace app
