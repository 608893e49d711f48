/*
 * Serves a single connection on a thread of its own. The constructor binds and listens before that
 * thread starts, so a client can connect as soon as the object exists. Only the thread writes
 * Taken, and FirstRead returns it after joining the thread, which takes the place of a lock.
 */
#include "tests/support/first_read_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/scripted_peer.h"

namespace qbtest {

TFirstReadPeer::TFirstReadPeer(std::string answer) {
    Listener = BoundLoopbackSocket("127.0.0.1", PortNumber);
    if (::listen(Listener, 1) != 0) {
        ::close(Listener);
        throw std::runtime_error("first-read peer: listen failed");
    }
    Server = std::thread([this, answer = std::move(answer)] {
        const int connection = ::accept(Listener, nullptr, nullptr);
        if (connection < 0) return; // the listener was shut down unused
        char buffer[8192];
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count > 0) Taken.assign(buffer, static_cast<size_t>(count));
        ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(connection);
    });
}

TFirstReadPeer::~TFirstReadPeer() {
    // Shutting the listener down ends an accept that still waits.
    ::shutdown(Listener, SHUT_RDWR);
    // FirstRead may have joined the thread already, and a second join would throw.
    if (Server.joinable()) Server.join();
    ::close(Listener);
}

std::string TFirstReadPeer::Url(const std::string& path) const {
    return LoopbackUrl("127.0.0.1", PortNumber, path);
}

std::string TFirstReadPeer::FirstRead() {
    if (Server.joinable()) Server.join();
    return Taken;
}

} // namespace qbtest
