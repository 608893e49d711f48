// The socket tests run the component the way the program does: it is constructed on a thread
// that pumps messages (its windows live there), and the test body, another thread, runs the
// operations as a transfer worker would.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/exceptions.h"
#include "sock/tcp_client.h"
#include "tests/support/kind_names.h"
#include "tests/support/wait.h"
#include "tests/support/window_thread.h"

namespace qbtest {

using namespace std::chrono_literals;

// The text of the exception of type E that `work` raises; a marker text when it raises nothing
// or something else, so a mismatch shows what really happened.
template <class E, class F> std::string RaisedText(F&& work) {
    try {
        work();
    } catch (const E& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("<other exception: ") + error.what() + ">";
    }
    return "<no exception>";
}

// What a socket error that `work` raises carries: its text, its kind and its error number; a
// marker text when it raises nothing or another exception.
struct TRaised {
    std::string Text;
    platform::TFailureKind Kind = platform::TFailureKind::None;
    int ErrorNumber = 0;
    bool operator==(const TRaised&) const = default;
};

inline void PrintTo(const TRaised& raised, std::ostream* out) {
    *out << '"' << raised.Text << "\" " << platform::KindName(raised.Kind) << ' '
         << raised.ErrorNumber;
}

template <class E = ESockError, class F> TRaised Raised(F&& work) {
    try {
        work();
    } catch (const E& error) {
        return {error.what(), error.Kind(), error.ErrorNumber()};
    } catch (const std::exception& error) {
        return {std::string("<other exception: ") + error.what() + ">"};
    }
    return {"<no exception>"};
}

// An address of either family from its text, and whether two addresses are the same (ports
// aside).
inline platform::SOCKADDR_INET Address(const std::string& text) {
    platform::SOCKADDR_INET address{};
    if (platform::inet_pton(platform::AF_INET6, text.c_str(), address.Ipv6.sin6_addr.s6_addr) == 1)
        address.Ipv6.sin6_family = platform::AF_INET6;
    else if (platform::inet_pton(platform::AF_INET, text.c_str(), &address.Ipv4.sin_addr) == 1)
        address.Ipv4.sin_family = platform::AF_INET;
    return address;
}

inline bool SameAddress(const platform::SOCKADDR_INET& a, const platform::SOCKADDR_INET& b) {
    if (a.si_family != b.si_family) return false;
    return a.si_family == platform::AF_INET6
               ? std::memcmp(&a.Ipv6.sin6_addr, &b.Ipv6.sin6_addr, 16) == 0
               : a.Ipv4.sin_addr == b.Ipv4.sin_addr;
}

// Calls `action` on a thread of its own as soon as `ready` holds: an abort pressed while the
// operation under test is waiting.
class TActWhen {
public:
    TActWhen(std::function<bool()> ready, std::function<void()> action)
        : Thread([ready = std::move(ready), action = std::move(action)] {
              if (WaitUntil(ready)) action();
          }) {}
    ~TActWhen() { Thread.join(); }

private:
    std::thread Thread;
};

// Keeps the window thread busy, so no notification or timer reaches the component until the
// block is released: the situation of a main thread that is slow to dispatch.
class TWindowBlock {
public:
    explicit TWindowBlock(TWindowThread& window) : State(std::make_shared<TState>()) {
        // The task keeps its own hold of the flags: it may look at them once more after this
        // object is gone.
        window.Post([state = State] {
            state->Blocking = true;
            while (!state->Released) std::this_thread::sleep_for(1ms);
        });
        WaitUntil([this] { return State->Blocking.load(); });
    }
    ~TWindowBlock() { Release(); }
    void Release() { State->Released = true; }

private:
    struct TState {
        std::atomic<bool> Blocking{false};
        std::atomic<bool> Released{false};
    };
    std::shared_ptr<TState> State;
};

// Collects status texts and events from any thread.
class TRecorder {
public:
    void Add(std::string text) {
        std::lock_guard lock(Lock);
        Items.push_back(std::move(text));
    }
    std::vector<std::string> Snapshot() const {
        std::lock_guard lock(Lock);
        return Items;
    }
    bool Contains(const std::string& text) const {
        std::lock_guard lock(Lock);
        for (const auto& item : Items)
            if (item == text) return true;
        return false;
    }

private:
    mutable std::mutex Lock;
    std::vector<std::string> Items;
};

class TSockTest : public ::testing::Test {
protected:
    void SetUp() override {
        Client = Window.Run([] { return new TTcpClient(nullptr); });
    }
    void TearDown() override {
        Window.Run([this] { delete Client; });
        platform::SetResolverHook(nullptr);
    }

    void ConnectTo(uint16_t port) {
        Client->Host = "127.0.0.1";
        Client->Port = port;
        Client->Connect();
    }

    TWindowThread Window;
    TTcpClient* Client = nullptr;
};

} // namespace qbtest
