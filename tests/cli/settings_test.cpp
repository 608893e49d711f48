// The command line never writes the window's settings or queue. A window it fills starts from
// the saved settings with the options on top; a run without a window uses neither.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/cli/batch_fixture.h"
#include "tests/support/files.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/program.h"

namespace {

using qbtest::BatchTest;

TEST_F(BatchTest, TheCommandLineReadsTheSavedSettingsOnlyInAWindowAndWritesNothing) {
    qbtest::TNginxFixture nginx;
    nginx.WriteRandomFile("a.bin", 2000, 1);
    const std::filesystem::path user = qbtest::MakeTempDir("qb-cli-user-");
    const std::filesystem::path config = user / "config/quillbatch/quillbatch.conf";
    std::filesystem::create_directories(config.parent_path());
    // Saved by a window: files already there are fetched again.
    const std::string saved = "[Configuration]\nSkipExisting=false\nTimeOut=30\n";
    qbtest::WriteText(config, saved);
    qbtest::WriteText(Dest / "a.bin", "old");
    const std::string url = nginx.Url("/a.bin");
    const std::map<std::string, std::optional<std::string>> environment = {
        {"XDG_CONFIG_HOME", (user / "config").string()},
        {"XDG_STATE_HOME", (user / "state").string()}};

    // Without a window the documented defaults hold: the file there is skipped.
    const auto headless = qbtest::RunProgram(Batch({"--headless", url}), Work, environment);
    EXPECT_EQ(headless.Status, 0) << headless.Err;
    EXPECT_EQ(headless.Out, "");
    EXPECT_EQ(qbtest::ReadFileBytes(Dest / "a.bin"), "old");

    // A window filled by the command line takes the saved setting and fetches it again. (Qt's
    // minimal platform shows the window nowhere, but to the program it is a window.)
    auto windowEnvironment = environment;
    windowEnvironment["QT_QPA_PLATFORM"] = "minimal";
    const auto window = qbtest::RunProgram(Batch({url}), Work, windowEnvironment);
    EXPECT_EQ(window.Status, 0) << window.Err;
    EXPECT_EQ(window.Out, OkLine(url, "a.bin", 2000) + "\n");

    EXPECT_EQ(qbtest::ReadFileBytes(config), saved);
    EXPECT_FALSE(std::filesystem::exists(user / "state"));
    std::filesystem::remove_all(user);
}

} // namespace
