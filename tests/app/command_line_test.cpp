// What the command line keeps of the options it checks but does not act on itself, and the
// short forms and arguments that other downloaders' users type.
#include <gtest/gtest.h>

#include "app/command_line/command_line.h"

namespace {

app::TParsedCommandLine Parse(const QStringList& arguments) {
    return app::ParseCommandLine(QStringList{QStringLiteral("quillbatch")} + arguments);
}

TEST(CommandLine, TimeOutAndRetriesAreCheckedAndKept) {
    const struct {
        QStringList arguments;
        int timeOut;
        int retries;
        std::string error; // empty: accepted
    } rows[] = {
        {{}, 60, 2, ""},
        {{"--timeout", "0", "--retries", "0"}, 0, 0, ""},
        {{"--timeout", "86400", "--retries", "100"}, 86400, 100, ""},
        {{"--timeout", "007"}, 7, 2, ""},
        {{"--timeout", "86401"},
         0,
         0,
         "--timeout: \"86401\" is not a whole number from 0 to 86400"},
        {{"--timeout", "-5"}, 0, 0, "--timeout: \"-5\" is not a whole number from 0 to 86400"},
        {{"--timeout", "1.5"}, 0, 0, "--timeout: \"1.5\" is not a whole number from 0 to 86400"},
        {{"--timeout", ""}, 0, 0, "--timeout: \"\" is not a whole number from 0 to 86400"},
        {{"--timeout", "99999999999"}, 0, 0, "from 0 to 86400"},
        {{"--retries", "+1"}, 0, 0, "--retries: \"+1\" is not a whole number from 0 to 100"},
        {{"--retries", "3", "--retries", "4"}, 0, 0, "--retries may be given only once"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const app::TParsedCommandLine parsed = Parse(row.arguments);
        if (row.error.empty()) {
            ASSERT_EQ(parsed.Outcome, app::TParsedCommandLine::TOutcome::Run) << parsed.Text;
            EXPECT_EQ(parsed.Options.TimeOutSeconds, row.timeOut);
            EXPECT_EQ(parsed.Options.Retries, row.retries);
        } else {
            ASSERT_EQ(parsed.Outcome, app::TParsedCommandLine::TOutcome::Error);
            EXPECT_NE(parsed.Text.find(row.error), std::string::npos) << parsed.Text;
        }
    }
}

TEST(CommandLine, ArgumentsAndShortFormsFillTheQueue) {
    const app::TParsedCommandLine parsed =
        Parse({"-i", "-", "-i", "list.txt", "http://a/x.zip", "--download", "--quiet", "--summary",
               "--", "--odd-but-an-address"});
    ASSERT_EQ(parsed.Outcome, app::TParsedCommandLine::TOutcome::Run) << parsed.Text;
    EXPECT_EQ(parsed.Options.Queues, (std::vector<std::string>{"-", "list.txt"}));
    EXPECT_EQ(parsed.Options.Addresses,
              (std::vector<std::string>{"http://a/x.zip", "--odd-but-an-address"}));
    EXPECT_TRUE(parsed.Options.Quiet);
    EXPECT_TRUE(parsed.Options.Summary);
    // Addresses alone are work for the window: it opens with them queued.
    EXPECT_TRUE(Parse({"http://a/x.zip"}).Options.ActsOnWindow());
}

} // namespace
