// cookies.txt files: the lines browsers' exports write, the lines that are no cookie (reported
// by number, the rest used), and the jar written back so that it reads the same again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "http/netscape_cookies.h"
#include "platform/exceptions.h"
#include "tests/support/files.h"

namespace {

constexpr int64_t Now = 1700000000;

TCookieJar ClockedJar() {
    return TCookieJar([] { return Now; });
}

const std::string Export =
    "# Netscape HTTP Cookie File\r\n"
    "# exported by hand\r\n"
    "\r\n"
    ".gallery.example\tTRUE\t/\tFALSE\t1800000000\tsite\tall\r\n"
    "gallery.example\tFALSE\t/photos\tFALSE\t0\tsession\tabc\r\n"
    "#HttpOnly_gallery.example\tFALSE\t/\tTRUE\t1800000000\tlogin\tsecret\r\n"
    "gallery.example\tfalse\t/\tfalse\t1600000000\told\tgone\r\n"
    "gallery.example\tFALSE\t/\tFALSE\t0\tempty\r\n"
    "   \t\r\n"
    "gallery.example\tFALSE\t/\tFALSE\t0\r\n"
    "gallery.example\tFALSE\t/\tFALSE\t0\tn\tv\textra\n"
    "gallery.example\tyes\t/\tFALSE\t0\tn\tv\n"
    "gallery.example\tFALSE\t/\tno\t0\tn\tv\n"
    "gallery.example\tFALSE\t/\tFALSE\tsoon\tn\tv\n"
    "gallery.example\tFALSE\t/\tFALSE\t-5\tn\tv\n"
    "gallery.example\tFALSE\tphotos\tFALSE\t0\tn\tv\n"
    "gallery.example\tFALSE\t/\tFALSE\t0\t\tv\n"
    "gallery.example\tFALSE\t/\tFALSE\t0\tn\tv;w=1\n"
    "\tFALSE\t/\tFALSE\t0\tn\tv\n"
    "other.example\tTRUE\t/\tFALSE\t0\tother\t1";

TEST(NetscapeCookies, AnExportIsReadAndEachBadLineNamed) {
    TCookieJar jar = ClockedJar();
    const TCookieFileReading reading = ReadNetscapeCookies(Export, jar);
    EXPECT_EQ(reading.Taken, 5);
    EXPECT_EQ(reading.Expired, 1);
    std::vector<std::string> problems;
    for (const auto& problem : reading.Problems) problems.push_back(problem.Text());
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "line 10: not seven fields separated by tabs",
                            "line 11: not seven fields separated by tabs",
                            "line 12: the second field is neither TRUE nor FALSE",
                            "line 13: the fourth field is neither TRUE nor FALSE",
                            "line 14: the expiry is not a number",
                            "line 15: the expiry is not a number",
                            "line 16: the cookie's path does not begin with \"/\"",
                            "line 17: the cookie has no name",
                            "line 18: the cookie's name or value holds a \"=\" or a \";\"",
                            "line 19: the cookie has no domain it can go to",
                        }));

    const struct {
        TCookieRequest To;
        const char* Header;
    } cases[] = {
        {{false, "gallery.example", "/photos/1.jpg"}, "session=abc; site=all; empty="},
        {{true, "gallery.example", "/"}, "site=all; login=secret; empty="},
        {{true, "www.gallery.example", "/photos/"}, "site=all"},
        {{false, "gallery.example.net", "/"}, ""},
        {{false, "other.example", "/"}, "other=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(jar.CookieHeader(c.To), c.Header) << c.To.Host;
    for (const TCookie& cookie : jar.Cookies())
        EXPECT_EQ(cookie.HttpOnly, cookie.Name == "login") << cookie.Name;
}

TEST(NetscapeCookies, TheJarWrittenOutReadsTheSameAgain) {
    TCookieJar jar = ClockedJar();
    ASSERT_TRUE(ReadNetscapeCookies(Export, jar).Taken > 0);
    ASSERT_EQ(jar.SetCookie({true, "Shop.Example", "/cart/view"},
                            "cart=7; Max-Age=100; Secure; HttpOnly"),
              "");

    const std::string persistent = NetscapeCookiesText(jar.Cookies(), false);
    EXPECT_EQ(persistent, "# Netscape HTTP Cookie File\n"
                          ".gallery.example\tTRUE\t/\tFALSE\t1800000000\tsite\tall\n"
                          "#HttpOnly_gallery.example\tFALSE\t/\tTRUE\t1800000000\tlogin\tsecret\n"
                          "#HttpOnly_shop.example\tFALSE\t/cart\tTRUE\t1700000100\tcart\t7\n");

    const std::string all = NetscapeCookiesText(jar.Cookies(), true);
    EXPECT_NE(all.find("gallery.example\tFALSE\t/photos\tFALSE\t0\tsession\tabc\n"),
              std::string::npos);
    TCookieJar again = ClockedJar();
    const TCookieFileReading reading = ReadNetscapeCookies(all, again);
    EXPECT_TRUE(reading.Problems.empty());
    const std::vector<TCookie> before = jar.Cookies(), after = again.Cookies();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        const TCookie &b = before[i], &a = after[i];
        EXPECT_EQ(std::tie(a.Name, a.Value, a.Domain, a.Path, a.HostOnly, a.Secure, a.HttpOnly,
                           a.Persistent, a.Expires),
                  std::tie(b.Name, b.Value, b.Domain, b.Path, b.HostOnly, b.Secure, b.HttpOnly,
                           b.Persistent, b.Expires))
            << b.Name;
    }
}

TEST(NetscapeCookies, TheFileIsTheOwnersAloneAndAMissingOneSaysSo) {
    const std::filesystem::path folder = qbtest::MakeTempDir("netscape-cookies");
    const std::string file = (folder / "cookies.txt").string();
    qbtest::WriteText(file, "old");
    ::chmod(file.c_str(), 0644);
    const mode_t mask = ::umask(0);
    TCookieJar jar = ClockedJar();
    ASSERT_EQ(jar.SetCookie({false, "example.com", "/"}, "a=1; Max-Age=60"), "");
    SaveNetscapeCookieFile(file, jar, false);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    TCookieJar loaded = ClockedJar();
    EXPECT_EQ(LoadNetscapeCookieFile(file, loaded).Taken, 1);
    EXPECT_EQ(loaded.CookieHeader({false, "example.com", "/"}), "a=1");
    EXPECT_THROW(LoadNetscapeCookieFile((folder / "missing.txt").string(), loaded),
                 platform::EFOpenError);
    std::filesystem::remove_all(folder);
}

} // namespace
