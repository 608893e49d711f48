#include "tests/support/full_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/scripted_peer.h"

namespace qbtest {

TFullListener::TFullListener(const std::string& address, uint16_t port)
    : PortNumber(port), V6(address.find(':') != std::string::npos) {
    // Close-on-exec, so that the servers the fixtures start never inherit them.
    ListenFd = BoundLoopbackSocket(address, PortNumber, SOCK_NONBLOCK);
    if (listen(ListenFd, 0) != 0) {
        const std::string error = std::strerror(errno);
        close(ListenFd);
        throw std::runtime_error("full listener: " + error);
    }
    // The parked connection fills the queue. Without SYN cookies a backlog of 0 takes none at
    // all, and the parked connect simply stays pending too; either way later SYNs are dropped.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    getsockname(ListenFd, reinterpret_cast<sockaddr*>(&peer), &length);
    ParkedFd = socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connect(ParkedFd, reinterpret_cast<sockaddr*>(&peer), length) != 0 &&
        errno == EINPROGRESS) {
        pollfd ready{ParkedFd, POLLOUT, 0};
        poll(&ready, 1, 2000);
    }
}

TFullListener::~TFullListener() {
    close(ParkedFd);
    close(ListenFd);
}

std::string TFullListener::Url(const std::string& path, const std::string& host) const {
    return LoopbackUrl(host, PortNumber, path);
}

size_t TFullListener::PendingConnects() const {
    // Lines of /proc/net/tcp (tcp6 for IPv6): "sl local_address rem_address st ...",
    // addresses as hex "ADDR:PORT"; state 02 is SYN_SENT.
    char remote[16];
    std::snprintf(remote, sizeof remote, ":%04X", PortNumber);
    std::ifstream table(V6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    size_t pending = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state;
        fields >> slot >> local >> peer >> state;
        if (state == "02" && peer.size() > 5 && peer.compare(peer.size() - 5, 5, remote) == 0)
            ++pending;
    }
    return pending;
}

} // namespace qbtest
