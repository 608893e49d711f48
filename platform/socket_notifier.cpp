#include "platform/socket_notifier.h"

#include <cerrno>

namespace platform::detail {

namespace {

// The wake-up's key in the poller; socket handles start far above it.
constexpr uint64_t kWakeupKey = 0;

} // namespace

TSocketNotifier& TSocketNotifier::Instance() {
    static TSocketNotifier* notifier = new TSocketNotifier;
    return *notifier;
}

int TSocketNotifier::Prepare() {
    if (FWakeFd >= 0) return 0;
    const int poller = FPoller >= 0 ? FPoller.load() : posix::CreatePoller();
    if (poller < 0) return WSAENOBUFS;
    FPoller = poller;
    FWakeFd = posix::CreateWakeup(poller, kWakeupKey);
    if (FWakeFd < 0) return WSAENOBUFS;
    return 0;
}

void TSocketNotifier::Start() {
    FStop = false;
    FThread = std::thread([this] { Run(); });
}

void TSocketNotifier::Stop() {
    if (!FThread.joinable()) return;
    FStop = true;
    posix::SignalWakeup(FWakeFd);
    FThread.join();
}

void TSocketNotifier::Notify(TSocket& socket, long event, int error, std::vector<TPost>& posts) {
    if (!(socket.Events & event) || !socket.Window) return;
    posts.push_back(
        TPost{socket.Window, socket.Message, socket.Handle,
              WSAMAKESELECTREPLY(static_cast<uint16_t>(event), static_cast<uint16_t>(error))});
}

void TSocketNotifier::Deliver(const std::vector<TPost>& posts) {
    for (const auto& post : posts) PostMessage(post.Window, post.Message, post.Socket, post.LParam);
}

void TSocketNotifier::Arm(TSocket& socket) {
    if (socket.Closed) return;
    unsigned interest = 0;
    if (socket.State == TSocketState::Connecting) {
        interest = posix::kWantWrite;
    } else if (socket.State == TSocketState::Connected && !socket.PeerClosed) {
        // The peer's close is always watched, even without FD_CLOSE selected: once it has come,
        // the socket stays readable for good and must not be watched for reading any more.
        interest = posix::kWantPeerClose;
        if (socket.ReadWanted && (socket.Events & FD_READ)) interest |= posix::kWantRead;
    }
    const int poller = FPoller;
    if (interest == 0 || poller < 0) {
        if (socket.Watched && poller >= 0) posix::Unwatch(poller, socket.Fd);
        socket.Watched = false;
        socket.ArmedInterest = 0;
        return;
    }
    if (socket.Watched && socket.ArmedInterest == interest) return;
    if (posix::Watch(poller, socket.Fd, socket.Handle, interest, socket.Watched)) {
        socket.Watched = true;
        socket.ArmedInterest = interest;
    }
}

void TSocketNotifier::Unwatch(TSocket& socket) {
    if (socket.Watched) posix::Unwatch(FPoller, socket.Fd);
    socket.Watched = false;
}

void TSocketNotifier::ReadTaken(TSocket& socket) {
    std::lock_guard lock(socket.Mutex);
    if (socket.ReadWanted) return;
    socket.ReadWanted = true;
    Arm(socket);
}

void TSocketNotifier::HandleReadiness(const posix::TReadiness& ready) {
    std::shared_ptr<TSocket> socket = TSocketTable::Instance().Find(ready.Key);
    if (!socket) return;
    std::vector<TPost> posts;
    {
        std::lock_guard lock(socket->Mutex);
        if (socket->Closed) return;
        socket->ArmedInterest = 0; // the one-shot watch has fired
        if (socket->State == TSocketState::Connecting) {
            if (ready.Writable || ready.Error || ready.PeerClosed) {
                int error = posix::TakeSocketError(socket->Fd);
                if (error == 0 && !ready.Writable) error = ECONNREFUSED;
                socket->State = error == 0 ? TSocketState::Connected : TSocketState::Failed;
                Notify(*socket, FD_CONNECT, error == 0 ? 0 : WinsockErrorFromErrno(error), posts);
            }
        } else if (socket->State == TSocketState::Connected) {
            if (ready.PeerClosed || ready.Error) socket->PeerClosed = true;
            // Readable only because the peer's FIN came is no data; otherwise FD_READ goes out
            // even if a reader on another thread has already taken the bytes, as on the
            // platform, where a reader must always be ready for an FD_READ with nothing to read.
            const bool endOnly = ready.PeerClosed && posix::BytesWaiting(socket->Fd) == 0;
            if (ready.Readable && !endOnly && socket->ReadWanted && (socket->Events & FD_READ)) {
                socket->ReadWanted = false;
                Notify(*socket, FD_READ, 0, posts);
            }
            if (socket->PeerClosed && !socket->CloseReported && (socket->Events & FD_CLOSE)) {
                socket->CloseReported = true;
                // The pending error itself is left for the reader's recv to meet: taking it here
                // would turn a reset into what looks like a clean end of the data.
                Notify(*socket, FD_CLOSE, ready.Error ? WSAECONNRESET : 0, posts);
            }
        }
        Arm(*socket);
    }
    Deliver(posts);
}

void TSocketNotifier::Run() {
    posix::TReadiness ready[64];
    for (;;) {
        const int n = posix::WaitReadiness(FPoller, ready, 64);
        for (int i = 0; i < n; ++i) {
            if (ready[i].Key == kWakeupKey) {
                posix::DrainWakeup(FWakeFd);
                if (FStop) return;
                continue;
            }
            HandleReadiness(ready[i]);
        }
    }
}

} // namespace platform::detail
