// What the requests of a run carry beyond their addresses: which site's settings an address
// takes, the Referer, User-Agent, lines and login of each entry, and, against a real nginx on
// loopback whose host names a resolver hook gives, the cookies of a cookies file and of the
// servers' answers, and the logins of a .netrc file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/entry_request.h"
#include "core/run_session.h"
#include "core/site_settings.h"
#include "http/netscape_cookies.h"
#include "platform/winsock.h"
#include "tests/support/files.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/wait.h"

namespace {

using core::TSiteSettings;

TEST(SiteSettings, AHostTakesTheClosestSiteThatCoversIt) {
    const std::vector<TSiteSettings> sites = {
        {"example.org", "a", "", {}, ""},
        {".img.Example.org", "b", "", {}, ""},
        {"127.0.0.1", "c", "", {}, ""},
    };
    const struct {
        const char* Host;
        const char* Site; // Referer of the site taken; "" for none
    } cases[] = {
        {"example.org", "a"},       {"www.EXAMPLE.org", "a"}, {"img.example.org", "b"},
        {"a.img.example.org", "b"}, {"badexample.org", ""},   {"example.org.evil", ""},
        {"127.0.0.1", "c"},         {"1127.0.0.1", ""},       {"", ""},
    };
    for (const auto& c : cases) {
        const TSiteSettings* site = core::SiteFor(sites, c.Host);
        EXPECT_EQ(site ? site->Referer : "", c.Site) << c.Host;
    }
}

TEST(SiteSettings, TheTextsOfTheFieldsAreChecked) {
    EXPECT_EQ(core::SiteNameProblem("gallery.example"), "");
    EXPECT_NE(core::SiteNameProblem("."), "");
    EXPECT_NE(core::SiteNameProblem("http://gallery.example/"), "");
    EXPECT_EQ(core::RefererProblem(""), "");
    EXPECT_EQ(core::RefererProblem("https://gallery.example/page"), "");
    EXPECT_NE(core::RefererProblem("gallery.example/page"), "");
    EXPECT_NE(core::RefererProblem("http://gallery.example/\r\nX: 1"), "");
    EXPECT_NE(core::UserAgentProblem("Viewer\n"), "");
    EXPECT_EQ(core::HeaderLinesOf("X-A: 1\r\n\n  \nX-B: 2"),
              (std::vector<std::string>{"X-A: 1", "X-B: 2"}));
    EXPECT_EQ(core::HeaderLinesProblem({"X-A: 1", "Accept: */*"}), "");
    EXPECT_NE(core::HeaderLinesProblem({"X-A: 1", "Host: other"}), "");
}

// The entry's own Referer first, then its site's, then the run's; the site's User-Agent over
// the run's over the program's; the run's lines, then the site's; the address's own password,
// else the one typed for its server, else the logins file's.
TEST(EntryRequest, EachPartComesFromTheClosestSettings) {
    core::TConnectionSettings settings;
    settings.Referer = "http://run.example/";
    settings.Headers = {"X-Run: 1"};
    settings.Sites = {
        {"gallery.example", "http://gallery.example/", "Viewer/2", {"X-Site: 2"}, ""}};
    auto logins = std::make_shared<core::TRunLogins>();
    logins->Set("typed.example:80", {"tim", "typed"});
    settings.Logins = logins;
    auto netrc = std::make_shared<TNetrc>();
    ASSERT_EQ(TNetrc::Parse("machine typed.example login nan password n1\n"
                            "machine gallery.example login nan password n2\n"
                            "machine gallery.example login ann password n3\n",
                            *netrc),
              "");
    settings.Netrc = netrc;
    const struct {
        const char* Url;
        const char* EntryReferer;
        const char* Referer;
        const char* UserAgent;
        size_t Headers;
        const char* User; // "" for no login
        const char* Password;
    } cases[] = {
        {"http://other.example/a", "", "http://run.example/", "", 1, "", ""},
        {"http://other.example/a", "http://page.example/", "http://page.example/", "", 1, "", ""},
        // A logins file names each host itself.
        {"http://img.gallery.example/a", "", "http://gallery.example/", "Viewer/2", 2, "", ""},
        {"http://gallery.example/a", "", "http://gallery.example/", "Viewer/2", 2, "nan", "n2"},
        {"http://ann@gallery.example/a", "", "http://gallery.example/", "Viewer/2", 2, "ann", "n3"},
        {"http://ann:own@gallery.example/a", "", "http://gallery.example/", "Viewer/2", 2, "", ""},
        {"http://typed.example/a", "", "http://run.example/", "", 1, "tim", "typed"},
        {"http://typed.example:8080/a", "", "http://run.example/", "", 1, "nan", "n1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        const core::TEntryRequest request = core::EntryRequestFor(settings, c.Url, c.EntryReferer);
        EXPECT_EQ(request.Referer, c.Referer);
        EXPECT_EQ(request.UserAgent, *c.UserAgent ? c.UserAgent : core::DefaultUserAgent());
        EXPECT_EQ(request.Headers.size(), c.Headers);
        EXPECT_EQ(request.Login ? request.Login->User : "", c.User);
        EXPECT_EQ(request.Login ? request.Login->Password : "", c.Password);
    }
    EXPECT_EQ(core::DefaultUserAgent().rfind("Quillbatch/", 0), 0u);
}

// --- Runs against nginx --------------------------------------------------------------------

// Every name under these made-up domains is the loopback address; nothing else resolves.
platform::TResolveResult LoopbackDomains(const char* name) {
    const std::string host = name;
    for (const std::string suffix : {".example", ".co.uk"})
        if (host.size() > suffix.size() && host.ends_with(suffix)) return {0, 0, {"127.0.0.1"}};
    return {11001};
}

// The owner's thread of a session: the test's own, which runs what is posted while it waits.
class TOwner {
public:
    core::TRunSession::TPost Post() const {
        return [queue = FQueue](std::function<void()> work) {
            std::lock_guard lock(queue->Lock);
            queue->Work.push_back(std::move(work));
            queue->Posted.notify_one();
        };
    }
    template <class Done> bool PumpUntil(Done done) {
        return qbtest::WaitUntil(done, qbtest::WaitLimit, [this] {
            std::unique_lock lock(FQueue->Lock);
            FQueue->Posted.wait_for(lock, std::chrono::milliseconds(5),
                                    [this] { return !FQueue->Work.empty(); });
            std::deque<std::function<void()>> work = std::move(FQueue->Work);
            FQueue->Work.clear();
            lock.unlock();
            for (auto& piece : work) piece();
        });
    }

private:
    struct TQueue {
        std::mutex Lock;
        std::condition_variable Posted;
        std::deque<std::function<void()>> Work;
    };
    std::shared_ptr<TQueue> FQueue = std::make_shared<TQueue>();
};

class TRecorder : public core::TRunWatcher {
public:
    void EntryFinished(const core::TEntryOutcome& outcome, bool) override {
        Outcomes.push_back(outcome);
    }
    void RunOver() override { ++RunsOver; }
    void Note(const std::string& text, bool failure) override {
        Notes.push_back((failure ? "failure: " : "") + text);
    }
    std::vector<core::TEntryOutcome> Outcomes;
    std::vector<std::string> Notes;
    int RunsOver = 0;
};

// The echo shows what a request carried: its Cookie, Referer, User-Agent and Authorization.
const char* const SiteLocations = R"(
    location /echo/ { return 200 "cookie=$http_cookie|auth=$http_authorization"; }
    location = /login { add_header Set-Cookie "token=t1; Path=/"; return 200 "in"; }
    location = /renew { add_header Set-Cookie "sid=new; Path=/"; return 200 "renewed"; }
    location = /everyone { add_header Set-Cookie "wide=1; Domain=co.uk; Path=/"; return 200 "x"; }
    location /private/ { auth_basic "members"; auth_basic_user_file htpasswd; }
    location = /away { return 302 http://other.example:$server_port/echo/away; }
)";

class SiteRuns : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetResolverHook(&LoopbackDomains);
        Dest = qbtest::MakeTempDir("qb_sites_");
        Session = std::make_unique<core::TRunSession>(core::TRunSettings{}, Owner.Post());
        Session->Watch(&Recorder);
    }
    void TearDown() override {
        Session->Unwatch(&Recorder);
        Session.reset();
        EXPECT_TRUE(qbtest::WaitUntil([] { return core::LiveWorkers() == 0; }));
        platform::SetResolverHook(nullptr);
        std::filesystem::remove_all(Dest);
    }

    // One file at a time, so that an answer's cookies are there for the entries after it.
    core::TRunSettings Settings() const {
        core::TRunSettings settings;
        settings.DestinationFolder = Dest.string();
        settings.Slots = 1;
        settings.Retries = 0;
        settings.TimeOutSeconds = 20;
        settings.FrontEnd = core::TFrontEnd::CommandLine;
        return settings;
    }

    std::string Url(const std::string& host, const std::string& path) const {
        return "http://" + host + ":" + std::to_string(Nginx.Port()) + path;
    }

    // Runs the addresses in order; "" when the run could begin, otherwise why not.
    std::string Run(const core::TRunSettings& settings, const std::vector<std::string>& urls) {
        Session->ApplySettings(settings);
        if (std::string problem = Session->Prepare(); !problem.empty()) return problem;
        std::vector<core::TRunEntry> run;
        for (const std::string& url : urls) run.push_back({core::NewEntryId(), url});
        const int before = Recorder.RunsOver;
        Session->Start(std::move(run));
        EXPECT_TRUE(Owner.PumpUntil([&] { return Recorder.RunsOver > before; }));
        return "";
    }

    std::string Saved(const std::string& name) const {
        return std::filesystem::exists(Dest / name) ? qbtest::ReadFileBytes(Dest / name)
                                                    : "(missing)";
    }

    qbtest::TNginxFixture Nginx{SiteLocations};
    std::filesystem::path Dest;
    TOwner Owner;
    TRecorder Recorder;
    std::unique_ptr<core::TRunSession> Session;
};

// A browser's export: an HttpOnly domain cookie, a Secure one, one long expired, one of
// another site, and a line that is none.
TEST_F(SiteRuns, ACookiesFileGivesEachRequestWhatItsHostWouldGetFromABrowser) {
    const auto file = Dest / "cookies.txt";
    qbtest::WriteText(file, "# Netscape HTTP Cookie File\n"
                            "#HttpOnly_.gallery.example\tTRUE\t/\tFALSE\t0\tsid\ts1\n"
                            "gallery.example\tFALSE\t/\tTRUE\t0\tsecure\ts2\n"
                            "gallery.example\tFALSE\t/\tFALSE\t1\told\ts3\n"
                            "other.example\tFALSE\t/\tFALSE\t0\tforeign\ts4\n"
                            "gallery.example\tFALSE\t/\n");
    core::TRunSettings settings = Settings();
    settings.CookiesFile = file.string();
    ASSERT_EQ(Run(settings, {Url("img.gallery.example", "/echo/1"),
                             Url("gallery.example", "/echo/2"), Url("third.example", "/echo/3")}),
              "");
    EXPECT_EQ(Saved("1"), "cookie=sid=s1|auth=");
    EXPECT_EQ(Saved("2"), "cookie=sid=s1|auth=");
    EXPECT_EQ(Saved("3"), "cookie=|auth=");
    EXPECT_EQ(Recorder.Notes,
              (std::vector<std::string>{"The cookies file " + file.string() +
                                        ", line 6: not seven fields separated by tabs"}));
}

// Each run reads the cookies file again only once it has changed: its old values never go back
// over those a server has set since.
TEST_F(SiteRuns, ACookiesFileIsReadAgainOnlyOnceItHasChanged) {
    const auto file = Dest / "cookies.txt";
    qbtest::WriteText(file, "gallery.example\tFALSE\t/\tFALSE\t0\tsid\told\n");
    core::TRunSettings settings = Settings();
    settings.CookiesFile = file.string();
    ASSERT_EQ(Run(settings, {Url("gallery.example", "/renew"), Url("gallery.example", "/echo/1")}),
              "");
    ASSERT_EQ(Run(settings, {Url("gallery.example", "/echo/2")}), "");
    qbtest::WriteText(file, "gallery.example\tFALSE\t/\tFALSE\t0\tsid\tfresh\n");
    ASSERT_EQ(Run(settings, {Url("gallery.example", "/echo/3")}), "");
    EXPECT_EQ(Saved("1"), "cookie=sid=new|auth=");
    EXPECT_EQ(Saved("2"), "cookie=sid=new|auth=");
    EXPECT_EQ(Saved("3"), "cookie=sid=fresh|auth=");
}

// A login answer's cookie goes with the requests to its host that follow, to no other host,
// and a cookie for a public suffix is set for nobody.
TEST_F(SiteRuns, AnAnswersCookiesGoBackToItsHostOnly) {
    ASSERT_EQ(Run(Settings(), {Url("gallery.example", "/login"), Url("gallery.example", "/echo/1"),
                               Url("other.example", "/echo/2"), Url("shop.co.uk", "/everyone"),
                               Url("bank.co.uk", "/echo/3"), Url("shop.co.uk", "/echo/4")}),
              "");
    EXPECT_EQ(Saved("1"), "cookie=token=t1|auth=");
    EXPECT_EQ(Saved("2"), "cookie=|auth=");
    EXPECT_EQ(Saved("3"), "cookie=|auth=");
    EXPECT_EQ(Saved("4"), "cookie=|auth=");
    for (const core::TEntryOutcome& outcome : Recorder.Outcomes)
        EXPECT_TRUE(outcome.Ok()) << outcome.URL << ": " << outcome.Reason;
}

// The logins file's login goes to its server, and not to the server a redirect leads to.
TEST_F(SiteRuns, ALoginOfTheLoginsFileGoesToItsServerOnly) {
    qbtest::WriteText(Nginx.Dir() / "htpasswd", "ann:{PLAIN}secret\n");
    Nginx.WriteFile("private/photo.jpg", "photo");
    const auto netrc = Dest / "netrc";
    qbtest::WriteText(netrc, "machine gallery.example login ann password secret\n");
    ASSERT_EQ(::chmod(netrc.c_str(), 0644), 0);
    core::TRunSettings settings = Settings();
    settings.NetrcFile = netrc.string();
    EXPECT_NE(Run(settings, {}).find("chmod 600"), std::string::npos);

    ASSERT_EQ(::chmod(netrc.c_str(), 0600), 0);
    ASSERT_EQ(Run(settings,
                  {Url("gallery.example", "/private/photo.jpg"), Url("gallery.example", "/away"),
                   Url("third.example", "/private/photo.jpg")}),
              "");
    EXPECT_EQ(Saved("photo.jpg"), "photo");
    EXPECT_EQ(Saved("away"), "cookie=|auth=");
    ASSERT_EQ(Recorder.Outcomes.size(), 3u);
    EXPECT_EQ(Recorder.Outcomes[2].StatusCode, 401);
}

// A 401 asks for a login once per server and run; its entries wait for the answer, go again
// with the login typed, and fail as they did without one. The next run asks again.
TEST_F(SiteRuns, ARefusalForWantOfALoginAsksOncePerServerAndRun) {
    qbtest::WriteText(Nginx.Dir() / "htpasswd", "ann:{PLAIN}secret\n");
    Nginx.WriteFile("private/a.jpg", "a");
    Nginx.WriteFile("private/b.jpg", "b");
    std::vector<std::string> asked;
    std::optional<core::TLogin> answer = core::TLogin{"ann", "wrong"};
    Session->AskForLogins([&](const std::string& server) {
        asked.push_back(server);
        Session->AnswerLogin(server, answer);
    });
    const std::vector<std::string> urls = {Url("gallery.example", "/private/a.jpg"),
                                           Url("gallery.example", "/private/b.jpg")};
    const std::string server = "gallery.example:" + std::to_string(Nginx.Port());
    // A wrong login is not asked for again in the same run.
    ASSERT_EQ(Run(Settings(), urls), "");
    EXPECT_EQ(asked, std::vector<std::string>{server});
    ASSERT_EQ(Recorder.Outcomes.size(), 2u);
    for (const core::TEntryOutcome& outcome : Recorder.Outcomes)
        EXPECT_EQ(outcome.StatusCode, 401) << outcome.URL;

    Recorder.Outcomes.clear();
    answer = core::TLogin{"ann", "secret"};
    ASSERT_EQ(Run(Settings(), urls), "");
    EXPECT_EQ(asked, (std::vector<std::string>{server, server}));
    EXPECT_EQ(Saved("a.jpg"), "a");
    EXPECT_EQ(Saved("b.jpg"), "b");
    EXPECT_EQ(Session->Tally().Done, 2);
    EXPECT_EQ(Session->Tally().Failed, 0);
}

} // namespace
