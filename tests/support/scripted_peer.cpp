/*
 * Plays a TCP server from a script: a thread accepts one connection after another, carries out the
 * steps written for it and records what the client sent and whether it closed. That thread does
 * its waiting in WaitFor, which polls the socket at hand, the wake descriptor and the parked
 * connections together, so that finished connections are still recorded while the current one
 * runs. The test's thread reads the records under the mutex and waits on the condition variable;
 * Stop sets the flag, wakes the poll and joins. The loopback helpers for addresses, ports and URLs
 * serve the peer and other fixtures alike.
 */
#include "tests/support/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace qbtest {

namespace {

using TClock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The socket address of `address` ("127.0.0.1" or "::1") and `port`; returns its length.
socklen_t SocketAddress(const std::string& address, uint16_t port, sockaddr_storage& storage) {
    storage = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // inet_pton returns 1 only for a well-formed address of the given family, so the text itself
    // picks the family. A name such as localhost fits neither and ends in the exception.
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return sizeof *v4;
    }
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        return sizeof *v6;
    }
    throw std::runtime_error("not an address: " + address);
}

} // namespace

// The socket is bound but does not listen, so a connect to it is refused until the caller calls
// listen. The port works both ways: 0 lets the system choose, and the number in use comes back in
// it. The caller owns the descriptor.
int BoundLoopbackSocket(const std::string& address, uint16_t& port, int flags) {
    sockaddr_storage storage;
    socklen_t length = SocketAddress(address, port, storage);
    int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (fd < 0) Fail("socket");
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        close(fd);
        Fail("bind " + address + " port " + std::to_string(port));
    }
    getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    port =
        ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

namespace {

// Turns a deadline into a timeout for poll. Without one it is -1, which waits without end. The
// time left is rounded up, so that 0.4 ms gives 1 and not a busy loop of zero timeouts. A past
// deadline gives 0, and one over a minute away gives 60000, after which WaitFor simply goes round
// again.
int PollTimeout(std::optional<TClock::time_point> deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - TClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

} // namespace

TStep ExpectBytes(size_t count) {
    return {TStep::TKind::ReadBytes, {}, {}, count, 0};
}
TStep Send(std::string bytes, std::vector<size_t> chunks) {
    return {TStep::TKind::Send, std::move(bytes), std::move(chunks), 0, 0};
}
TStep Pause(int ms) {
    return {TStep::TKind::Pause, {}, {}, 0, ms};
}

std::string LoopbackUrl(const std::string& host, uint16_t port, const std::string& path) {
    std::string url = "http://" + host + ":" + std::to_string(port);
    // An empty path becomes "/" and "a.bin" becomes "/a.bin".
    if (path.empty() || path[0] != '/') url += '/';
    return url + path;
}

std::vector<std::string> LoopbackAddresses(TLoopback loopback) {
    switch (loopback) {
    case TLoopback::Ipv4:
        return {"127.0.0.1"};
    case TLoopback::Ipv6:
        return {"::1"};
    case TLoopback::Both:
        break;
    }
    // The order counts for callers that take the first entry, as TNginxFixture::Url does.
    return {"127.0.0.1", "::1"};
}

std::string UrlHost(const std::string& address) {
    return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

uint16_t FreeLoopbackPort(TLoopback loopback) {
    const std::vector<std::string> addresses = LoopbackAddresses(loopback);
    // The port the system picks on the first address may be taken on another; another pick
    // will do.
    for (int tries = 1;; ++tries) {
        uint16_t port = 0;
        std::vector<int> held;
        try {
            // The first bind asks for port 0 and gets a number; the next one asks for that same
            // number while the first socket still holds it.
            for (const std::string& address : addresses)
                held.push_back(BoundLoopbackSocket(address, port));
        } catch (const std::runtime_error&) {
            // Earlier failures go on to the close below and another try; the twentieth reaches the
            // caller.
            if (tries == 20) throw;
        }
        for (int fd : held) close(fd);
        // Fewer sockets than addresses means that a bind failed. The returned port is no longer
        // reserved, so callers must be ready to lose it, as the fixtures are with their repeated
        // attempts.
        if (held.size() == addresses.size()) return port;
    }
}

// Tells that something listens on the port, not which process it is.
bool PortAnswers(uint16_t port, const std::string& address) {
    sockaddr_storage storage;
    const socklen_t length = SocketAddress(address, port, storage);
    int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A loopback connect is answered at once, by the listener or by a reset.
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
    close(fd);
    return ok;
}

// The peer's thread owns the sockets; the test's thread sees only the records, under the mutex.
struct TScriptedPeer::TState {
    // The script, the mode, the descriptors and the port are set before the thread starts and stay
    // unchanged while it runs, so they are read without the lock.
    std::vector<TConn> Script;
    bool Endless = false; // the silent server: every connection, however many, goes silent
    int ListenFd = -1;
    int WakeFd = -1;
    uint16_t Port = 0;
    std::atomic<bool> Stopping{false};
    std::thread Thread;

    mutable std::mutex Mutex;
    std::condition_variable Changed;
    std::vector<TConnRecord> Records;
    bool ScriptDone = false;

    // Connections that are past their script but still open: closed by us and waiting for the
    // client's close, or silent. Their input is recorded whenever the thread waits.
    std::vector<std::pair<int, size_t>> Parked;

    void Run();
    void RunConn(int fd, size_t index, const TConn& steps);
    // Waits until `fd` is ready for `events` (true), or until the deadline or a stop (false),
    // serving the parked connections meanwhile.
    bool WaitFor(int fd, short events, std::optional<TClock::time_point> deadline);
    // Reads what is there into the record. Returns the number of bytes, 0 when the client has
    // closed or reset the connection (and marks it so), or -1 when nothing is waiting.
    ssize_t ReadInto(int fd, size_t index);
    // The slot is a position in Parked, unlike index, which is one in Records. The call may remove
    // that slot.
    void DrainParked(size_t slot);
    void Update(size_t index, const std::string& bytes, bool closed);
    // Hands the descriptor over: the caller must not close it afterwards, since DrainParked or the
    // end of Run does.
    void Park(int fd, size_t index) { Parked.emplace_back(fd, index); }
};

void TScriptedPeer::TState::Update(size_t index, const std::string& bytes, bool closed) {
    {
        std::lock_guard lock(Mutex);
        Records[index].Received += bytes;
        if (closed) Records[index].ClientClosed = true;
    }
    // Notified after the lock is released, so that a woken waiter can take it at once.
    Changed.notify_all();
}

ssize_t TScriptedPeer::TState::ReadInto(int fd, size_t index) {
    char buffer[65536];
    ssize_t n;
    do {
        // The accepted sockets are blocking, so this flag is what lets the loops that read until
        // nothing is left come to an end.
        n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        Update(index, std::string(buffer, static_cast<size_t>(n)), false);
        return n;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
    Update(index, "", true); // a FIN or a reset from the client
    return 0;
}

void TScriptedPeer::TState::DrainParked(size_t slot) {
    auto [fd, index] = Parked[slot];
    ssize_t n;
    while ((n = ReadInto(fd, index)) > 0) {
    }
    // At -1 the client is still connected with nothing more to read for now, so the connection
    // stays parked. Only at 0, when the client has closed, is our side closed too.
    if (n < 0) return;
    close(fd);
    Parked.erase(Parked.begin() + static_cast<std::ptrdiff_t>(slot));
}

bool TScriptedPeer::TState::WaitFor(int fd, short events,
                                    std::optional<TClock::time_point> deadline) {
    for (;;) {
        if (Stopping) return false;
        // Slot 0 is the wake descriptor, slot 1 is fd if there is one, and the parked connections
        // follow. A negative fd, as in a pause, leaves just the first and the last of these.
        std::vector<pollfd> fds{{WakeFd, POLLIN, 0}};
        if (fd >= 0) fds.push_back({fd, events, 0});
        size_t firstParked = fds.size();
        for (auto& [parkedFd, index] : Parked) fds.push_back({parkedFd, POLLIN, 0});

        int ready = poll(fds.data(), fds.size(), PollTimeout(deadline));
        if (ready < 0 && errno != EINTR) Fail("poll");
        // Nothing reads the wake descriptor, so once Stop has written to it every later poll
        // returns at once.
        if (Stopping) return false;
        // Backwards, so that dropping a closed connection leaves the other slots in place.
        for (size_t i = fds.size(); i-- > firstParked;) {
            if (fds[i].revents != 0) DrainParked(i - firstParked);
        }
        // Errors and hang-ups count as ready too; the caller's own recv or send then finds out
        // which it is.
        if (fd >= 0 && ready > 0 && fds[1].revents != 0) return true;
        if (deadline && TClock::now() >= *deadline) return false;
    }
}

// Carries out the steps in order. On each return the descriptor has been either parked or closed,
// so Run does not touch it again.
void TScriptedPeer::TState::RunConn(int fd, size_t index, const TConn& steps) {
    size_t consumed = 0; // bytes of this connection that earlier read steps accounted for
    // Once set, later read and send steps do nothing, while a pause still waits and an ending step
    // still takes effect. A client that shuts down only its sending side counts as gone as well.
    bool clientGone = false;
    for (const TStep& step : steps) {
        if (Stopping) break;
        switch (step.Kind) {
        case TStep::TKind::ReadRequest:
        case TStep::TKind::ReadBytes:
        case TStep::TKind::ReadUntilClose: {
            // Each read step looks only at what arrived after the previous one ended.
            auto satisfied = [&]() -> bool {
                std::lock_guard lock(Mutex);
                const std::string& got = Records[index].Received;
                if (step.Kind == TStep::TKind::ReadBytes) {
                    // With 10 bytes consumed and a count of 5, the step needs 15 received; if 18
                    // have come, the last 3 are left for the next read step.
                    if (got.size() < consumed + step.Count) return false;
                    consumed += step.Count;
                    return true;
                }
                if (step.Kind == TStep::TKind::ReadRequest) {
                    size_t end = got.find("\r\n\r\n", consumed);
                    if (end == std::string::npos) return false;
                    // The request ends at its blank line: if that is found at 36, consumed becomes
                    // 40. A body or a further request behind it is left for the following read
                    // steps.
                    consumed = end + 4;
                    return true;
                }
                // ReadUntilClose is not satisfied by any bytes; the client's close or a stop ends
                // it.
                return false;
            };
            // Checked before waiting, because an earlier read may already have brought what this
            // step needs.
            while (!clientGone && !satisfied()) {
                if (!WaitFor(fd, POLLIN, std::nullopt)) break;
                if (ReadInto(fd, index) == 0) clientGone = true;
            }
            break;
        }
        case TStep::TKind::Send: {
            size_t pos = 0, piece = 0;
            while (pos < step.Bytes.size() && !clientGone) {
                size_t size = step.Bytes.size() - pos;
                // The chunk sizes are used in rotation, and 0 counts as 1. For example, 10 bytes
                // with chunks 3 and 4 go out as 3, 4 and 3.
                if (!step.Chunks.empty()) {
                    size = std::min(size,
                                    std::max<size_t>(1, step.Chunks[piece++ % step.Chunks.size()]));
                }
                size_t end = pos + size;
                // A send may take only part of a piece when the client reads slowly, so the rest
                // is offered again from pos.
                while (pos < end) {
                    if (!WaitFor(fd, POLLOUT, std::nullopt)) return Park(fd, index);
                    ssize_t n =
                        send(fd, step.Bytes.data() + pos, end - pos, MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n > 0) {
                        pos += static_cast<size_t>(n);
                    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                        // The client reset or closed the connection; what it sent stays recorded.
                        Update(index, "", true);
                        clientGone = true;
                        break;
                    }
                }
            }
            break;
        }
        case TStep::TKind::Pause:
            // This connection is not watched meanwhile: its input waits in the kernel for a later
            // step. A stop cuts the pause short.
            WaitFor(-1, 0, TClock::now() + std::chrono::milliseconds(step.Ms));
            break;
        case TStep::TKind::Close:
            // Only the sending half is closed. A full close with input still unread would send a
            // reset, which could cost the client the end of the answer.
            shutdown(fd, SHUT_WR);
            return Park(fd, index);
        case TStep::TKind::Reset: {
            // Keep what the client sent before the reset throws it away.
            while (ReadInto(fd, index) > 0) {
            }
            // Lingering for 0 seconds makes close send a reset instead of the usual FIN.
            linger abortive{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            close(fd);
            return;
        }
        case TStep::TKind::Silent:
            return Park(fd, index);
        }
    }
    // A script without an ending closes cleanly.
    shutdown(fd, SHUT_WR);
    Park(fd, index);
}

void TScriptedPeer::TState::Run() {
    for (size_t index = 0; Endless || index < Script.size(); ++index) {
        // Scripted peers have their records from the start. The endless one adds each before its
        // connection comes, so that Records[index] exists when it is written to.
        if (Endless) {
            std::lock_guard lock(Mutex);
            Records.emplace_back();
        }
        if (!WaitFor(ListenFd, POLLIN, std::nullopt)) break;
        int fd = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // At index 0 this wraps round, and the loop's increment brings it back to 0.
            --index; // the connection vanished before we took it; serve the next one in its place
            if (Endless) {
                std::lock_guard lock(Mutex);
                Records.pop_back();
            }
            continue;
        }
        // Without this the kernel may hold back a small piece and join it with the next, which
        // would undo the chunks of a send step.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        {
            std::lock_guard lock(Mutex);
            Records[index].Accepted = true;
        }
        Changed.notify_all();
        if (Endless)
            Park(fd, index);
        else
            RunConn(fd, index, Script[index]);
    }
    {
        std::lock_guard lock(Mutex);
        // A stop that came first leaves this false, so Wait does not report a script that was cut
        // short.
        ScriptDone = !Stopping;
    }
    Changed.notify_all();
    // Goes on recording and closing parked connections; with no deadline, only a stop ends it.
    while (WaitFor(-1, 0, std::nullopt)) {
    }
    // Stopping: record the last bytes and closes, then let go of every connection.
    while (!Parked.empty()) {
        auto [fd, index] = Parked.back();
        while (ReadInto(fd, index) > 0) {
        }
        close(fd);
        Parked.pop_back();
    }
}

TScriptedPeer::TScriptedPeer(std::vector<TConn> script, const std::string& address, uint16_t port)
    : State(std::make_unique<TState>()) {
    State->Script = std::move(script);
    State->Records.resize(State->Script.size());
    StartThread(address, port);
}

TScriptedPeer::TScriptedPeer(TEndless) : State(std::make_unique<TState>()) {
    State->Endless = true;
    StartThread("127.0.0.1", 0);
}

// Binding and listening happen on the caller's thread, so that a failure is thrown from the
// constructor and a client can connect as soon as it returns.
void TScriptedPeer::StartThread(const std::string& address, uint16_t port) {
    State->Port = port;
    State->ListenFd = BoundLoopbackSocket(address, State->Port);
    if (listen(State->ListenFd, 64) != 0) Fail("listen");
    State->WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (State->WakeFd < 0) Fail("eventfd");
    // The thread holds a bare pointer to the state, so it must be joined before the state is
    // destroyed; the destructor does so through Stop.
    State->Thread = std::thread([s = State.get()] { s->Run(); });
}

TScriptedPeer::~TScriptedPeer() {
    Stop();
}

void TScriptedPeer::Stop() {
    // After the first call the thread has been joined, so a second one does nothing.
    if (!State->Thread.joinable()) return;
    // Set before the write below, so that the woken thread finds it.
    State->Stopping = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(State->WakeFd, &one, sizeof one);
    State->Thread.join();
    // The thread polls both descriptors, so they are closed only after the join.
    close(State->ListenFd);
    close(State->WakeFd);
    State->Changed.notify_all();
}

uint16_t TScriptedPeer::Port() const {
    return State->Port;
}

std::string TScriptedPeer::Url(const std::string& path, const std::string& host) const {
    return LoopbackUrl(host, State->Port, path);
}

bool TScriptedPeer::Wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(State->Mutex);
    // The condition is tested before the first wait, so a script that has already ended gives true
    // at once.
    return State->Changed.wait_for(lock, limit, [&] { return State->ScriptDone; });
}

bool TScriptedPeer::WaitClientClosed(size_t index, std::chrono::milliseconds limit) {
    std::unique_lock lock(State->Mutex);
    // An index without a record is no error: the endless server may add it during the wait, so the
    // bound is tested each time.
    return State->Changed.wait_for(lock, limit, [&] {
        return index < State->Records.size() && State->Records[index].ClientClosed;
    });
}

TConnRecord TScriptedPeer::Record(size_t index) const {
    std::lock_guard lock(State->Mutex);
    return index < State->Records.size() ? State->Records[index] : TConnRecord{};
}

size_t TScriptedPeer::Accepted() const {
    std::lock_guard lock(State->Mutex);
    // Records exist before their connections do, so their number alone would count too many.
    return static_cast<size_t>(std::count_if(State->Records.begin(), State->Records.end(),
                                             [](const TConnRecord& r) { return r.Accepted; }));
}

TRefusedPort::TRefusedPort(const std::string& address, uint16_t port) : PortNumber(port) {
    // Holding the bound port without listening gets connects refused and keeps the port from being
    // given to another socket.
    Fd = BoundLoopbackSocket(address, PortNumber);
}
TRefusedPort::~TRefusedPort() {
    close(Fd);
}
std::string TRefusedPort::Url(const std::string& path, const std::string& host) const {
    return LoopbackUrl(host, PortNumber, path);
}

// The endless peer parks each connection as soon as it is accepted, so a client connects but gets
// no byte back.
TSilentServer::TSilentServer() : Peer(new TScriptedPeer(TScriptedPeer::TEndless{})) {}
TSilentServer::~TSilentServer() = default;
uint16_t TSilentServer::Port() const {
    return Peer->Port();
}
std::string TSilentServer::Url(const std::string& path, const std::string& host) const {
    return Peer->Url(path, host);
}
size_t TSilentServer::Accepted() const {
    return Peer->Accepted();
}

} // namespace qbtest
