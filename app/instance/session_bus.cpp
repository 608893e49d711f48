/*
 * Works out the bus address from the environment afresh on each call, and connects under a name
 * holding that address, so a changed address gets its own connection.
 */
#include "app/instance/session_bus.h"

#include <sys/stat.h>

#include <QByteArray>

namespace app {

namespace {

// A value in a bus address: every byte but a few is written %XX.
QString AddressValue(const QByteArray& bytes) {
    QString value;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xC3 would otherwise be negative and not give two
        // hex digits.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= 'a' && byte <= 'z') || byte == '-' || byte == '_' ||
                           byte == '/' || byte == '.' || byte == '\\' || byte == '*';
        // The first percent sign stays and %1 is replaced, so a space (0x20) becomes %20.
        value +=
            plain ? QString(QChar(byte)) : QStringLiteral("%%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return value;
}

} // namespace

QString SessionBusAddress() {
    QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray socket = runtime + "/bus";
        struct stat info {};
        // With the variable unset the path would be /bus, hence the emptiness test; anything but
        // an existing socket leaves the address empty.
        if (!runtime.isEmpty() && ::stat(socket.constData(), &info) == 0 && S_ISSOCK(info.st_mode))
            address = "unix:path=" + AddressValue(socket).toUtf8();
    }
    if (address.startsWith("disabled:")) return {};
    return QString::fromLocal8Bit(address);
}

QDBusConnection SessionBus() {
    const QString address = SessionBusAddress();
    // No connection is tried where there is nothing to connect to.
    if (address.isEmpty()) return QDBusConnection(QStringLiteral("quillbatch without a bus"));
    return QDBusConnection::connectToBus(address, QStringLiteral("quillbatch ") + address);
}

} // namespace app
