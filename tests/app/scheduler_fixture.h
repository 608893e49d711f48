// The scheduler's window tests: the real window offscreen, a real nginx on loopback, and the
// files that arrive in the destination folder.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/window/outcome_marks.h"
#include "core/download_scheduler.h"
#include "tests/app/window_fixture.h"
#include "tests/support/files.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/wait.h"

namespace qbtest {

// Pumps the GUI thread's events until `done` holds; false after a generous bound.
template <class Done> bool WaitFor(Done done, int boundMs = 60000) {
    return WaitUntil(done, std::chrono::milliseconds(boundMs), [] {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    });
}

// Two slow folders keep transfers in flight for as long as a test needs them.
inline const char* const ServerText = R"(
    location /files/ { autoindex on; }
    location /slow/ { limit_rate 2m; }
    location = /moved.bin { return 302 /files/a.bin; }
)";

} // namespace qbtest

class SchedulerTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Dest = Dir / "dest";
        std::filesystem::create_directory(Dest);
        PrepareWindow();
        Sha["a.bin"] = Nginx.WriteRandomFile("files/a.bin", 300000, 1);
        Sha["b.bin"] = Nginx.WriteRandomFile("files/b.bin", 1 << 20, 2);
        Sha["c.bin"] = Nginx.WriteRandomFile("files/c.bin", 5000, 3);
        Sha["big1.bin"] = Nginx.WriteRandomFile("slow/big1.bin", 8 << 20, 4);
        Sha["big2.bin"] = Nginx.WriteRandomFile("slow/big2.bin", 8 << 20, 5);
    }

    void TearDown() override {
        // Nothing may outlive the test: stop what runs and let the workers end.
        Form->Run().BitBtn1Click(Form->Status().BitBtn1);
        EXPECT_TRUE(WaitForWorkers());
        WindowTest::TearDown();
    }

    // A window opened in place of a closed one, set up as the first.
    void ReopenWindow() {
        Form = std::make_unique<TForm1>();
        Form->show();
        PrepareWindow();
    }

    void SetQueue(const std::vector<std::string>& urls) { Form->Queue().ListBox3->SetItems(urls); }

    void Download() { Form->Queue().Button3->click(); }

    // "&Download Page(s)", and the wait until the page download is over.
    void DownloadPages() {
        Form->Scanner().Button2->click();
        EXPECT_TRUE(qbtest::WaitFor([this] { return !Form->Scanner().PageDownloading(); }));
    }

    bool WaitForRunOver() {
        const int before = RunsOver;
        return qbtest::WaitFor([&] { return RunsOver > before; });
    }

    // Every transfer has ended and told so, or, once the window has gone, its slots' threads
    // have ended.
    bool WaitForWorkers() {
        if (!Form) return qbtest::WaitFor([] { return core::LiveWorkers() == 0; });
        return qbtest::WaitFor([this] { return Form->Run().TransfersIdle(); });
    }

    bool Arrived(const std::string& name) { return qbtest::Sha256File(Dest / name) == Sha[name]; }

    // Stopped transfers left only their .part files, and no header file.
    void ExpectPartsOnly(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            EXPECT_FALSE(std::filesystem::exists(Dest / name)) << name;
            EXPECT_TRUE(std::filesystem::exists(Dest / (name + ".part"))) << name;
        }
        EXPECT_FALSE(std::filesystem::exists(Dir / "Temp1.txt"));
        EXPECT_FALSE(std::filesystem::exists(Dir / "Temp2.txt"));
    }

    // The same entries downloaded again go on from their .part files and arrive whole.
    void ExpectDownloadAgainResumes(const std::vector<std::string>& names) {
        std::map<std::string, int64_t> parts;
        std::vector<std::string> queue;
        for (const std::string& name : names) {
            parts[name] = static_cast<int64_t>(std::filesystem::file_size(Dest / (name + ".part")));
            queue.push_back(Nginx.Url("/slow/" + name));
        }
        Outcomes.clear();
        SetQueue(queue);
        Download();
        ASSERT_TRUE(WaitForRunOver());
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(Arrived(name));
            EXPECT_FALSE(std::filesystem::exists(Dest / (name + ".part")));
            EXPECT_TRUE(Outcomes[name].Ok());
            EXPECT_EQ(Outcomes[name].ResumedAt, parts[name]);
            EXPECT_GT(Outcomes[name].ResumedAt, 0);
            EXPECT_EQ(Outcomes[name].Bytes, 8 << 20);
        }
    }

    // The file name shown on slot `slot`'s progress line (1 for the first).
    app::TElidedLabel* LineName(int slot) {
        return Form->findChild<app::TElidedLabel*>(QStringLiteral("lName%1").arg(slot));
    }

    // Both progress lines at rest: no speed and no estimate of a transfer that has ended, and
    // no busy bar. A slot that fetched files says how many, beside the last one's name and a
    // full bar; a slot whose transfer the abort stopped names it and says so; the others rest
    // empty, saying nothing. `files`: the files the two slots fetched in the run.
    void ExpectProgressLinesAtRest(int files) {
        int told = 0;
        for (const auto& [slot, bar, remaining, speed] :
             {std::tuple{1, Form->Status().ProgressBar1, Form->Status().lRemaining1,
                         Form->Status().lKBps1},
              std::tuple{2, Form->Status().ProgressBar2, Form->Status().lRemaining2,
                         Form->Status().lKbps2}}) {
            SCOPED_TRACE(slot);
            EXPECT_NE(bar->maximum(), 0); // a range of 0 to 0 is a busy animation
            if (remaining->text().isEmpty()) {
                EXPECT_EQ(bar->value(), 0);
                EXPECT_TRUE(speed->text().isEmpty());
                EXPECT_TRUE(LineName(slot)->FullText().isEmpty());
                continue;
            }
            // A transfer the abort stopped: its line names it, without a speed.
            if (remaining->text().startsWith(QStringLiteral("aborted"))) {
                EXPECT_LT(bar->value(), bar->maximum());
                EXPECT_TRUE(speed->text().isEmpty());
                EXPECT_FALSE(LineName(slot)->FullText().isEmpty());
                continue;
            }
            const QRegularExpressionMatch count =
                QRegularExpression(QStringLiteral("^(\\d+) files?, \\d")).match(remaining->text());
            ASSERT_TRUE(count.hasMatch()) << remaining->text().toStdString();
            told += count.captured(1).toInt();
            EXPECT_EQ(bar->value(), bar->maximum());
            EXPECT_TRUE(speed->text().isEmpty());
            EXPECT_FALSE(LineName(slot)->FullText().isEmpty());
        }
        EXPECT_EQ(told, files);
    }

    // The outcome mark of every row of the visible queue.
    std::vector<std::optional<app::TOutcomeMark>> Marks() {
        std::vector<std::optional<app::TOutcomeMark>> marks;
        for (int row = 0; row < Form->Queue().ListBox3->count(); ++row)
            marks.push_back(Form->Queue().ListBox3->Mark(row));
        return marks;
    }

    bool ActionButtonsEnabled() {
        for (QPushButton* button : Form->ActionButtons())
            if (!button->isEnabled()) return false;
        return true;
    }

    qbtest::TNginxFixture Nginx{qbtest::ServerText};
    std::filesystem::path Dest;
    std::map<std::string, std::string> Sha;
    std::map<std::string, core::TEntryOutcome> Outcomes;
    int RunsOver = 0;

    void PrepareWindow() {
#if defined(__SANITIZE_THREAD__)
        // A shown window paints through Qt's own thread pool, which is built without the
        // thread sanitizer and so reports Qt's memory; the scheduler needs no painting.
        Form->hide();
#endif
        Form->Configuration().DestinationFolder->setText(QString::fromStdString(Dest.string()));
        Finished.Outcomes = &Outcomes;
        Form->Session()->Watch(&Finished);
        Form->Run().OnRunOver = [this] { ++RunsOver; };
    }

private:
    // The entries that ran to their end, by their file's name; skipped and aborted ones are
    // only counted by the window.
    struct TFinished : core::TRunWatcher {
        std::map<std::string, core::TEntryOutcome>* Outcomes = nullptr;
        void EntryFinished(const core::TEntryOutcome& outcome, bool) override {
            if (outcome.State != core::TEntryState::Done &&
                outcome.State != core::TEntryState::Failed)
                return;
            (*Outcomes)[std::filesystem::path(outcome.TargetPath).filename().string()] = outcome;
        }
    };
    TFinished Finished;
};
