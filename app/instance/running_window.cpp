/*
 * Forwards requests to the window that holds the name on the session bus, as blocking D-Bus calls.
 * The requests turn their arguments into Qt types and go through Call, which returns an empty
 * string on success and otherwise the reason as text. Call also records in FUnreachable and FGone
 * that the window could not be reached.
 */
#include "app/instance/running_window.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "app/gui_thread/qt_text.h"
#include "app/instance/session_bus.h"

namespace app {

namespace {

// The bus's own limit for a call, which most calls take.
constexpr int CallTimeOutMs = 25000;
// Ten thousand links from a page take their time to go into the list.
constexpr int AddTimeOutMs = 120000;

} // namespace

bool TRunningWindow::IsThere() const {
    return FBus.isConnected() && FBus.interface()->isServiceRegistered(InstanceName);
}

std::string TRunningWindow::Call(const QString& method, const QList<QVariant>& arguments,
                                 int timeoutMs) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(InstanceName, InstancePath, InstanceInterface, method);
    call.setArguments(arguments);
    // A timeout comes back as an ErrorMessage too, so it takes the failure path below.
    const QDBusMessage reply = FBus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ErrorMessage) return "";
    // A refusal proves the window is answering, so neither flag is touched.
    if (reply.errorName() == RefusedError) return S(reply.errorMessage());
    FUnreachable = true;
    // A name still held means a window that is there but silent; a lost bus connection counts as
    // gone.
    FGone = !IsThere();
    if (FGone) return "the open window has closed";
    return "the open window does not answer (" + S(reply.errorMessage()) + ")";
}

std::string TRunningWindow::AddAddresses(const std::vector<std::string>& addresses,
                                         const TAddOptions& options) {
    QStringList urls;
    for (const std::string& address : addresses) urls << Q(address);
    QVariantMap map;
    // The keys must match those in ReadOptions, which refuses the call over an unknown one.
    const std::pair<const char*, const std::optional<std::string>*> fields[] = {
        {"destination", &options.Destination},
        {"referer", &options.Referer},
        {"cookies", &options.Cookies}};
    for (const auto& [name, value] : fields) {
        // An unset option is left out, while an empty string is still sent.
        if (*value) map.insert(QString::fromLatin1(name), Q(**value));
    }
    return Call(QStringLiteral("AddAddresses"), {urls, map}, AddTimeOutMs);
}

std::string TRunningWindow::AddQueueFile(const std::string& path) {
    return Call(QStringLiteral("AddQueueFile"), {Q(path)}, CallTimeOutMs);
}

std::string TRunningWindow::Download() {
    return Call(QStringLiteral("Download"), {}, CallTimeOutMs);
}

std::string TRunningWindow::Show() {
    return Call(QStringLiteral("Show"), {}, CallTimeOutMs);
}

} // namespace app
