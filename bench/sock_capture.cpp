// Benchmark driver for the socket layer, run by bench/sock_capture.sh.
//
//   sock_capture_bench get <port> <path> <file>   GET http://127.0.0.1:<port><path> into <file>
//   sock_capture_bench idle <seconds> <file>      hold a capture on a silent server; print the
//                                                 process's CPU use while it waits
//
// The component lives on a thread that pumps messages and the transfer runs on the main thread,
// as a download does in the program.
// The platform's socket names are also macros of the system's headers, so it comes first.
#include "sock/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace {

// The program's main thread, reduced to what the component needs: it owns the windows and
// dispatches their messages.
class TWindowThread {
public:
    TWindowThread() {
        std::promise<TTcpClient*> made;
        Client = nullptr;
        Thread = std::thread([this, &made] {
            try {
                made.set_value(new TTcpClient(nullptr));
            } catch (...) {
                made.set_exception(std::current_exception());
                return;
            }
            while (!Stopping) {
                platform::WaitMessage(100);
                platform::DispatchThreadMessages();
            }
            delete Client;
        });
        Client = made.get_future().get();
    }
    ~TWindowThread() {
        Stopping = true;
        Thread.join();
    }
    TTcpClient* Client;

private:
    std::atomic<bool> Stopping{false};
    std::thread Thread;
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int Get(uint16_t port, const std::string& path, const std::string& file) {
    TWindowThread window;
    TTcpClient& client = *window.Client;
    client.Host = "127.0.0.1";
    client.Port = port;
    client.Connect();
    client.Writeln("GET " + path + " HTTP/1.0");
    client.Writeln("Host: 127.0.0.1:" + std::to_string(port));
    client.Writeln("Accept: */*");
    client.Writeln("");
    std::string status;
    client.ReadLn(status);
    if (status.compare(0, 9, "HTTP/1.1 ") != 0 && status.compare(0, 9, "HTTP/1.0 ") != 0) {
        std::fprintf(stderr, "bad status line: %s\n", status.c_str());
        return 1;
    }
    for (std::string line = status; !line.empty() && line != "\r\n" && line != "\n";)
        client.ReadLn(line);
    int32_t chunks = 0;
    client.OnPacketRecvd = [&chunks](platform::TComponent*) { ++chunks; };
    client.CaptureFile(file);
    client.Disconnect();
    std::printf("%s %lld bytes in %d chunks\n", status.substr(0, status.size() - 2).c_str(),
                static_cast<long long>(client.BytesReceived.load()), chunks);
    return status.compare(9, 3, "200") == 0 ? 0 : 1;
}

// A server in a child process that accepts and then says nothing, so its CPU is not ours.
pid_t StartSilentServer(uint16_t& port) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0)
        return -1;
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    pid_t child = fork();
    if (child == 0) {
        // Dies with us, and keeps no hold of our output (a script reading it would wait for it).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        int connection = ::accept(listener, nullptr, nullptr);
        (void)connection;
        for (;;) pause();
    }
    ::close(listener);
    return child;
}

int Idle(int seconds, const std::string& file) {
    uint16_t port = 0;
    pid_t server = StartSilentServer(port); // before any thread exists
    if (server < 0) return 1;
    struct TReaper {
        pid_t Pid;
        ~TReaper() {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
    } reaper{server};
    int result = 0;
    {
        TWindowThread window;
        TTcpClient& client = *window.Client;
        client.Host = "127.0.0.1";
        client.Port = port;
        client.Connect();
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            client.Abort();
        });
        auto start = std::chrono::steady_clock::now();
        double cpuBefore = CpuSeconds();
        try {
            client.CaptureFile(file);
            result = 1; // the silent server never closes: only the abort ends the capture
        } catch (const EAbortError&) {
        } catch (const std::exception& error) {
            std::fprintf(stderr, "sock_capture_bench: %s\n", error.what());
            result = 1;
        }
        double cpu = CpuSeconds() - cpuBefore;
        double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stopper.join();
        client.Disconnect();
        std::printf("idle_wait_cpu_pct=%.3f wall_s=%.3f cpu_s=%.4f\n", 100.0 * cpu / wall, wall,
                    cpu);
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "get" && argc == 5)
            return Get(static_cast<uint16_t>(std::atoi(argv[2])), argv[3], argv[4]);
        if (mode == "idle" && argc == 4) return Idle(std::atoi(argv[2]), argv[3]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sock_capture_bench: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: sock_capture_bench get <port> <path> <file> | idle <seconds> <file>\n");
    return 2;
}
