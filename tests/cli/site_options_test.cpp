// What the command line gives sites that want more than an address, against a real nginx on
// loopback: a browser's cookies file and the cookies written back, the Referer of hotlink
// protection (the page's own for a page scan), the User-Agent, lines of the user's own, and
// logins from the address or a .netrc file, which no other host gets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/batch_fixture.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;
using qbtest::BatchTest;
using qbtest::RunProgram;
using qbtest::TNginxFixture;

namespace {

// /gallery/ pictures want a page of the gallery as their Referer, /members/ the login's cookie,
// /viewer/ a viewer's User-Agent and /private/ a login; /echo/ shows what a request carried.
const char* const SiteLocations = R"(
    location ~ ^/gallery/.*\.jpg$ {
        valid_referers 127.0.0.1/gallery/;
        if ($invalid_referer) { return 403; }
    }
    location /members/ { if ($cookie_sid != "s1") { return 403; } }
    location /viewer/ { if ($http_user_agent !~ "^Viewer/") { return 403; } }
    location /private/ { auth_basic "members"; auth_basic_user_file htpasswd; }
    location = /away { return 302 http://localhost:$server_port/echo/away; }
    location = /login { add_header Set-Cookie "token=t1; Path=/"; return 200 "in"; }
    location /echo/ {
        return 200 "cookie=$http_cookie|agent=$http_user_agent|x=$http_x_gallery|auth=$http_authorization";
    }
)";

class SiteOptionsTest : public BatchTest {
protected:
    SiteOptionsTest() {
        Nginx.WriteFile("gallery/index.html", "<a href=\"p1.jpg\">1</a> <a href=\"p2.jpg\">2</a>");
        Nginx.WriteFile("gallery/p1.jpg", "picture 1");
        Nginx.WriteFile("gallery/p2.jpg", "picture 2");
        Nginx.WriteFile("members/photo.jpg", "members' photo");
        Nginx.WriteFile("viewer/v.jpg", "viewed");
        Nginx.WriteFile("private/photo.jpg", "private photo");
        qbtest::WriteText(Nginx.Dir() / "htpasswd", "ann:{PLAIN}secret\n");
    }

    // The file that arrived under the name, or "(missing)".
    std::string Arrived(const std::string& name) const {
        return fs::exists(Dest / name) ? qbtest::ReadFileBytes(Dest / name) : "(missing)";
    }
    void EmptyDest() {
        for (const auto& entry : fs::directory_iterator(Dest)) fs::remove_all(entry.path());
    }

    TNginxFixture Nginx{SiteLocations};
};

TEST_F(SiteOptionsTest, BadSiteOptionsEndWithStatusTwo) {
    const std::string file = Nginx.Url("/echo/a");
    const std::string netrc = (Work / "netrc").string();
    qbtest::WriteText(netrc, "machine 127.0.0.1 login ann password secret\n");
    ASSERT_EQ(::chmod(netrc.c_str(), 0644), 0);
    const struct {
        std::vector<std::string> Options;
        std::string Message;
    } cases[] = {
        {{"--header", "X-Gallery: a\r\nHost: evil.example"},
         "--header: A header line may not hold a line break"},
        {{"--header", "X-Gallery: a\nb"}, "--header: A header line may not hold a line break"},
        {{"--header", "Host: evil.example"}, "--header: The header Host is the program's own"},
        {{"--header", "Cookie: sid=s1"}, "give cookies in a cookies file"},
        {{"--header", "no colon"}, "--header: A header line is \"Name: value\""},
        {{"--referer", "gallery/index.html"},
         "--referer: The Referer \"gallery/index.html\" is no"},
        {{"--user-agent", "Viewer/1\r\nX: 1"}, "--user-agent: A User-Agent may not hold a control"},
        {{"--load-cookies", (Work / "none.txt").string()}, "--load-cookies: \""},
        {{"--save-cookies", (Work / "none" / "out.txt").string()}, "cannot be written"},
        {{"--netrc-file", netrc}, "--netrc-file: " + netrc + " is open to others"},
        {{"--netrc", "--netrc-file", netrc}, "give one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        std::vector<std::string> options = c.Options;
        options.push_back(file);
        const auto result = RunProgram(Batch(options), Work);
        EXPECT_EQ(result.Status, 2) << result.Err;
        EXPECT_NE(result.Err.find(c.Message), std::string::npos) << result.Err;
        EXPECT_TRUE(DestFiles().empty());
    }
    // A logins file that others can read is named with the way to close it.
    const auto open = RunProgram(Batch({"--netrc-file", netrc, file}), Work);
    EXPECT_NE(open.Err.find("chmod 600 " + netrc), std::string::npos) << open.Err;
}

// Cookies exported from a browser open the members' folder: an HttpOnly one among them, and
// none that is Secure, expired or another site's goes with a plain http request. The cookies
// written back at the end are the file's good ones and the server's, the owner's alone, and
// they open the folder again in the next run.
TEST_F(SiteOptionsTest, CookiesFromABrowserOpenTheMembersFolderAndAreWrittenBack) {
    const fs::path in = Work / "cookies.txt";
    qbtest::WriteText(in, "# Netscape HTTP Cookie File\n"
                          "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\ts1\n"
                          "127.0.0.1\tFALSE\t/\tTRUE\t4102444800\tsecure\ts2\n"
                          "127.0.0.1\tFALSE\t/\tFALSE\t1\told\ts3\n"
                          "other.example\tFALSE\t/\tFALSE\t0\tforeign\ts4\n"
                          "127.0.0.1\tFALSE\t/\tMAYBE\t0\tbad\tline\n");
    const std::string photo = Nginx.Url("/members/photo.jpg");

    const auto refused = RunProgram(Batch({photo}), Work);
    EXPECT_EQ(refused.Status, 1);
    EXPECT_NE(refused.Out.find("HTTP 403"), std::string::npos) << refused.Out;

    const fs::path out = Work / "saved.txt";
    const auto result =
        RunProgram(Batch({"-j", "1", "--load-cookies", in.string(), "--save-cookies", out.string(),
                          photo, Nginx.Url("/login"), Nginx.Url("/echo/a")}),
                   Work);
    EXPECT_EQ(result.Status, 0) << result.Out << result.Err;
    EXPECT_NE(result.Err.find(in.string() + ", line 6: the fourth field is neither TRUE nor FALSE"),
              std::string::npos)
        << result.Err;
    EXPECT_EQ(Arrived("photo.jpg"), "members' photo");
    EXPECT_EQ(Arrived("a").substr(0, Arrived("a").find('|')), "cookie=sid=s1; token=t1");

    struct stat info {};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::vector<std::string> lines;
    for (const std::string& line : qbtest::SortedLines(qbtest::ReadFileBytes(out)))
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "127.0.0.1\tFALSE\t/\tFALSE\t0\ttoken\tt1",
                         "127.0.0.1\tFALSE\t/\tTRUE\t4102444800\tsecure\ts2",
                         "other.example\tFALSE\t/\tFALSE\t0\tforeign\ts4",
                     }));
    EXPECT_NE(qbtest::ReadFileBytes(out).find("#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\ts1"),
              std::string::npos);

    EmptyDest();
    const auto again = RunProgram(Batch({"--load-cookies", out.string(), photo}), Work);
    EXPECT_EQ(again.Status, 0) << again.Out << again.Err;
    EXPECT_EQ(again.Err, "");
}

// The gallery's pictures come with the gallery's page as their Referer: by itself for a page
// scan, with --referer for addresses given as they are, and not at all without it.
TEST_F(SiteOptionsTest, HotlinkProtectedPicturesComeWithTheirPageAsReferer) {
    const std::string p1 = Nginx.Url("/gallery/p1.jpg");
    const auto bare = RunProgram(Batch({p1}), Work);
    EXPECT_EQ(bare.Status, 1);
    EXPECT_NE(bare.Out.find("HTTP 403"), std::string::npos) << bare.Out;

    const auto given = RunProgram(Batch({"--referer", Nginx.Url("/gallery/"), p1}), Work);
    EXPECT_EQ(given.Status, 0) << given.Out;
    EXPECT_EQ(Arrived("p1.jpg"), "picture 1");

    EmptyDest();
    const auto scanned =
        RunProgram(Batch({"--scan", Nginx.Url("/gallery/index.html"), "--end", ".jpg"}), Work);
    EXPECT_EQ(scanned.Status, 0) << scanned.Out;
    EXPECT_EQ(Arrived("p1.jpg"), "picture 1");
    EXPECT_EQ(Arrived("p2.jpg"), "picture 2");
}

// Every request names the program, or what --user-agent says, and carries the user's lines.
TEST_F(SiteOptionsTest, TheUserAgentAndTheUsersLines) {
    const std::string viewer = Nginx.Url("/viewer/v.jpg");
    const auto own = RunProgram(Batch({Nginx.Url("/echo/own"), viewer}), Work);
    EXPECT_EQ(own.Status, 1);
    EXPECT_EQ(Arrived("own").substr(0, Arrived("own").find("|x=")),
              "cookie=|agent=Quillbatch/" QB_PROJECT_VERSION);

    const auto told = RunProgram(Batch({"-U", "Viewer/2", "--header", "X-Gallery: night run",
                                        "--header", "Accept:", Nginx.Url("/echo/told"), viewer}),
                                 Work);
    EXPECT_EQ(told.Status, 0) << told.Out;
    EXPECT_EQ(Arrived("v.jpg"), "viewed");
    EXPECT_EQ(Arrived("told"), "cookie=|agent=Viewer/2|x=night run|auth=");
}

// A login from the address or from ~/.netrc opens the private folder, and neither goes to the
// host that a redirect leads to ("localhost" is another host than 127.0.0.1).
TEST_F(SiteOptionsTest, LoginsGoToTheirOwnHostOnly) {
    const fs::path home = Work / "home";
    fs::create_directories(home);
    qbtest::WriteText(home / ".netrc", "machine 127.0.0.1 login ann password secret\n");
    ASSERT_EQ(::chmod((home / ".netrc").c_str(), 0600), 0);
    const std::string away = Nginx.Url("/away");
    const struct {
        const char* Name;
        std::vector<std::string> Options;
    } cases[] = {
        {"in the address",
         {"http://ann:secret@127.0.0.1:" + std::to_string(Nginx.Port()) + "/private/photo.jpg",
          "http://ann:secret@127.0.0.1:" + std::to_string(Nginx.Port()) + "/away"}},
        {".netrc", {"--netrc", Nginx.Url("/private/photo.jpg"), away}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EmptyDest();
        const auto result = RunProgram(Batch(c.Options), Work, {{"HOME", home.string()}});
        EXPECT_EQ(result.Status, 0) << result.Out << result.Err;
        EXPECT_EQ(Arrived("photo.jpg"), "private photo");
        EXPECT_EQ(Arrived("away"), "cookie=|agent=Quillbatch/" QB_PROJECT_VERSION "|x=|auth=");
    }
    // Without a login the folder stays shut.
    EmptyDest();
    const auto shut =
        RunProgram(Batch({Nginx.Url("/private/photo.jpg")}), Work, {{"HOME", home.string()}});
    EXPECT_EQ(shut.Status, 1);
    EXPECT_NE(shut.Out.find("HTTP 401"), std::string::npos) << shut.Out;
}

} // namespace
