// A stand-in for a wide-area link between the downloaders and a server on loopback, run by
// bench/wan.sh. Loopback answers in microseconds, so a tool that pays a round trip per request
// or per handshake looks as fast there as one that does not; through this relay every byte
// takes half a round trip in each direction, a new connection's first bytes one round trip more
// (what TCP's handshake costs on a real link), and optionally the whole link carries no more
// than a given rate.
//
// Usage: wan_relay TARGET_PORT RTT_MS [MBIT_PER_S]
// Listens on a free port of 127.0.0.1, prints "port N" on standard output, and relays every
// connection to 127.0.0.1:TARGET_PORT until it is killed. Each connection's two directions are
// relayed on their own, half-closes included; a reset or an error on either side ends both.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using TTime = TClock::time_point;
using TDuration = std::chrono::nanoseconds;

// What one direction holds before it stops reading: the window of a real link's receiver. It is
// far above what 100 Mbit/s keeps in flight over 20 ms, so the rate, not this, sets the pace.
constexpr size_t QueueLimit = 1 << 20;
// Paced data leaves in pieces this large, so that a large read does not leave as one burst.
constexpr size_t PacePiece = 16 * 1024;

struct TChunk {
    TTime Due;
    std::string Bytes;
    size_t Sent = 0;
};

// The pace of one direction of the whole link, shared by its connections.
struct TPace {
    double BytesPerSecond = 0; // 0: no limit
    TTime Free{};              // when the line is free for the next byte
};

struct TDirection {
    int From = -1;
    int To = -1;
    std::deque<TChunk> Queue;
    size_t Queued = 0;
    bool FromEnded = false; // the source sent its FIN
    bool ToShut = false;    // and it was passed on
    bool Blocked = false;   // the destination would not take more just now
};

struct TLink {
    TDirection Up;   // client to server
    TDirection Down; // server to client
    TTime Opened;
    bool Broken = false;
};

TDuration HalfTrip;
TDuration RoundTrip;
TPace UpPace;
TPace DownPace;

int Listen(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("wan_relay: listen");
        std::exit(1);
    }
    port = ntohs(address.sin_port);
    return fd;
}

void MakeFast(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int ConnectTarget(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    MakeFast(fd);
    return fd;
}

// Takes what the source has and queues it with the time it may leave.
void Receive(TLink& link, TDirection& direction, TPace& pace, bool up, TTime now) {
    char buffer[64 * 1024];
    const ssize_t count = ::recv(direction.From, buffer, sizeof buffer, 0);
    if (count == 0) {
        direction.FromEnded = true;
        return;
    }
    if (count < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) link.Broken = true;
        return;
    }
    // The connection's first bytes wait for the handshake a real link would have needed.
    const TTime sent = up ? std::max(now, link.Opened + RoundTrip) : now;
    TTime due = sent + HalfTrip;
    for (size_t offset = 0; offset < static_cast<size_t>(count); offset += PacePiece) {
        const size_t size = std::min(PacePiece, static_cast<size_t>(count) - offset);
        TTime leaves = due;
        if (pace.BytesPerSecond > 0) {
            leaves = std::max(due, pace.Free);
            pace.Free = leaves + std::chrono::duration_cast<TDuration>(
                                     std::chrono::duration<double>(size / pace.BytesPerSecond));
        }
        direction.Queue.push_back(TChunk{leaves, std::string(buffer + offset, size)});
        direction.Queued += size;
    }
}

// Passes on what is due, and the source's end once all of it has gone.
void Deliver(TLink& link, TDirection& direction, TTime now) {
    direction.Blocked = false;
    while (!direction.Queue.empty() && direction.Queue.front().Due <= now) {
        TChunk& chunk = direction.Queue.front();
        const ssize_t sent = ::send(direction.To, chunk.Bytes.data() + chunk.Sent,
                                    chunk.Bytes.size() - chunk.Sent, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                direction.Blocked = true;
            } else if (errno != EINTR) {
                link.Broken = true;
            }
            return;
        }
        chunk.Sent += static_cast<size_t>(sent);
        direction.Queued -= static_cast<size_t>(sent);
        if (chunk.Sent < chunk.Bytes.size()) {
            direction.Blocked = true;
            return;
        }
        direction.Queue.pop_front();
    }
    if (direction.Queue.empty() && direction.FromEnded && !direction.ToShut) {
        ::shutdown(direction.To, SHUT_WR);
        direction.ToShut = true;
    }
}

bool Finished(const TLink& link) {
    return link.Broken || (link.Up.ToShut && link.Down.ToShut);
}

void Close(TLink& link) {
    if (link.Broken) {
        // A reset on one side is passed on as a reset, not as a clean end of the data.
        const linger abortive{1, 0};
        ::setsockopt(link.Up.From, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::setsockopt(link.Up.To, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    ::close(link.Up.From);
    ::close(link.Up.To);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s TARGET_PORT RTT_MS [MBIT_PER_S]\n", argv[0]);
        return 2;
    }
    const auto target = static_cast<uint16_t>(std::atoi(argv[1]));
    RoundTrip = std::chrono::milliseconds(std::atoi(argv[2]));
    HalfTrip = RoundTrip / 2;
    if (argc == 4) {
        UpPace.BytesPerSecond = std::atof(argv[3]) * 1e6 / 8;
        DownPace.BytesPerSecond = UpPace.BytesPerSecond;
    }
    ::signal(SIGPIPE, SIG_IGN);
    uint16_t port = 0;
    const int listener = Listen(port);
    std::printf("port %u\n", port);
    std::fflush(stdout);

    std::vector<std::unique_ptr<TLink>> links;
    std::vector<pollfd> polled;
    for (;;) {
        TTime now = TClock::now();
        TTime next = TTime::max();
        for (auto& link : links) {
            Deliver(*link, link->Up, now);
            Deliver(*link, link->Down, now);
            for (const TDirection* direction : {&link->Up, &link->Down})
                if (!direction->Blocked && !direction->Queue.empty())
                    next = std::min(next, direction->Queue.front().Due);
        }
        for (auto it = links.begin(); it != links.end();) {
            if (Finished(**it)) {
                Close(**it);
                it = links.erase(it);
            } else {
                ++it;
            }
        }

        polled.assign(1, pollfd{listener, POLLIN, 0});
        for (auto& link : links) {
            for (const TDirection* direction : {&link->Up, &link->Down}) {
                short events = 0;
                if (!direction->FromEnded && direction->Queued < QueueLimit) events |= POLLIN;
                polled.push_back(pollfd{direction->From, events, 0});
                polled.push_back(
                    pollfd{direction->To, static_cast<short>(direction->Blocked ? POLLOUT : 0), 0});
            }
        }
        int timeout = -1;
        if (next != TTime::max()) {
            const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(next - now);
            timeout = wait.count() <= 0 ? 0 : static_cast<int>((wait.count() + 999) / 1000);
        }
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
            std::perror("wan_relay: poll");
            return 1;
        }
        now = TClock::now();
        if (polled[0].revents & POLLIN) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int server = ConnectTarget(target);
                if (server < 0) {
                    ::close(client);
                } else {
                    MakeFast(client);
                    auto link = std::make_unique<TLink>();
                    link->Up.From = link->Down.To = client;
                    link->Up.To = link->Down.From = server;
                    link->Opened = now;
                    links.push_back(std::move(link));
                }
            }
        }
        size_t index = 1;
        for (size_t i = 0; i < links.size() && index < polled.size(); ++i) {
            TLink& link = *links[i];
            for (const bool up : {true, false}) {
                TDirection& direction = up ? link.Up : link.Down;
                const pollfd& from = polled[index];
                const pollfd& to = polled[index + 1];
                index += 2;
                if (from.fd != direction.From) continue; // a link accepted in this round
                if (from.revents & (POLLIN | POLLHUP | POLLERR))
                    Receive(link, direction, up ? UpPace : DownPace, up, now);
                // A hang-up alone may be the other direction's clean end; an error is a reset.
                if (to.revents & POLLERR) link.Broken = true;
            }
        }
    }
}
