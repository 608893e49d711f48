// A loopback server that reads once, as soon as the first bytes of a connection arrive, keeps
// what that one read took, answers and closes: it shows whether a request left in one piece
// (a request in two pieces leaves the second for a later read).
#pragma once

#include <cstdint>
#include <string>
#include <thread>

namespace qbtest {

class TFirstReadPeer {
public:
    // Serves one connection on 127.0.0.1 at a port the system picks, answering `answer`.
    explicit TFirstReadPeer(std::string answer);
    ~TFirstReadPeer(); // closes the listener and joins the thread
    TFirstReadPeer(const TFirstReadPeer&) = delete;
    TFirstReadPeer& operator=(const TFirstReadPeer&) = delete;

    std::string Url(const std::string& path) const;
    // Waits for the connection to be served and returns what the first read took.
    std::string FirstRead();

private:
    int Listener = -1;
    uint16_t PortNumber = 0;
    std::string Taken;
    std::thread Server;
};

} // namespace qbtest
