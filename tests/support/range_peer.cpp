/*
 * Serves one file over HTTP to several connections at once, each answered as its row of a script
 * says. The acceptor thread numbers connections as they arrive and gives each a thread running
 * Serve, which reads one request, answers it, waits for the client to close and marks the
 * connection ended. The threads and the test's calls share TState under one mutex, and one
 * condition variable announces each change. The destructor wakes every wait before it joins the
 * threads.
 */
#include "tests/support/range_peer.h"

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
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/scripted_peer.h"

namespace qbtest {

// Ranges, Ended, Fds and Threads grow together in Accept under Mutex, so one index means the same
// connection in all four and also picks its row in Script.
struct TRangePeer::TState {
    std::vector<TRangeConn> Script;
    int ListenFd = -1;
    int WakeFd = -1;
    uint16_t Port = 0;
    std::thread Acceptor;

    mutable std::mutex Mutex;
    mutable std::condition_variable Changed;
    bool Stopping = false;
    std::string Content;
    std::string ChangedContent;
    size_t ChangeAt = SIZE_MAX;
    std::vector<std::string> Ranges; // per connection; "-" until its request came
    std::vector<bool> Ended;
    std::vector<int> Fds;
    std::vector<std::thread> Threads;

    void Accept();
    void Serve(size_t index, int fd);
    // Sends all of it; false when the client has gone or the peer stops.
    bool SendAll(int fd, const std::string& bytes);
    void End(size_t index) {
        std::lock_guard lock(Mutex);
        Ended[index] = true;
        Changed.notify_all();
    }
};

namespace {

// The first byte of "Range: bytes=N-"; -1 without one.
int64_t RangeFirst(const std::string& range) {
    if (range.rfind("bytes=", 0) != 0) return -1;
    // "bytes=262144-" gives "262144". The end of a range is ignored, so "bytes=0-99" is served
    // from 0 to the end of the file; "bytes=-5" has no first byte and counts as no range.
    const std::string first = range.substr(6, range.find('-') - 6);
    if (first.empty() || first.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(first);
}

std::string HeaderLine(const std::string& request, const std::string& name) {
    const auto start = request.find("\r\n" + name + ": ");
    if (start == std::string::npos) return {};
    // The 4 is for the line break before the name and the ": " after it.
    const auto value = start + name.size() + 4;
    return request.substr(value, request.find("\r\n", value) - value);
}

} // namespace

bool TRangePeer::TState::SendAll(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        {
            std::lock_guard lock(Mutex);
            if (Stopping) return false;
        }
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void TRangePeer::TState::Serve(size_t index, int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    const std::string range = HeaderLine(request, "Range");
    TRangeConn row;
    std::string content;
    std::string tag;
    {
        std::lock_guard lock(Mutex);
        Ranges[index] = range;
        if (index < Script.size()) row = Script[index];
        const bool changed = index >= ChangeAt;
        content = changed ? ChangedContent : Content;
        tag = changed ? "\"v2\"" : "\"v1\"";
    }
    Changed.notify_all();
    // Signed, so that -1 for no range compares as less than the total below; as an unsigned number
    // it would be huge and give a 416.
    const auto total = static_cast<int64_t>(content.size());
    const std::string fixed = "ETag: " + tag +
                              "\r\nLast-Modified: Mon, 14 Dec 2026 10:00:00 GMT\r\n"
                              "Accept-Ranges: bytes\r\nConnection: close\r\n";
    int64_t first = row.Answer == TRangeAnswer::Whole ? -1 : RangeFirst(range);
    std::string head;
    std::string body;
    if (row.Answer == TRangeAnswer::Status) {
        head = "HTTP/1.1 " + std::to_string(row.Status) + " Busy\r\nContent-Length: 0\r\n" +
               "Connection: close\r\n\r\n";
    } else if (first >= total) {
        head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
               std::to_string(total) + "\r\n" + fixed + "Content-Length: 0\r\n\r\n";
    } else if (first >= 0) {
        // With 100 bytes and "bytes=40-", the body is the last 60, Content-Range is 40-99/100 and
        // Content-Length is 60.
        body = content.substr(static_cast<size_t>(first));
        head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
               "-" + std::to_string(total - 1) + "/" + std::to_string(total) + "\r\n" + fixed +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    } else {
        body = content;
        head =
            "HTTP/1.1 200 OK\r\n" + fixed + "Content-Length: " + std::to_string(total) + "\r\n\r\n";
    }
    // The head already announces the full length, so the client sees the body end too early: 60
    // promised, 10 sent when CutAfter is 10.
    if (row.Answer == TRangeAnswer::Cut) body = body.substr(0, row.CutAfter);
    bool going = row.Answer == TRangeAnswer::Drop || SendAll(fd, head);
    if (going && row.Answer != TRangeAnswer::Drop) {
        const size_t held = row.HoldAfter < 0
                                ? body.size()
                                : std::min(body.size(), static_cast<size_t>(row.HoldAfter));
        going = SendAll(fd, body.substr(0, held));
        if (going && held < body.size()) {
            std::unique_lock lock(Mutex);
            // Connection Until may not have arrived yet, hence the size check before its flag is
            // read. The wait releases Mutex, which End needs to set that flag.
            Changed.wait(
                lock, [&] { return Stopping || (row.Until < Ended.size() && Ended[row.Until]); });
            going = !Stopping;
        }
        if (going) SendAll(fd, body.substr(held));
    }
    // The answer is over: the client's close ends the connection.
    shutdown(fd, SHUT_WR);
    // Reading on until the client closes gives End its meaning: a body held for this connection
    // goes out only after that close.
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    End(index);
}

void TRangePeer::TState::Accept() {
    for (;;) {
        // Built anew each round, so revents are zero after an interrupted poll and the loop simply
        // polls again.
        pollfd fds[2] = {{ListenFd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        const int fd = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(Mutex);
        // The destructor has already gone through Fds by now, so a late connection is closed here
        // and gets no thread.
        if (Stopping) {
            close(fd);
            return;
        }
        const size_t index = Ranges.size();
        Ranges.push_back("-");
        Ended.push_back(false);
        Fds.push_back(fd);
        Threads.emplace_back([this, index, fd] { Serve(index, fd); });
        Changed.notify_all();
    }
}

TRangePeer::TRangePeer(std::string content, std::vector<TRangeConn> script)
    : State(std::make_shared<TState>()) {
    State->Script = std::move(script);
    State->Content = std::move(content);
    State->ListenFd = BoundLoopbackSocket("127.0.0.1", State->Port);
    if (listen(State->ListenFd, 64) != 0) throw std::runtime_error("listen");
    State->WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    State->Acceptor = std::thread([state = State.get()] { state->Accept(); });
}

TRangePeer::~TRangePeer() {
    {
        std::lock_guard lock(State->Mutex);
        State->Stopping = true;
        // Every wait of a connection's thread ends: a send, a receive, a held body.
        for (const int fd : State->Fds) shutdown(fd, SHUT_RDWR);
    }
    State->Changed.notify_all();
    uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(State->WakeFd, &one, sizeof one);
    // The acceptor is joined first, as it alone adds to Threads and Fds; after that both can be
    // walked without the lock. The descriptors are closed last, when no thread uses them.
    State->Acceptor.join();
    for (std::thread& thread : State->Threads) thread.join();
    for (const int fd : State->Fds) close(fd);
    close(State->ListenFd);
    close(State->WakeFd);
}

void TRangePeer::ChangeFrom(size_t index, std::string content) {
    std::lock_guard lock(State->Mutex);
    // Serve compares the index once the request is read, so a connection already past that point
    // keeps the old content.
    State->ChangeAt = index;
    State->ChangedContent = std::move(content);
}

std::string TRangePeer::Url(const std::string& path) const {
    return LoopbackUrl("127.0.0.1", State->Port, path);
}

std::string TRangePeer::RangeAsked(size_t index) const {
    std::lock_guard lock(State->Mutex);
    return index < State->Ranges.size() ? State->Ranges[index] : "-";
}

size_t TRangePeer::Accepted() const {
    std::lock_guard lock(State->Mutex);
    return State->Ranges.size();
}

bool TRangePeer::WaitEnded(size_t index, std::chrono::milliseconds limit) const {
    std::unique_lock lock(State->Mutex);
    // A connection that has not arrived counts as not ended; the result is false if the limit
    // passes first.
    return State->Changed.wait_for(
        lock, limit, [&] { return index < State->Ended.size() && State->Ended[index]; });
}

} // namespace qbtest
