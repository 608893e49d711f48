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
    // Three at once on one slot, whatever the slot count: the server's connection carries them.
    // Which slot's connection that is depends on which found out first.
    int carrier = 0;
    ASSERT_TRUE(WaitFor([&] {
        for (const int slot : {1, 2})
            if (LineName(slot)->FullText().endsWith(QStringLiteral(" + 2 more"))) carrier = slot;
        return Marks() == TMarks(3, TOutcomeMark::Running) && carrier != 0;
    })) << LineName(1)->FullText().toStdString()
        << " | " << LineName(2)->FullText().toStdString();
    EXPECT_TRUE(LineName(carrier)->FullText().startsWith(QStringLiteral("big")));
    EXPECT_TRUE(LineName(3 - carrier)->FullText().isEmpty());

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

} // namespace
