// The Configuration page's options for runs that come back, in the real window against nginx:
// a second run finds its files unchanged, a listed file says it was checked, and a speed or a
// list that cannot be used keeps the run from starting.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/scheduler_fixture.h"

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

} // namespace
