// The window's run against an https server that speaks HTTP/2: the entries its one connection
// carries at once are all marked running, the slot's line names the file it has been on
// longest with how many more fly beside it, and Abort stops them all, keeping their .part files
// for the next run, which goes on from them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "tests/app/scheduler_fixture.h"
#include "tests/support/tls_fixture.h"

using app::TOutcomeMark;
using qbtest::WaitFor;

namespace {

using TMarks = std::vector<std::optional<TOutcomeMark>>;

TEST_F(SchedulerTest, OneConnectionCarriesSeveralEntriesAndAbortStopsThemAll) {
    qbtest::TTestCertificates certificates;
    qbtest::TNginxFixture server(qbtest::ServerText, certificates.Server, qbtest::TLoopback::Ipv4,
                                 qbtest::TProtocols::Http2);
    std::vector<std::string> queue;
    for (const char* name : {"big1.bin", "big2.bin", "big3.bin"}) {
        Sha[name] = server.WriteRandomFile(std::string("slow/") + name, 4 << 20, 6);
        queue.push_back(server.Url(std::string("/slow/") + name, "localhost"));
    }
    Form->Configuration().TrustedCaFile->setText(
        QString::fromStdString(certificates.CaFile().string()));
    SetQueue(queue);
    Download();
    // Three at once on one slot, whatever the slot count: the server's connection carries them,
    // on whichever slot found out first.
    const auto carrying = [&](int slot) {
        return LineName(slot)->FullText().endsWith(QStringLiteral(" + 2 more"));
    };
    ASSERT_TRUE(WaitFor([&] {
        return Marks() == TMarks(3, TOutcomeMark::Running) && (carrying(1) || carrying(2));
    })) << LineName(1)->FullText().toStdString()
        << " / " << LineName(2)->FullText().toStdString();
    const int carrier = carrying(1) ? 1 : 2;
    EXPECT_TRUE(LineName(carrier)->FullText().startsWith(QStringLiteral("big")));

    const int runsBefore = RunsOver;
    Form->Status().BitBtn1->click();
    ASSERT_TRUE(WaitForWorkers());
    ASSERT_TRUE(WaitFor([&] { return RunsOver > runsBefore; }));
    EXPECT_EQ(Marks(), TMarks(3, TOutcomeMark::Aborted));
    ExpectPartsOnly({"big1.bin", "big2.bin", "big3.bin"});
    EXPECT_EQ(Form->Status().StatusLine->text(),
              QStringLiteral("Aborted: 3 partial files kept for resume"));

    // The next run goes on from each .part over the same kind of connection.
    std::map<std::string, int64_t> parts;
    for (const char* name : {"big1.bin", "big2.bin", "big3.bin"})
        parts[name] =
            static_cast<int64_t>(std::filesystem::file_size(Dest / (std::string(name) + ".part")));
    SetQueue(queue);
    Download();
    ASSERT_TRUE(WaitForRunOver());
    for (const char* name : {"big1.bin", "big2.bin", "big3.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Arrived(name));
        EXPECT_TRUE(Outcomes[name].Ok()) << Outcomes[name].Reason;
        EXPECT_EQ(Outcomes[name].ResumedAt, parts[name]);
    }
    bool allHttp2 = true;
    for (const std::string& line : server.AccessLog())
        if (line.find(" h2 ") == std::string::npos) allHttp2 = false;
    EXPECT_TRUE(allHttp2);
}

// With "Use HTTP/2 where the server offers it" off, the same server is asked over HTTP/1.1.
TEST_F(SchedulerTest, TheHttp2BoxOffSpeaksHttp11) {
    qbtest::TTestCertificates certificates;
    qbtest::TNginxFixture server(qbtest::ServerText, certificates.Server, qbtest::TLoopback::Ipv4,
                                 qbtest::TProtocols::Http2);
    Sha["h.bin"] = server.WriteRandomFile("files/h.bin", 20000, 7);
    Form->Configuration().TrustedCaFile->setText(
        QString::fromStdString(certificates.CaFile().string()));
    Form->Sites().Http2cb->setChecked(false);
    SetQueue({server.Url("/files/h.bin", "localhost")});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_TRUE(Arrived("h.bin"));
    const std::vector<std::string> log = server.AccessLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].find(" h2 "), std::string::npos) << log[0];
}

} // namespace
