/*
 * Passes bytes between clients and a server on loopback, with one acceptor thread and one pump
 * thread for each accepted connection. The acceptor marks the first connection; the pump of a
 * later one counts itself as held and sleeps until Release() or the destructor wakes it, and
 * connects to the server only after that. The threads meet in TState, under one mutex and one
 * condition variable. Loops that wait on sockets poll for 20 ms at a time, so that they notice a
 * stop.
 */
#include "tests/support/holding_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/scripted_peer.h"

namespace qbtest {

// The ports and ListenFd are set before the acceptor starts and stay unchanged while threads run,
// so they are read without the lock. Mutex guards the flags, the counters and both vectors for as
// long as the acceptor or a pump may touch them.
struct THoldingRelay::TState {
    uint16_t ServerPort = 0;
    uint16_t Port = 0;
    int ListenFd = -1;
    std::thread Acceptor;

    mutable std::mutex Mutex;
    mutable std::condition_variable Changed;
    bool Stopping = false;
    bool Released = false;
    size_t Accepted = 0;
    // Only grows: a released connection still counts, so WaitHeld(1) stays true after Release().
    size_t Held = 0;
    // Owns the client and server sockets. The pumps only shut them down; the destructor closes
    // them after the joins, so no thread can use a number the system has given out again.
    std::vector<int> Fds;
    std::vector<std::thread> Pumps;

    void Accept();
    void Relay(int client, bool first);
    bool Stopped() const {
        std::lock_guard lock(Mutex);
        return Stopping;
    }
};

namespace {

int ConnectTo(uint16_t port) {
    // Close-on-exec keeps child processes started meanwhile from holding the connection open.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void THoldingRelay::TState::Accept() {
    for (;;) {
        pollfd wait{ListenFd, POLLIN, 0};
        if (poll(&wait, 1, 20) < 0 && errno != EINTR) return;
        if (Stopped()) return;
        // Covers the timeout and an interrupted poll alike, as revents is still 0 then.
        if ((wait.revents & POLLIN) == 0) continue;
        const int client = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard lock(Mutex);
        Fds.push_back(client);
        // True for one connection only: the first finds Accepted at 0, the second finds 1.
        const bool first = Accepted++ == 0;
        Pumps.emplace_back([this, client, first] { Relay(client, first); });
    }
}

void THoldingRelay::TState::Relay(int client, bool first) {
    {
        std::unique_lock lock(Mutex);
        if (!first && !Released) {
            ++Held;
            Changed.notify_all();
            // The client's connect has already succeeded; what it sends waits in the socket's
            // buffer, since nothing reads it here.
            Changed.wait(lock, [this] { return Released || Stopping; });
        }
        if (Stopping) return;
    }
    const int server = ConnectTo(ServerPort);
    if (server < 0) {
        shutdown(client, SHUT_RDWR);
        return;
    }
    {
        std::lock_guard lock(Mutex);
        Fds.push_back(server);
    }
    // Both ways until either side closes; the other then closes too.
    char buffer[64 * 1024];
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    for (bool open = true; open && !Stopped();) {
        if (poll(ends, 2, 20) < 0 && errno != EINTR) break;
        for (int from = 0; from < 2 && open; ++from) {
            if ((ends[from].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t got = recv(ends[from].fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                open = false;
                break;
            }
            // send may take only a part: of 1000 bytes it may take 600, and the next round sends
            // the 400 from offset 600. MSG_NOSIGNAL turns a closed peer into an error instead of a
            // SIGPIPE, which would end the test process.
            for (ssize_t sent = 0; sent < got;) {
                const ssize_t n = send(ends[1 - from].fd, buffer + sent,
                                       static_cast<size_t>(got - sent), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    open = false;
                    break;
                }
                sent += n;
            }
        }
    }
    shutdown(client, SHUT_RDWR);
    shutdown(server, SHUT_RDWR);
}

THoldingRelay::THoldingRelay(uint16_t serverPort) : State(std::make_shared<TState>()) {
    State->ServerPort = serverPort;
    State->ListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `address` is still 0, so bind lets the system pick one, and getsockname reads it
    // back for Url().
    socklen_t length = sizeof address;
    if (State->ListenFd < 0 ||
        bind(State->ListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(State->ListenFd, 16) != 0 ||
        getsockname(State->ListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the relay cannot listen");
    State->Port = ntohs(address.sin_port);
    State->Acceptor = std::thread([state = State.get()] { state->Accept(); });
}

// The order matters: the flag wakes held pumps and ends the loops, the acceptor is joined before
// Pumps is walked, and the sockets are closed when no thread is left.
THoldingRelay::~THoldingRelay() {
    {
        std::lock_guard lock(State->Mutex);
        State->Stopping = true;
        State->Changed.notify_all();
    }
    State->Acceptor.join();
    // No new pump starts once the acceptor has ended.
    for (std::thread& pump : State->Pumps) pump.join();
    for (const int fd : State->Fds) close(fd);
    close(State->ListenFd);
}

std::string THoldingRelay::Url(const std::string& path) const {
    return LoopbackUrl("127.0.0.1", State->Port, path);
}

// Returns false if the limit passes first. The count runs from the relay's start, not from this
// call.
bool THoldingRelay::WaitHeld(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(State->Mutex);
    return State->Changed.wait_for(lock, limit, [&] { return State->Held >= count; });
}

void THoldingRelay::Release() {
    std::lock_guard lock(State->Mutex);
    State->Released = true;
    State->Changed.notify_all();
}

} // namespace qbtest
