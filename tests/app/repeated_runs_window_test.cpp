// The Configuration page's options for runs that come back, in the real window against nginx:
// a second run finds its files unchanged, a listed file says it was checked, and a speed or a
// list that cannot be used keeps the run from starting.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/scheduler_fixture.h"
#include "tests/support/scripted_peer.h"

namespace fs = std::filesystem;

namespace {

TEST_F(SchedulerTest, NewerChecksumsAndSpeedLimitFromTheConfigurationPage) {
    using app::TOutcomeMark;
    const fs::path list = Dir / "SHA256SUMS";
    qbtest::WriteText(list, Sha["a.bin"] + "  a.bin\n");
    Form->Configuration().Newercb->setChecked(true);
    Form->Configuration().ChecksumsFile->setText(QString::fromStdString(list.string()));
    Form->Configuration().RateLimitEdit->setText(QStringLiteral("50M"));
    SetQueue({Nginx.Url("/files/a.bin"), Nginx.Url("/files/c.bin")});
    const auto tip = [&](int row) { return Form->Queue().ListBox3->Tip(row); };

    Download();
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_EQ(Marks(), (std::vector<std::optional<TOutcomeMark>>(2, TOutcomeMark::Done)));
    EXPECT_EQ(tip(0), "Done, checked against the checksum list");
    EXPECT_EQ(tip(1), "Done");
    EXPECT_TRUE(Arrived("a.bin") && Arrived("c.bin"));

    Download();
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_EQ(Marks(), (std::vector<std::optional<TOutcomeMark>>(2, TOutcomeMark::Unchanged)));
    EXPECT_EQ(tip(0), "Unchanged: the server's copy is not newer");
    EXPECT_EQ(Form->Status().Label8->text(), QStringLiteral("2/2"));
    EXPECT_EQ(Form->Status().StatusLine->text(), QStringLiteral("2 unchanged"));

    // What cannot be used is marked as it is typed, and no run starts with it.
    const struct {
        QLineEdit* Field;
        QString Text;
        std::string Message;
    } refused[] = {
        {Form->Configuration().RateLimitEdit, QStringLiteral("fast"),
         "Speed limit: \"fast\" is not a speed such as 500k or 2M"},
        {Form->Configuration().WaitEdit, QStringLiteral("2s"),
         "Wait: \"2s\" is not a number of seconds from 0 to 3600 such as 2 or 0.5"},
        {Form->Configuration().ChecksumsFile, QString::fromStdString((Dir / "none").string()),
         "Cannot read the checksum list " + (Dir / "none").string()},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.Message);
        const QString before = r.Field->text();
        r.Field->setText(r.Text);
        Dialogs.Shown.clear();
        Outcomes.clear();
        Download();
        ASSERT_EQ(Dialogs.Shown.size(), 1u);
        EXPECT_EQ(Dialogs.Shown[0].Text, r.Message);
        EXPECT_TRUE(ActionButtonsEnabled());
        EXPECT_TRUE(Outcomes.empty());
        r.Field->setText(before);
    }
}

// The wait of the Configuration page holds the next request to a server back, and Abort ends
// that wait with the run: the entry that waited is never asked for.
TEST_F(SchedulerTest, AbortEndsTheWaitForAServersGap) {
    Form->Configuration().WaitEdit->setText(QStringLiteral("3600"));
    SetQueue({Nginx.Url("/files/c.bin"), Nginx.Url("/files/a.bin")});
    Download();
    ASSERT_TRUE(qbtest::WaitFor([&] { return Outcomes.count("c.bin") > 0; }));
    // Nothing is in flight: the run may be over as the click returns.
    const int before = RunsOver;
    Form->Status().BitBtn1->click();
    ASSERT_TRUE(qbtest::WaitFor([&] { return RunsOver > before; }));
    EXPECT_TRUE(Arrived("c.bin"));
    EXPECT_EQ(Outcomes.count("a.bin"), 0u);
    EXPECT_FALSE(fs::exists(Dest / "a.bin.part"));
    EXPECT_EQ(Marks(), (std::vector<std::optional<app::TOutcomeMark>>{app::TOutcomeMark::Done,
                                                                      std::nullopt}));
}

// A server that answers 429 three times in a row is slowed down: the status line says so while
// the run goes on, and once it is over the summary tells of it, with the line as its tooltip.
TEST_F(SchedulerTest, AServerSlowedDownIsToldOnTheStatusLine) {
    using qbtest::Send;
    const qbtest::TConn busy{
        qbtest::ExpectRequest,
        Send("HTTP/1.0 429 Too Many Requests\r\nRetry-After: 0\r\nContent-Length: 0\r\n\r\n"),
        qbtest::Close};
    qbtest::TScriptedPeer peer({busy, busy, busy});
    const std::string note = "Slowing down requests to 127.0.0.1:" + std::to_string(peer.Port()) +
                             ": 3 answers in a row were 429 or 503; one every 1 s from now on";
    // What the status line shows as the window hears the line: the window watches first.
    struct TNoteSeen : core::TRunWatcher {
        QLabel* StatusLine = nullptr;
        std::vector<std::string> Seen;
        void ServerSlowed(const std::string&) override {
            Seen.push_back(StatusLine->text().toStdString());
        }
    } seen;
    seen.StatusLine = Form->Status().StatusLine;
    Form->Session()->Watch(&seen);
    SetQueue({peer.Url("/a.bin")});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_EQ(Form->Status().StatusLine->text().toStdString(), "1 failed; requests slowed down");
    EXPECT_EQ(Form->Status().StatusLine->toolTip().toStdString(), note);
    EXPECT_EQ(Outcomes["a.bin"].Tries, 3);
    EXPECT_EQ(seen.Seen, std::vector<std::string>{note});
    Form->Session()->Unwatch(&seen);
}

} // namespace
