// The window's transfers over https, trusting a private CA through the Configuration page, a
// proxy field with a login, and one that cannot be used.
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "tests/app/scheduler_fixture.h"
#include "tests/support/proxy_fixture.h"
#include "tests/support/tls_fixture.h"

using qbtest::Sha256File;
using qbtest::WaitFor;

namespace {

TEST_F(SchedulerTest, HttpsTransferShowsTheSameProgressAndArrivesWhole) {
    qbtest::TTestCertificates certificates;
    qbtest::TNginxFixture secure(qbtest::ServerText, certificates.Server);
    const std::string sha = secure.WriteRandomFile("slow/s.bin", 4 << 20, 12);
    Form->Configuration().TrustedCaFile->setText(
        QString::fromStdString(certificates.CaFile().string()));
    SetQueue({secure.Url("/slow/s.bin", "localhost")});
    Download();
    ASSERT_TRUE(WaitFor([&] {
        return Form->Status().ProgressBar1->value() > 0 && !Form->Status().lKBps1->text().isEmpty();
    }));
    EXPECT_EQ(Form->Status().ProgressBar1->maximum(), 4 << 20);
    EXPECT_TRUE(Form->Status().lKBps1->text().endsWith(QStringLiteral(" Kb/s")));
    EXPECT_TRUE(Form->Status().lRemaining1->text().startsWith(QStringLiteral("Remaining: ")));
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_TRUE(Outcomes["s.bin"].Ok()) << Outcomes["s.bin"].Reason;
    EXPECT_EQ(Sha256File(Dest / "s.bin"), sha);
}

// A refused certificate is told with what can be done about it: a server of an authority not
// yet trusted, or a certificate made out to other names.
TEST_F(SchedulerTest, ARefusedCertificateSaysWhatToDo) {
    qbtest::TTestCertificates certificates;
    qbtest::TNginxFixture stranger(qbtest::ServerText, certificates.Server);
    qbtest::TNginxFixture misnamed(qbtest::ServerText, certificates.OtherName);
    stranger.WriteRandomFile("files/s.bin", 1000, 13);
    misnamed.WriteRandomFile("files/m.bin", 1000, 14);
    Form->Configuration().RetriesEdit->setValue(0);
    SetQueue({stranger.Url("/files/s.bin")});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_EQ(Outcomes["s.bin"].Reason, "TLS: certificate is not valid for 127.0.0.1 (add its "
                                        "authority in Configuration > CA file)");
    Form->Configuration().TrustedCaFile->setText(
        QString::fromStdString(certificates.CaFile().string()));
    SetQueue({misnamed.Url("/files/m.bin")});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_EQ(Outcomes["m.bin"].Reason,
              "TLS: certificate is not valid for 127.0.0.1 (it is made out to other names)");
}

// The field's login goes to the proxy with the plain entries and with the tunnels of https ones.
TEST_F(SchedulerTest, ProxyFieldWithALoginCarriesPlainAndHttpsEntries) {
    qbtest::TTestCertificates certificates;
    qbtest::TNginxFixture secure(qbtest::ServerText, certificates.Server);
    Sha["s.bin"] = secure.WriteRandomFile("s.bin", 70000, 12);
    qbtest::TProxyFixture proxy(qbtest::TLoopback::Ipv4, qbtest::TProxyLogin{"user", "pw.1"});
    Form->Configuration().TrustedCaFile->setText(
        QString::fromStdString(certificates.CaFile().string()));
    Form->Configuration().ProxyAddress->setText(
        QString::fromStdString("http://user:pw%2E1@127.0.0.1:" + std::to_string(proxy.Port())));
    SetQueue({Nginx.Url("/files/a.bin"), secure.Url("/s.bin", "localhost")});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    for (const char* name : {"a.bin", "s.bin"}) {
        EXPECT_TRUE(Outcomes[name].Ok()) << name << ": " << Outcomes[name].Reason;
        EXPECT_TRUE(Arrived(name)) << name;
    }
    EXPECT_NE(proxy.Log().find("CONNECT localhost:" + std::to_string(secure.Port())),
              std::string::npos)
        << proxy.Log();
}

// The CA file is what it holds now: another authority written under the same name is the one
// the next transfer trusts, in the same window, and the old one's sessions and connections
// carry no transfer past it.
TEST_F(SchedulerTest, ACaFileRewrittenUnderItsNameIsTrustedAsItIsNow) {
    qbtest::TTestCertificates ours;
    qbtest::TTestCertificates others;
    qbtest::TNginxFixture secure(qbtest::ServerText, ours.Server);
    const std::filesystem::path caFile = Dir / "ca.pem";
    const auto trust = [&](const qbtest::TTestCertificates& certificates) {
        std::filesystem::copy_file(certificates.CaFile(), caFile,
                                   std::filesystem::copy_options::overwrite_existing);
    };
    const auto fetch = [&](const std::string& name) {
        secure.WriteRandomFile("files/" + name, 1000, 16);
        SetQueue({secure.Url("/files/" + name)});
        Download();
        EXPECT_TRUE(WaitForRunOver());
        return Outcomes[name];
    };
    Form->Configuration().RetriesEdit->setValue(0);
    trust(ours);
    Form->Configuration().TrustedCaFile->setText(QString::fromStdString(caFile.string()));
    EXPECT_TRUE(fetch("1.bin").Ok()) << Outcomes["1.bin"].Reason;
    trust(others);
    EXPECT_EQ(fetch("2.bin").Reason, "TLS: certificate is not valid for 127.0.0.1 (add its "
                                     "authority in Configuration > CA file)");
    trust(ours);
    EXPECT_TRUE(fetch("3.bin").Ok()) << Outcomes["3.bin"].Reason;
}

TEST_F(SchedulerTest, ProxyFieldThatCannotBeUsedFailsTheEntriesInsteadOfGoingDirect) {
    Form->Configuration().ProxyAddress->setText(QStringLiteral("localhost:0"));
    SetQueue({Nginx.Url("/files/a.bin"), Nginx.Url("/files/c.bin")});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    for (const char* name : {"a.bin", "c.bin"}) {
        EXPECT_FALSE(Outcomes[name].Ok()) << name;
        EXPECT_EQ(Outcomes[name].Reason, "Proxy: \"localhost:0\" has no port from 1 to 65535");
        EXPECT_FALSE(Arrived(name)) << name;
    }
}

} // namespace
