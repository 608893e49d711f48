// .netrc files: the login each host gets, the words that make a file unreadable, and a file
// that others can read, which is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "http/netrc.h"
#include "tests/support/files.h"

namespace {

// Packs the awkward forms into one text: a host listed twice in different case, an escaped quote
// inside a quoted password, an entry spread over lines with an account word to pass over, an empty
// password, a macro that runs to the blank line, and a tab and a CRLF in the default entry.
const std::string Logins = "# the logins of the mirrors\n"
                           "machine files.example login ann password \"se cret\\\"1\"\n"
                           "machine FILES.example login bob password other\n"
                           "machine mirror.example\n"
                           "    login anon account nobody\n"
                           "    password \"\"\n"
                           "macdef init\n"
                           "machine macro.example login x password y\n"
                           "cd /pub\n"
                           "\n"
                           "default login guest\tpassword guest\r\n";

TEST(Netrc, EachHostGetsItsOwnLoginOrTheDefault) {
    TNetrc netrc;
    ASSERT_EQ(TNetrc::Parse(Logins, netrc), "");
    // An empty User takes the host's first entry, so files.example gives ann, not bob. A named
    // user has to match: carol gets nothing, not even the default. No Login here means that Find
    // returns no entry.
    const struct {
        std::string Host, User;
        std::optional<std::string> Login, Password;
    } cases[] = {
        {"files.example", "", "ann", "se cret\"1"},
        {"Files.Example", "bob", "bob", "other"},
        {"mirror.example", "", "anon", ""},
        {"macro.example", "", "guest", "guest"}, // a macro's lines are not entries
        {"other.example", "", "guest", "guest"},
        {"files.example", "carol", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<TNetrcLogin> login = netrc.Find(c.Host, c.User);
        // Stops the test on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(login.has_value(), c.Login.has_value()) << c.Host << " " << c.User;
        if (!login) continue;
        EXPECT_EQ(login->Login, *c.Login) << c.Host;
        EXPECT_EQ(login->Password, *c.Password) << c.Host;
    }
}

TEST(Netrc, AFileThatCannotBeReadAsLoginsIsRefusedWhole) {
    const struct {
        std::string Text, Reason;
    } cases[] = {
        {"login ann password x", "line 1: \"login\" before any \"machine\""},
        {"machine a\n\nmachine b login", "line 3: \"login\" without its value"},
        {"machine a\n  port 21", "line 2: \"port\" is no word of a .netrc file"},
        {"machine a password \"abc\n\n", "line 1: a quote that is not closed"},
    };
    for (const auto& c : cases) {
        TNetrc netrc;
        // Loaded first so that a failed parse has something to spoil: host "a" must still fall to
        // this default, even where the bad text had already begun an entry for "a".
        ASSERT_EQ(TNetrc::Parse("default login kept password kept", netrc), "");
        EXPECT_EQ(TNetrc::Parse(c.Text, netrc), c.Reason) << c.Text;
        ASSERT_TRUE(netrc.Find("a").has_value()) << c.Text;
        EXPECT_EQ(netrc.Find("a")->Login, "kept") << c.Text;
    }
}

TEST(Netrc, OnlyAFileOfTheOwnerAloneIsRead) {
    const std::filesystem::path folder = qbtest::MakeTempDir("netrc");
    const std::string file = (folder / ".netrc").string();
    qbtest::WriteText(file, "machine h login ann password secret\n");
    // One bit for group or others is enough to refuse, be it read, write or execute, while the
    // owner needs no write bit.
    const struct {
        mode_t Mode;
        std::string Reason;
    } cases[] = {
        {0600, ""},
        {0400, ""},
        {0644, file + " is open to others (mode 644); make it yours alone with chmod 600 " + file},
        {0620, file + " is open to others (mode 620); make it yours alone with chmod 600 " + file},
        {0601, file + " is open to others (mode 601); make it yours alone with chmod 600 " + file},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(file.c_str(), c.Mode), 0);
        TNetrc netrc;
        // A failure prints the mode in decimal, so 0644 shows as 420.
        EXPECT_EQ(LoadNetrcFile(file, netrc), c.Reason) << c.Mode;
        EXPECT_EQ(netrc.Find("h").has_value(), c.Reason.empty()) << c.Mode;
    }
    TNetrc netrc;
    EXPECT_EQ(LoadNetrcFile((folder / "missing").string(), netrc),
              "Cannot open file " + (folder / "missing").string());
    ::chmod(file.c_str(), 0600);
    // The loop ended on 0601, which is refused for its mode; at 0600 the load gets as far as the
    // words.
    qbtest::WriteText(file, "machine h login\n");
    EXPECT_EQ(LoadNetrcFile(file, netrc), file + " line 1: \"login\" without its value");
    std::filesystem::remove_all(folder);
}

} // namespace
