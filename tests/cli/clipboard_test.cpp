// "Add copied addresses" on a real X display: addresses copied in other programs join the queue
// of the window of the session, which remembers them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/batch_fixture.h"
#include "tests/support/desktop_session.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/wait.h"

namespace {

using qbtest::BatchTest;

class ClipboardTest : public BatchTest {
protected:
    ClipboardTest() : Display(Work), User(qbtest::MakeTempDir("qb-cli-user-")) {
        std::filesystem::create_directories(User / "runtime");
        std::filesystem::permissions(User / "runtime", std::filesystem::perms::owner_all);
    }
    ~ClipboardTest() override {
        Copies.clear();
        std::error_code ignored;
        std::filesystem::remove_all(User, ignored);
    }

    qbtest::TEnvironment Desktop() const {
        return {{"DISPLAY", Display.Name()},
                {"QT_QPA_PLATFORM", "xcb"},
                {"XDG_RUNTIME_DIR", (User / "runtime").string()},
                {"XDG_CONFIG_HOME", (User / "config").string()},
                {"XDG_STATE_HOME", (User / "state").string()}};
    }

    // Another program copies `text`, and holds the clipboard until the next copy.
    void Copy(const std::string& text, bool secret = false) {
        std::vector<std::string> arguments;
        if (secret) arguments.push_back("--secret");
        arguments.push_back(text);
        Copies.push_back(std::make_unique<qbtest::TProgram>(arguments, Work, Desktop(), false,
                                                            std::nullopt, QB_CLIPBOARD_OWNER));
        qbtest::TProgram& copy = *Copies.back();
        ASSERT_TRUE(
            qbtest::WaitUntil([&] { return copy.OutSoFar() == "owned\n" || copy.Ended(); }));
        ASSERT_EQ(copy.OutSoFar(), "owned\n");
    }

    // The window that remembers holds the lock beside the queue.
    bool WindowRemembers() const {
        const int fd = open((User / "state/quillbatch/lock").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
        close(fd);
        return held;
    }

    std::vector<std::string> KeptQueue() const {
        std::vector<std::string> addresses;
        std::istringstream lines(qbtest::ReadFileBytes(User / "state/quillbatch/queue"));
        std::string line;
        std::getline(lines, line); // the format's name
        while (std::getline(lines, line)) addresses.push_back(line.substr(line.rfind('\t') + 1));
        return addresses;
    }

    qbtest::TXDisplay Display;
    std::filesystem::path User;
    std::vector<std::unique_ptr<qbtest::TProgram>> Copies;
};

TEST_F(ClipboardTest, ACopiedAddressOfAListedKindIsAddedOnceAndNothingElseIs) {
    std::filesystem::create_directories(User / "config/quillbatch");
    qbtest::WriteText(User / "config/quillbatch/quillbatch.conf",
                      "[Configuration]\nAddCopiedAddresses=true\n");
    qbtest::TProgram window({}, Work, Desktop());
    ASSERT_TRUE(qbtest::WaitUntil([&] { return WindowRemembers() || window.Ended(); }));
    ASSERT_FALSE(window.Ended()) << window.Wait().Err;

    const std::string archive = "http://files.example/pub/tools-2.1.tar.gz";
    const std::string video = "https://media.example/talks/opening.MKV?quality=hd";
    Copy(archive);
    ASSERT_TRUE(qbtest::WaitUntil([&] { return KeptQueue() == std::vector<std::string>{archive}; }))
        << qbtest::ReadFileBytes(User / "state/quillbatch/queue");
    // A page, a sentence, what a password manager copied, and the same address again; then
    // another address, which tells that the window has seen all of them.
    Copy("http://files.example/pub/index.html");
    Copy("Get it from " + archive + " today");
    Copy("https://vault.example/backup.zip", true);
    Copy(archive);
    Copy(video);
    ASSERT_TRUE(qbtest::WaitUntil([&] { return KeptQueue().size() >= 2; }));
    EXPECT_EQ(KeptQueue(), (std::vector<std::string>{archive, video}));

    window.Signal(SIGTERM);
    EXPECT_EQ(window.Wait().Status, 128 + SIGTERM);
    EXPECT_EQ(KeptQueue(), (std::vector<std::string>{archive, video}));
}

} // namespace
