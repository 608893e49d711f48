// Fetches one URL with THttpClient::Get in input file mode, the way a transfer slot does:
// the component lives on a thread that pumps messages and Get runs on another thread.
// Usage: http_get_bench URL OUTPUT_FILE. Exits 0 when the answer was a success.
#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "http/http_client.h"
#include "platform/messages.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    std::atomic<THttpClient*> client{nullptr};
    std::atomic<bool> done{false};
    std::thread windowThread([&] {
        auto* own = new THttpClient(nullptr);
        client = own;
        while (!done) {
            platform::WaitMessage(5);
            platform::DispatchThreadMessages();
        }
        delete own;
    });
    while (!client) std::this_thread::yield();

    THttpClient* http = client;
    http->InputFileMode = true;
    http->Body = argv[2];
    bool success = false;
    http->OnSuccess = [&success](CmdType) { success = true; };
    int status = 0;
    try {
        http->Get(argv[1]);
        status = success ? 0 : 1;
        if (!success) std::fprintf(stderr, "status %d\n", http->ReplyNumber);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        status = 1;
    }
    done = true;
    windowThread.join();
    return status;
}
