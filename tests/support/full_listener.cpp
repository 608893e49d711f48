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

namespace {

int Socket() {
    // Close-on-exec, so that the servers the fixtures start never inherit it.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    return fd;
}

} // namespace

TFullListener::TFullListener() {
    ListenFd = Socket();
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    if (bind(ListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(ListenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        listen(ListenFd, 0) != 0) {
        const std::string error = std::strerror(errno);
        close(ListenFd);
        throw std::runtime_error("full listener: " + error);
    }
    PortNumber = ntohs(addr.sin_port);
    // The parked connection fills the queue. Without SYN cookies a backlog of 0 takes none at
    // all, and the parked connect simply stays pending too; either way later SYNs are dropped.
    ParkedFd = Socket();
    addr = Loopback(PortNumber);
    if (connect(ParkedFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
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
    // Lines of /proc/net/tcp: "sl local_address rem_address st ...", addresses as hex
    // "ADDR:PORT"; state 02 is SYN_SENT.
    char remote[16];
    std::snprintf(remote, sizeof remote, ":%04X", PortNumber);
    std::ifstream table("/proc/net/tcp");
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
