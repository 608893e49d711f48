// The browser bridge: a browser extension's native messaging host. The browser starts it and
// writes the links the user sends; each message is checked, handed to the window of the
// session over the session bus (which is started when none is open), and answered. Nothing a
// message says is read from or written to a file: it carries http and https addresses only.
#include <QCoreApplication>

#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/browser_bridge/native_messages.h"
#include "app/instance/running_window.h"
#include "app/instance/session_bus.h"

namespace {

// A window's first start loads its libraries and fonts; on a busy machine that takes its time.
constexpr auto WindowStartLimit = std::chrono::seconds(30);

// The window program lies beside the bridge, in the build and among the program's helpers.
std::string WindowProgram() {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "";
    const std::string path(self, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + "quillbatch-window";
}

// Starts the window on its own, as the menu entry does: in the home folder, in a session of
// its own, and with none of the browser's pipes, which carry the bridge's replies alone.
bool StartWindow() {
    const std::string program = WindowProgram();
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) return false;
    const char* home = std::getenv("HOME");
    const std::string folder = home && *home ? home : "/";
    // Only calls that are safe in the child of a process with threads follow the fork.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::setsid();
        if (::fork() != 0) ::_exit(0);
        const int none = ::open("/dev/null", O_RDWR);
        if (none < 0 || ::chdir(folder.c_str()) != 0) ::_exit(127);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(none, fd);
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Hands the message to the window of the session, starting one where none is open.
std::string Hand(const app::TBridgeMessage& message) {
    app::TRunningWindow window(app::SessionBus());
    if (!window.IsThere()) {
        if (!app::SessionBus().isConnected()) return app::ErrorReply("there is no session bus");
        if (!StartWindow()) return app::ErrorReply("the window cannot be started");
        const auto limit = std::chrono::steady_clock::now() + WindowStartLimit;
        while (!window.IsThere()) {
            if (std::chrono::steady_clock::now() > limit)
                return app::ErrorReply("the window did not open");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    const std::string refusal =
        window.AddAddresses(message.Urls, {std::nullopt, message.Referer, message.Cookies});
    if (!refusal.empty()) return app::ErrorReply(refusal);
    window.Show();
    return app::AddedReply(message.Urls.size());
}

bool Write(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data() + at, bytes.size() - at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        at += static_cast<size_t>(written);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The bus wants the application object; the browser's arguments (the manifest, the
    // extension) say nothing the bridge needs.
    QCoreApplication application(argc, argv);
    // A browser that has gone closes the pipe; the write that finds it closed ends the bridge.
    std::signal(SIGPIPE, SIG_IGN);
    app::TFrameReader frames(STDIN_FILENO);
    for (;;) {
        const app::TFrameReader::TFrame frame = frames.Next();
        std::string reply;
        switch (frame.Kind) {
        case app::TFrameReader::TKind::End:
            return 0;
        case app::TFrameReader::TKind::TooLarge:
            reply = app::ErrorReply("the message is larger than " +
                                    std::to_string(app::MostMessageBytes) + " bytes");
            break;
        case app::TFrameReader::TKind::Message: {
            const app::TBridgeReading reading = app::ReadBridgeMessage(frame.Bytes);
            reply = reading.Message ? Hand(*reading.Message) : app::ErrorReply(reading.Refusal);
            break;
        }
        }
        // The browser has gone when its pipe is closed.
        if (!Write(app::Frame(reply))) return 0;
    }
}
