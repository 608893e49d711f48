// A loopback relay in front of a real server that lets its first connection through at once
// and holds every later one, unread and not yet passed on, until the test releases them: so a
// test can change what the server has between a client's first request and those of its
// further connections, whatever their speed.
//
//   THoldingRelay relay(nginx.Port());
//   ... the client fetches relay.Url("/file.bin") ...
//   ASSERT_TRUE(relay.WaitHeld(1));
//   ... change the file on the server ...
//   relay.Release();
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qbtest {

using namespace std::chrono_literals;

class THoldingRelay {
public:
    explicit THoldingRelay(uint16_t serverPort);
    ~THoldingRelay(); // closes every connection and joins the threads
    THoldingRelay(const THoldingRelay&) = delete;
    THoldingRelay& operator=(const THoldingRelay&) = delete;

    std::string Url(const std::string& path) const;
    // Waits until `count` connections are held.
    bool WaitHeld(size_t count, std::chrono::milliseconds limit = 20s) const;
    // The held connections, and every later one, go through.
    void Release();

private:
    struct TState;
    std::shared_ptr<TState> State;
};

} // namespace qbtest
