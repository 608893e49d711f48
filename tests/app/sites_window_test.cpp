// The window and the sites that want more than an address, against a real nginx on loopback:
// the Sites page and its table kept across a restart without a secret, the entries of a page
// scan and of a series asked for with their page as the Referer, and the question for a login
// when a server refuses without one.
#include <QFile>
#include <QTableWidget>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/window/settings_store.h"
#include "tests/app/scheduler_fixture.h"

namespace {

using app::TWindowMemory;
using qbtest::WaitFor;

// /gallery/ pictures want a page of the gallery as their Referer, /members/ the members'
// cookie, /viewer/ a viewer's User-Agent and /private/ a login.
const char* const SiteLocations = R"(
    location ~ ^/gallery/.*\.jpg$ {
        valid_referers 127.0.0.1/gallery/;
        if ($invalid_referer) { return 403; }
    }
    location /members/ { if ($cookie_sid != "s1") { return 403; } }
    location /viewer/ { if ($http_user_agent !~ "^Viewer/") { return 403; } }
    location /private/ { auth_basic "members"; auth_basic_user_file htpasswd; }
)";

class SitesWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Dest = Dir / "dest";
        std::filesystem::create_directory(Dest);
        Nginx.WriteFile("gallery/index.html", "<a href=\"p1.jpg\">1</a> <a href=\"p2.jpg\">2</a>");
        for (const char* name : {"gallery/p1.jpg", "gallery/p2.jpg", "members/m.jpg",
                                 "viewer/v.jpg", "private/a.jpg", "private/b.jpg"})
            Nginx.WriteFile(name, name);
        qbtest::WriteText(Nginx.Dir() / "htpasswd", "ann:{PLAIN}secret\n");
        Prepare();
    }
    void TearDown() override {
        Form->Run().BitBtn1Click(Form->Status().BitBtn1);
        EXPECT_TRUE(WaitFor([this] { return Form->Run().TransfersIdle(); }));
        Memory.reset();
        WindowTest::TearDown();
    }

    void Prepare() {
        Form->Configuration().DestinationFolder->setText(QString::fromStdString(Dest.string()));
        Form->Run().OnRunOver = [this] { ++RunsOver; };
    }
    // The window closed and started again, as the program does.
    void Restart() {
        Memory.reset();
        Form.reset();
        ASSERT_TRUE(WaitFor([] { return core::LiveWorkers() == 0; }));
        Form = std::make_unique<TForm1>();
        Memory = std::make_unique<TWindowMemory>(*Form, TWindowMemory::TMode::Remember);
        Memory->Restore();
        Form->show();
        Prepare();
    }
    // Download, and the wait for the run's end.
    bool DownloadAll() {
        const int before = RunsOver;
        Form->Queue().Button3->click();
        return WaitFor([&] { return RunsOver > before; });
    }
    std::string Arrived(const std::string& name) const {
        return std::filesystem::exists(Dest / name) ? qbtest::ReadFileBytes(Dest / name)
                                                    : "(missing)";
    }

    qbtest::TNginxFixture Nginx{SiteLocations};
    std::filesystem::path Dest;
    std::unique_ptr<TWindowMemory> Memory;
    int RunsOver = 0;
};

// Everything typed on the Sites page comes back after a restart, and so does the Referer of a
// kept entry: the next run of the same entries needs nothing typed again. The settings file
// holds no password and no cookie, only the cookies file's name.
TEST_F(SitesWindowTest, TheSitesPageAndTheEntriesRefererComeBackWithoutASecret) {
    Memory = std::make_unique<TWindowMemory>(*Form, TWindowMemory::TMode::Remember);
    Memory->Restore();
    const std::filesystem::path cookies = Dir / "cookies.txt";
    qbtest::WriteText(cookies, "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\ts1\n"
                               "127.0.0.1\tFALSE\t/\n");
    app::TSitesPage& sites = Form->Sites();
    sites.RefererEdit->setText("http://ann:hunter2@127.0.0.1/start/");
    sites.UserAgentEdit->setText("Quillbatch-night/1");
    sites.HeadersEdit->setPlainText("X-Gallery: night\nAccept-Language: en");
    sites.Http2cb->setChecked(false);
    sites.StreamsEdit->setValue(32);
    sites.ConnectionsEdit->setValue(4);
    // The table is filled as a person does: a new row, then its cells.
    sites.AddSiteButton->click();
    const std::string site = "127.0.0.1";
    const std::string cells[] = {site, "", "Viewer/2", "X-Site: 1", cookies.string()};
    for (int column = 0; column < 5; ++column)
        sites.SitesTable->item(0, column)->setText(QString::fromStdString(cells[column]));
    Form->Sequential().SeriesReferer->setText("http://127.0.0.1/gallery/");
    // An entry found on the gallery's page, kept with its page.
    Form->AppendEntriesToQueue(
        {{core::NewEntryId(), Nginx.Url("/gallery/p1.jpg"), "", Nginx.Url("/gallery/index.html")},
         {core::NewEntryId(), Nginx.Url("/viewer/v.jpg")},
         {core::NewEntryId(), Nginx.Url("/members/m.jpg")}});
    EXPECT_EQ(Form->Status().StatusLine->text(), "");
    Memory->Save();

    Restart();
    app::TSitesPage& kept = Form->Sites();
    EXPECT_EQ(kept.RefererEdit->text(), "http://ann@127.0.0.1/start/");
    EXPECT_EQ(kept.UserAgentEdit->text(), "Quillbatch-night/1");
    EXPECT_EQ(kept.HeadersEdit->toPlainText(), "X-Gallery: night\nAccept-Language: en");
    EXPECT_FALSE(kept.Http2cb->isChecked());
    EXPECT_EQ(kept.StreamsEdit->value(), 32);
    EXPECT_EQ(kept.ConnectionsEdit->value(), 4);
    ASSERT_EQ(kept.Sites().size(), 1u);
    EXPECT_EQ(kept.Sites()[0],
              (core::TSiteSettings{site, "", "Viewer/2", {"X-Site: 1"}, cookies.string()}));
    EXPECT_EQ(Form->Sequential().SeriesReferer->text(), "http://127.0.0.1/gallery/");
    const std::string settings = qbtest::ReadFileBytes(app::SettingsFile());
    EXPECT_EQ(settings.find("hunter2"), std::string::npos);
    EXPECT_EQ(settings.find("s1"), std::string::npos);
    EXPECT_NE(settings.find("cookies.txt"), std::string::npos);

    // The kept entry goes with its page, the viewer with the site's User-Agent, the members'
    // picture with the site's cookies.
    ASSERT_TRUE(DownloadAll());
    EXPECT_EQ(Arrived("p1.jpg"), "gallery/p1.jpg");
    EXPECT_EQ(Arrived("v.jpg"), "viewer/v.jpg");
    EXPECT_EQ(Arrived("m.jpg"), "members/m.jpg");
    // The cookies file's bad line is told beside the summary, with its number.
    EXPECT_EQ(Form->Status().StatusLine->text().toStdString(),
              "3 done; The cookies file " + cookies.string() +
                  ", line 2: not seven fields separated by tabs");
}

// The Page Scanner's entries are asked for from the page they were found on, also when auto
// refresh keeps a failed one for another try, and a series from its Referer; without one, the
// gallery refuses.
TEST_F(SitesWindowTest, ScannedAndSeriesEntriesComeWithTheirPageAsReferer) {
    app::TPageScannerPage& scanner = Form->Scanner();
    scanner.PageAddress->setPlainText(QString::fromStdString(Nginx.Url("/gallery/index.html")));
    scanner.EndingStr->setCurrentText(".jpg");
    scanner.Button2->click();
    ASSERT_TRUE(WaitFor([&] { return !scanner.PageDownloading(); }));
    ASSERT_EQ(scanner.ListBox2->count(), 2);
    scanner.Button6->click();
    Form->Configuration().AutoRefreshcb->setChecked(true);
    std::filesystem::rename(Nginx.Root() / "gallery/p2.jpg", Nginx.Root() / "gallery/later");
    ASSERT_TRUE(DownloadAll());
    EXPECT_EQ(Arrived("p1.jpg"), "gallery/p1.jpg");
    ASSERT_EQ(Form->Queue().ListBox3->Items(),
              std::vector<std::string>{Nginx.Url("/gallery/p2.jpg")});
    std::filesystem::rename(Nginx.Root() / "gallery/later", Nginx.Root() / "gallery/p2.jpg");
    ASSERT_TRUE(DownloadAll());
    EXPECT_EQ(Arrived("p2.jpg"), "gallery/p2.jpg");
    Form->Configuration().AutoRefreshcb->setChecked(false);

    for (const char* name : {"p1.jpg", "p2.jpg"}) std::filesystem::remove(Dest / name);
    Form->Queue().ListBox3->clear();
    app::TSequentialFilesPage& series = Form->Sequential();
    series.Edit1->setText(QString::fromStdString(Nginx.Url("/gallery")));
    series.Edit2->setText("p");
    series.NumEdit1->setText("1");
    series.NumEdit2->setText("2");
    series.Edit3->setText(".jpg");
    series.Button1->click();
    ASSERT_TRUE(DownloadAll());
    EXPECT_EQ(Form->Run().RunTally().Failed, 2);

    Form->Queue().ListBox3->clear();
    series.SeriesReferer->setText(QString::fromStdString(Nginx.Url("/gallery/")));
    series.Button1->click();
    ASSERT_TRUE(DownloadAll());
    EXPECT_EQ(Arrived("p1.jpg"), "gallery/p1.jpg");
    EXPECT_EQ(Arrived("p2.jpg"), "gallery/p2.jpg");
}

// A server that refuses without a login gets the question once per run, whatever the number
// of its entries; the login typed fetches them all, and it is kept nowhere: the next run asks
// again, and no setting, line or tooltip shows it.
TEST_F(SitesWindowTest, ARefusalAsksForALoginOncePerServerAndRun) {
    Memory = std::make_unique<TWindowMemory>(*Form, TWindowMemory::TMode::Remember);
    Memory->Restore();
    Form->AppendToQueue({Nginx.Url("/private/a.jpg"), Nginx.Url("/private/b.jpg")});
    const std::string server = "127.0.0.1:" + std::to_string(Nginx.Port());

    ASSERT_TRUE(DownloadAll());
    EXPECT_EQ(Dialogs.LoginsAsked, std::vector<std::string>{server});
    EXPECT_EQ(Form->Run().RunTally().Failed, 2);
    EXPECT_NE(QString::fromStdString(Form->Queue().ListBox3->Tip(0)).indexOf("HTTP 401"), -1);

    Dialogs.Logins.push_back(app::TLoginAnswer{"ann", "secret"});
    ASSERT_TRUE(DownloadAll());
    EXPECT_EQ(Dialogs.LoginsAsked, (std::vector<std::string>{server, server}));
    EXPECT_EQ(Form->Run().RunTally().Done, 2);
    EXPECT_EQ(Arrived("a.jpg"), "private/a.jpg");
    EXPECT_EQ(Arrived("b.jpg"), "private/b.jpg");

    Memory->Save();
    EXPECT_EQ(qbtest::ReadFileBytes(app::SettingsFile()).find("secret"), std::string::npos);
    EXPECT_EQ(qbtest::ReadFileBytes(app::KeptQueueFile()).find("secret"), std::string::npos);
    EXPECT_EQ(Form->Status().StatusLine->text().indexOf("secret"), -1);
    for (int row = 0; row < Form->Queue().ListBox3->count(); ++row)
        EXPECT_EQ(QString::fromStdString(Form->Queue().ListBox3->Tip(row)).indexOf("secret"), -1);
}

} // namespace
