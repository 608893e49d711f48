// Arbitrary bytes as a server's answer to one Get, through the real client over loopback TCP.
//
// A small server thread answers every connection with the current input and closes. The
// client talks to it as its proxy, so that every exchange of the call, redirects included,
// comes back to this server whatever address a Location names: nothing leaves loopback and
// no name is ever looked up. The client lives on a thread that pumps messages, as in the
// program, and Get runs on libFuzzer's thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "fuzz/answer_server.h"
#include "http/http_client.h"
#include "platform/exceptions.h"
#include "platform/messages.h"

namespace {

// The client's own thread: creates it, then pumps messages for ever.
class TClientThread {
public:
    TClientThread() {
        std::thread([this] {
            FClient = new THttpClient(nullptr);
            FReady = true;
            for (;;) {
                platform::WaitMessage(5);
                platform::DispatchThreadMessages();
            }
        }).detach();
        while (!FReady) std::this_thread::yield();
    }
    THttpClient* Client() const { return FClient; }

private:
    std::atomic<bool> FReady{false};
    THttpClient* FClient = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint16_t port = StartAnswerServer();
    static TClientThread thread;
    THttpClient* client = thread.Client();
    client->Proxy = "127.0.0.1";
    client->ProxyPort = port;
    client->HeaderInfo.Cookie.clear();
    SetAnswer(std::string(reinterpret_cast<const char*>(data), size));
    try {
        client->Get("http://127.0.0.1/answer");
    } catch (const platform::Exception&) {
    }
    return 0;
}
