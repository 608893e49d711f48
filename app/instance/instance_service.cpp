#include "app/instance/instance_service.h"

#include <QDBusConnectionInterface>

#include <exception>
#include <utility>

#include "app/gui_thread/qt_text.h"
#include "app/instance/session_bus.h"

namespace app {

namespace {

// The options of AddAddresses; an unknown key or a value of another type is refused rather
// than dropped, so that a caller's slip does not go unnoticed.
std::string ReadOptions(const QVariantMap& given, TAddOptions& options) {
    for (auto option = given.begin(); option != given.end(); ++option) {
        std::optional<std::string>* field =
            option.key() == QStringLiteral("destination") ? &options.Destination
            : option.key() == QStringLiteral("referer")   ? &options.Referer
            : option.key() == QStringLiteral("cookies")   ? &options.Cookies
                                                          : nullptr;
        if (field == nullptr) return "Unknown option \"" + S(option.key()) + "\"";
        if (option.value().typeId() != QMetaType::QString)
            return "The option \"" + S(option.key()) + "\" is not a string";
        *field = S(option.value().toString());
    }
    return "";
}

} // namespace

TInstanceService::TInstanceService(QObject* parent)
    : QObject(parent), FBus(QStringLiteral("quillbatch without a bus")) {}

TInstanceService::~TInstanceService() {
    Release();
}

TInstanceService::TClaim TInstanceService::Claim() {
    FBus = SessionBus();
    if (!FBus.isConnected()) return TClaim::NoBus;
    // The object is there before the name: a call that comes at once finds it.
    if (!FBus.registerObject(InstancePath, this, QDBusConnection::ExportAllSlots))
        return TClaim::NoBus;
    if (FBus.registerService(InstanceName)) {
        FOwner = true;
        return TClaim::Owner;
    }
    FBus.unregisterObject(InstancePath);
    // Refused for another reason (a bus that forbids the name): the window opens on its own.
    return FBus.interface()->isServiceRegistered(InstanceName) ? TClaim::Taken : TClaim::NoBus;
}

void TInstanceService::Release() {
    if (!FOwner) return;
    FOwner = false;
    FBus.unregisterService(InstanceName);
    FBus.unregisterObject(InstancePath);
}

void TInstanceService::Answer(TWindowCalls& window) {
    FWindow = &window;
    std::vector<TWaiting> waiting = std::move(FWaiting);
    FWaiting.clear();
    for (TWaiting& call : waiting) call.Bus.send(Reply(call.Message, call.Call(window)));
}

QDBusMessage TInstanceService::Reply(const QDBusMessage& message, const std::string& refusal) {
    return refusal.empty() ? message.createReply()
                           : message.createErrorReply(RefusedError, Q(refusal));
}

void TInstanceService::Take(TCall call) {
    // The slots answer the bus alone: there is no reply to give anyone else.
    if (!calledFromDBus()) return;
    // The window's handlers report what goes wrong as text; an exception is one more reason.
    TCall guarded = [call = std::move(call)](TWindowCalls& window) -> std::string {
        try {
            return call(window);
        } catch (const std::exception& error) {
            return error.what();
        }
    };
    if (FWindow == nullptr) {
        setDelayedReply(true);
        FWaiting.push_back({message(), connection(), std::move(guarded)});
        return;
    }
    const std::string refusal = guarded(*FWindow);
    if (!refusal.empty()) sendErrorReply(RefusedError, Q(refusal));
}

void TInstanceService::AddAddresses(const QStringList& urls, const QVariantMap& options) {
    TAddOptions read;
    const std::string problem = ReadOptions(options, read);
    std::vector<std::string> addresses;
    addresses.reserve(static_cast<size_t>(urls.size()));
    for (const QString& url : urls) addresses.push_back(S(url));
    Take([problem, addresses = std::move(addresses), read](TWindowCalls& window) {
        return problem.empty() ? window.AddAddresses(addresses, read) : problem;
    });
}

void TInstanceService::AddQueueFile(const QString& path) {
    Take([path = S(path)](TWindowCalls& window) { return window.AddQueueFile(path); });
}

void TInstanceService::Download() {
    Take([](TWindowCalls& window) { return window.Download(); });
}

void TInstanceService::Show() {
    Take([](TWindowCalls& window) { return window.Show(); });
}

} // namespace app
