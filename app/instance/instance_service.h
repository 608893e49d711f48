// The window of the session on the bus: the first window takes the name, and every later start
// (a terminal's, a file manager's, the browser bridge's) calls it instead of opening a window
// of its own. The calls go to the window's own handlers.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <string>
#include <vector>

#include "app/command_line/window_request.h"

namespace app {

class TInstanceService : public QObject, protected QDBusContext {
    Q_OBJECT
    // The same as InstanceInterface (session_bus.h), written out for moc.
    Q_CLASSINFO("D-Bus Interface", "example.qb.quillbatch.Window")

public:
    enum class TClaim {
        NoBus, // no session bus: the window opens, and no later start finds it
        Owner, // this process holds the name now
        Taken, // another window holds it
    };

    explicit TInstanceService(QObject* parent = nullptr);
    // Gives the name up.
    ~TInstanceService() override;

    // Takes the name for this process. The calls are taken from the moment the name is held;
    // those that come before Answer wait for it.
    TClaim Claim();
    // Gives the name up, so that a start from now on opens a window of its own instead of
    // calling one that is closing.
    void Release();
    // The window that answers the calls from now on.
    void Answer(TWindowCalls& window);

public slots:
    // The interface's calls; a refusal is an error reply (RefusedError) that tells why.
    void AddAddresses(const QStringList& urls, const QVariantMap& options);
    void AddQueueFile(const QString& path);
    void Download();
    void Show();

private:
    using TCall = std::function<std::string(TWindowCalls&)>;
    struct TWaiting {
        QDBusMessage Message;
        QDBusConnection Bus;
        TCall Call;
    };
    // Runs the call now, or once the window answers.
    void Take(TCall call);
    static QDBusMessage Reply(const QDBusMessage& message, const std::string& refusal);

    QDBusConnection FBus;
    bool FOwner = false;
    TWindowCalls* FWindow = nullptr;
    std::vector<TWaiting> FWaiting;
};

} // namespace app
