// The window of the session as another process calls it: a later start of the program, or the
// browser bridge.
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariant>

#include <string>

#include "app/command_line/window_request.h"

namespace app {

class TRunningWindow : public TWindowCalls {
public:
    explicit TRunningWindow(QDBusConnection bus) : FBus(std::move(bus)) {}

    // True while a window holds the name.
    bool IsThere() const;

    std::string AddAddresses(const std::vector<std::string>& addresses,
                             const TAddOptions& options) override;
    std::string AddQueueFile(const std::string& path) override;
    std::string Download() override;
    std::string Show() override;

    // A call failed because the window gave the name up (it was closing): the caller may
    // open a window itself.
    bool Gone() const { return FGone; }
    // A call failed for another reason than the window's refusal: it could not be reached.
    bool Unreachable() const { return FUnreachable; }

private:
    std::string Call(const QString& method, const QList<QVariant>& arguments, int timeoutMs);

    QDBusConnection FBus;
    bool FGone = false;
    bool FUnreachable = false;
};

} // namespace app
