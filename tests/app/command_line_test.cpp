// What the command line keeps of the options it checks but does not act on itself, and the
// short forms and arguments that other downloaders' users type.
#include <gtest/gtest.h>

#include <QDir>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "app/command_line/command_line.h"

namespace {

// The program's name goes in front, as in a real argument list, so the rows below hold only what a
// user would type.
app::TParsedCommandLine Parse(const QStringList& arguments) {
    return app::ParseCommandLine(QStringList{QStringLiteral("quillbatch")} + arguments);
}

// Both ends of each range are accepted and the first number past the time-out's end is refused:
// 86400 passes, 86401 does not. "007" is read as decimal 7, "+1" is refused for its sign, and
// 99999999999, too large for a 32-bit int, must be reported as out of range instead of wrapping.
// An option given twice is an error; the later value does not win. The numbers in refused rows are
// placeholders that are not compared.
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
        // A failure message then shows the arguments of its row, since the checks below are shared
        // by all rows.
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const app::TParsedCommandLine parsed = Parse(row.arguments);
        if (row.error.empty()) {
            ASSERT_EQ(parsed.Outcome, app::TParsedCommandLine::TOutcome::Run) << parsed.Text;
            // An option that was not given may stay unset, and the defaults 60 and 2 are filled in
            // here. The row without arguments therefore passes whether the parser leaves the
            // values empty or sets them to those numbers.
            EXPECT_EQ(parsed.Options.TimeOutSeconds.value_or(60), row.timeOut);
            EXPECT_EQ(parsed.Options.Retries.value_or(2), row.retries);
        } else {
            ASSERT_EQ(parsed.Outcome, app::TParsedCommandLine::TOutcome::Error);
            // The expected error is searched for as a part of the text, so a row may give just the
            // piece that matters, such as "from 0 to 86400".
            EXPECT_NE(parsed.Text.find(row.error), std::string::npos) << parsed.Text;
        }
    }
}

// "-j" and "--parallel" are one option: the errors name "--parallel" even when "-j" was typed, and
// giving both counts as giving it twice. Each number runs from 1 to 8, so 0 is refused and does
// not mean "no limit".
TEST(CommandLine, FilesAtOnceAndPerServerAreCheckedAndKept) {
    const struct {
        QStringList arguments;
        std::optional<int> parallel;
        std::optional<int> perHost;
        std::string error; // empty: accepted
    } rows[] = {
        {{}, std::nullopt, std::nullopt, ""},
        {{"-j", "4"}, 4, std::nullopt, ""},
        {{"--parallel", "8", "--per-host", "1"}, 8, 1, ""},
        {{"-j", "0"}, {}, {}, "--parallel: \"0\" is not a whole number from 1 to 8"},
        {{"-j", "9"}, {}, {}, "--parallel: \"9\" is not a whole number from 1 to 8"},
        {{"--per-host", "x"}, {}, {}, "--per-host: \"x\" is not a whole number from 1 to 8"},
        {{"-j", "2", "--parallel", "3"}, {}, {}, "--parallel may be given only once"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const app::TParsedCommandLine parsed = Parse(row.arguments);
        if (row.error.empty()) {
            ASSERT_EQ(parsed.Outcome, app::TParsedCommandLine::TOutcome::Run) << parsed.Text;
            // The optionals are compared whole, so an option that was not given must stay unset; a
            // default filled in by the parser would fail here.
            EXPECT_EQ(parsed.Options.Parallel, row.parallel);
            EXPECT_EQ(parsed.Options.PerHost, row.perHost);
        } else {
            ASSERT_EQ(parsed.Outcome, app::TParsedCommandLine::TOutcome::Error);
            EXPECT_NE(parsed.Text.find(row.error), std::string::npos) << parsed.Text;
        }
    }
}

// Seconds are kept as whole milliseconds, which is why three decimals are the most allowed: "1.25"
// becomes 1250, and "1.2345" is refused, not rounded. The top is 3600 seconds, 3600000 ms, and
// "3600.001" is refused for being a single millisecond over. A point needs digits on both sides,
// so ".5" and "5." both fail. "--random-wait" only varies a wait that was given, so alone it is an
// error.
TEST(CommandLine, WaitIsSecondsWithUpToThreeDecimals) {
    const struct {
        QStringList arguments;
        std::optional<int> waitMs;
        bool random;
        std::string error; // empty: accepted
    } rows[] = {
        {{}, std::nullopt, false, ""},
        {{"--wait", "2"}, 2000, false, ""},
        {{"--wait", "0.5", "--random-wait"}, 500, true, ""},
        {{"--wait", "1.25"}, 1250, false, ""},
        {{"--wait", "0"}, 0, false, ""},
        {{"--wait", "3600"}, 3600000, false, ""},
        {{"--wait", "3600.001"}, {}, false, "--wait: \"3600.001\" is not a number of seconds"},
        {{"--wait", "1.2345"}, {}, false, "is not a number of seconds from 0 to 3600"},
        {{"--wait", "-1"}, {}, false, "is not a number of seconds"},
        {{"--wait", "2s"}, {}, false, "is not a number of seconds"},
        {{"--wait", ".5"}, {}, false, "is not a number of seconds"},
        {{"--wait", "5."}, {}, false, "is not a number of seconds"},
        {{"--wait", "1", "--wait", "2"}, {}, false, "--wait may be given only once"},
        {{"--random-wait"}, {}, false, "--random-wait needs --wait"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const app::TParsedCommandLine parsed = Parse(row.arguments);
        if (row.error.empty()) {
            ASSERT_EQ(parsed.Outcome, app::TParsedCommandLine::TOutcome::Run) << parsed.Text;
            // "--wait 0" must give 0 and no "--wait" must give an unset value; comparing the
            // optionals keeps the two apart.
            EXPECT_EQ(parsed.Options.WaitMs, row.waitMs);
            EXPECT_EQ(parsed.Options.RandomWait, row.random);
        } else {
            ASSERT_EQ(parsed.Outcome, app::TParsedCommandLine::TOutcome::Error);
            EXPECT_NE(parsed.Text.find(row.error), std::string::npos) << parsed.Text;
        }
    }
}

// A lone "-" after "-i" is taken as its value, not as an option. After "--" nothing is read as an
// option any more, so "--odd-but-an-address" ends up among the addresses in spite of its dashes.
TEST(CommandLine, ArgumentsAndShortFormsFillTheQueue) {
    const app::TParsedCommandLine parsed =
        Parse({"-i", "-", "-i", "list.txt", "http://a/x.zip", "--download", "--quiet", "--summary",
               "--", "--odd-but-an-address"});
    ASSERT_EQ(parsed.Outcome, app::TParsedCommandLine::TOutcome::Run) << parsed.Text;
    // Queues and addresses are gathered in two separate lists, each in the order typed; how they
    // were mixed on the command line is not kept.
    EXPECT_EQ(parsed.Options.Queues, (std::vector<std::string>{"-", "list.txt"}));
    EXPECT_EQ(parsed.Options.Addresses,
              (std::vector<std::string>{"http://a/x.zip", "--odd-but-an-address"}));
    EXPECT_TRUE(parsed.Options.Quiet);
    EXPECT_TRUE(parsed.Options.Summary);
    // Addresses alone are work for the window: it opens with them queued.
    EXPECT_TRUE(Parse({"http://a/x.zip"}).Options.ActsOnWindow());
}

// A file manager hands a queue file over as a file: address or by its name; and a start that
// only adds to the queue goes to the window of the session, while any other option asks for a
// window of its own.
TEST(CommandLine, QueueFilesComeAsArgumentsAndWhatOnlyAddsJoinsTheSessionWindow) {
    const std::string queue = QDir::tempPath().toStdString() + "/qb-arguments-test.qbq";
    // The temporary stream closes at the end of this statement, so the file exists with its line
    // written before the parser looks for it.
    std::ofstream(queue) << "http://a/x.zip\n";
    const app::TParsedCommandLine parsed =
        Parse({"-i", "list.txt", QString::fromStdString("file://" + queue), "http://a/y.zip",
               QString::fromStdString(queue), "file://elsewhere/q.qbq", "no-such-file.qbq"});
    ASSERT_EQ(parsed.Outcome, app::TParsedCommandLine::TOutcome::Run) << parsed.Text;
    EXPECT_EQ(parsed.Options.Queues, (std::vector<std::string>{"list.txt", queue, queue}));
    EXPECT_EQ(
        parsed.Options.Addresses,
        (std::vector<std::string>{"http://a/y.zip", "file://elsewhere/q.qbq", "no-such-file.qbq"}));

    // With a display, as the window program always has one.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // This changes the environment of the whole test process, so the old value is read first and
    // put back after the loop.
    qputenv("QT_QPA_PLATFORM", "xcb");
    const QString folder = QDir::tempPath();
    // Each row has to parse; the flag tells only where the start goes. "--download" by itself
    // still joins the session window, and it is "--quit" beside it that asks for a separate one.
    // "--new-instance" wins even when the only other argument is an address.
    const struct {
        QStringList arguments;
        bool joins;
    } rows[] = {
        {{}, true},
        {{"-d", folder, "-i", "list.txt", "http://a/x.zip", "--download"}, true},
        {{"--new-instance"}, false},
        {{"--new-instance", "http://a/x.zip"}, false},
        {{"--headless", "http://a/x.zip"}, false},
        {{"--download", "--quit", "http://a/x.zip"}, false},
        {{"--timeout", "5", "http://a/x.zip"}, false},
        {{"--no-skip-existing"}, false},
        {{"--sequence", "http://a", "img", "1", "3", ".jpg"}, false},
        {{"--scan", "http://a/index.html"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const app::TParsedCommandLine line = Parse(row.arguments);
        ASSERT_EQ(line.Outcome, app::TParsedCommandLine::TOutcome::Run) << line.Text;
        EXPECT_EQ(line.Options.JoinsSessionWindow(), row.joins);
    }
    // Later tests in the same process read this variable too.
    qputenv("QT_QPA_PLATFORM", platform);
    std::remove(queue.c_str());
}

// The CA file only has to exist as a file: a folder, a missing path and an empty name are refused,
// while the contents are not looked at. A proxy is checked but kept exactly as typed, so
// "localhost" gets no port added to it and the form with credentials keeps its closing slash.
// Ports run from 1 to 65535, with 0 and 65536 as the nearest refused values.
TEST(CommandLine, CaFileAndProxyAreChecked) {
    const std::string tempFolder = QDir::tempPath().toStdString();
    const std::string caFile = tempFolder + "/qb-command-line-ca.pem";
    // The file has to be there before the rows are parsed, since the second row is accepted only
    // if it exists.
    std::ofstream(caFile) << "not checked here: the transfer tells a bad file\n";
    const struct {
        QStringList arguments;
        std::optional<std::string> caFile;
        std::optional<std::string> proxy;
        std::string error; // empty: accepted
    } rows[] = {
        {{}, std::nullopt, std::nullopt, ""},
        {{"--ca-file", QString::fromStdString(caFile), "--proxy", "localhost:3128"},
         caFile,
         "localhost:3128",
         ""},
        {{"--proxy", "127.0.0.1:65535"}, std::nullopt, "127.0.0.1:65535", ""},
        {{"--ca-file", "/nonexistent/ca.pem"},
         {},
         {},
         "--ca-file: \"/nonexistent/ca.pem\" is not a file"},
        {{"--ca-file", QString::fromStdString(tempFolder)}, {}, {}, "is not a file"},
        {{"--ca-file", ""}, {}, {}, "--ca-file: \"\" is not a file"},
        // The proxy follows the rules of the environment's: a port of 1080 when none is given,
        // "http://", credentials and IPv6 addresses in brackets.
        {{"--proxy", "localhost"}, std::nullopt, "localhost", ""},
        {{"--proxy", "http://user@localhost:3128/"},
         std::nullopt,
         "http://user@localhost:3128/",
         ""},
        {{"--proxy", "[::1]:3128"}, std::nullopt, "[::1]:3128", ""},
        {{"--proxy", "localhost:0"},
         {},
         {},
         "--proxy: \"localhost:0\" has no port from 1 to 65535"},
        {{"--proxy", "localhost:65536"}, {}, {}, "has no port from 1 to 65535"},
        {{"--proxy", "localhost:31 28"}, {}, {}, "has no port from 1 to 65535"},
        {{"--proxy", ":3128"}, {}, {}, "--proxy: \":3128\" names no host"},
        {{"--proxy", "socks5://localhost:3128"}, {}, {}, "is not an http:// proxy"},
        {{"--proxy", "[::1:3128"}, {}, {}, "--proxy: Malformed IPv6 address: [::1:3128"},
        {{"--proxy", "a:1", "--proxy", "b:2"}, {}, {}, "--proxy may be given only once"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const app::TParsedCommandLine parsed = Parse(row.arguments);
        if (row.error.empty()) {
            ASSERT_EQ(parsed.Outcome, app::TParsedCommandLine::TOutcome::Run) << parsed.Text;
            // The accepted rows leave out one option or both, and what was left out must stay
            // unset.
            EXPECT_EQ(parsed.Options.CaFile, row.caFile);
            EXPECT_EQ(parsed.Options.Proxy, row.proxy);
        } else {
            ASSERT_EQ(parsed.Outcome, app::TParsedCommandLine::TOutcome::Error);
            EXPECT_NE(parsed.Text.find(row.error), std::string::npos) << parsed.Text;
        }
    }
    // Removed only after the loop, because the parser looks for the file while the rows run.
    std::remove(caFile.c_str());
}

} // namespace
