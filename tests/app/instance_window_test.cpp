// One window per session: a later start of the program hands what it brings to the window that
// is open and ends; a start of its own (--new-instance) or without a window does not, and of
// two windows only one ever writes the remembered queue.
#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusPendingReply>

#include <signal.h>

#include <filesystem>

#include "app/instance/session_bus.h"
#include "tests/app/session_fixture.h"

namespace {

using qbtest::WaitFor;

using InstanceTest = SessionWindowTest;

TEST_F(InstanceTest, ALaterStartHandsItsAddressesToTheOpenWindowAndRaisesIt) {
    OpenSessionWindow();
    const std::string a = Nginx.Url("/files/a.bin");
    const std::string b = Nginx.Url("/files/b.bin");
    const std::string c = Nginx.Url("/files/c.bin");
    SetQueue({a});
    const std::filesystem::path queueFile = Dir / "more.qbq";
    qbtest::WriteText(queueFile, b + "\r\n");
    const std::filesystem::path notAQueue = Dir / "notes.txt";
    qbtest::WriteText(notAQueue, "buy milk\n");
    const std::filesystem::path other = Dir / "other";
    std::filesystem::create_directory(other);
    LookAway();

    // A file manager hands the queue file over as an address of its own.
    const auto handed = Start({"-d", other.string(), "file://" + queueFile.string(), c});
    EXPECT_EQ(handed.Status, 0) << handed.Err;
    EXPECT_EQ(handed.Out + handed.Err, "");
    EXPECT_EQ(Queue(), (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(Form->Configuration().DestinationFolder->text().toStdString(), other.string());
    EXPECT_TRUE(WaitFor([&] { return Form->isActiveWindow(); }, 10000));

    // A pattern is the command line's to make into its addresses, as a run of its own would.
    const auto series = Start({Nginx.Url("/files/s[1-3].bin")});
    EXPECT_EQ(series.Status, 0) << series.Err;
    EXPECT_EQ(Queue(),
              (std::vector<std::string>{a, b, c, Nginx.Url("/files/s1.bin"),
                                        Nginx.Url("/files/s2.bin"), Nginx.Url("/files/s3.bin")}));
    SetQueue({a, b, c});

    // What the window refuses is refused whole, and told on both sides.
    const struct {
        std::vector<std::string> arguments;
        std::string refusal;
    } rows[] = {
        {{c, "ftp://localhost/x.bin"}, "Not an http or https address: ftp://localhost/x.bin"},
        {{notAQueue.string()},
         "Not a queue file (one http or https address a line): " + notAQueue.string()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.refusal);
        const auto refused = Start(row.arguments);
        EXPECT_EQ(refused.Status, 2);
        EXPECT_EQ(refused.Err, "quillbatch: " + row.refusal + "\n");
        EXPECT_EQ(Form->Status().StatusLine->text().toStdString(), row.refusal);
        EXPECT_EQ(Queue().size(), 3u);
    }
}

TEST_F(InstanceTest, DownloadFromALaterStartRunsInTheOpenWindowAndAddressesJoinItsRun) {
    OpenSessionWindow();
    // The window answers while the program runs, so the run may be over when it has ended.
    const auto started = Start({"--download", Nginx.Url("/files/a.bin")});
    EXPECT_EQ(started.Status, 0) << started.Err;
    ASSERT_TRUE(WaitFor([&] { return RunsOver == 1; }));
    EXPECT_TRUE(Arrived("a.bin"));

    // A long run goes on: an address joins it, and a destination of its own is refused, since
    // the run's files would go to two folders.
    SetQueue({Nginx.Url("/slow/big1.bin")});
    Download();
    ASSERT_TRUE(Form->RunGoing());
    const auto joined = Start({"--download", Nginx.Url("/files/c.bin")});
    EXPECT_EQ(joined.Status, 0) << joined.Err;
    EXPECT_TRUE(WaitFor([&] { return Arrived("c.bin"); }));
    EXPECT_TRUE(Form->RunGoing());
    const std::filesystem::path other = Dir / "other";
    std::filesystem::create_directory(other);
    const auto moved = Start({"-d", other.string(), Nginx.Url("/files/b.bin")});
    EXPECT_EQ(moved.Status, 2);
    EXPECT_NE(moved.Err.find("A run is going on: its files go to " + Dest.string()),
              std::string::npos)
        << moved.Err;
    EXPECT_EQ(Queue().size(), 2u);
}

// Any program on the session bus may call the window, not the bridge alone: the window holds
// what a caller gives to the rules the bridge and the Sites page hold it to, so that no caller
// writes a header line of its own into the requests.
TEST_F(InstanceTest, ACallerOnTheBusGetsNoRefererThatIsNoWebAddressIntoTheQueue) {
    OpenSessionWindow();
    const QDBusConnection caller =
        QDBusConnection::connectToBus(QString::fromStdString(Bus->Address()), "another caller");
    ASSERT_TRUE(caller.isConnected());
    const std::string a = Nginx.Url("/files/a.bin");
    const auto call = [&](const std::string& referer) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            app::InstanceName, app::InstancePath, app::InstanceInterface, "AddAddresses");
        message << QStringList{QString::fromStdString(a)}
                << QVariantMap{{"referer", QString::fromStdString(referer)}};
        QDBusPendingReply<> reply = caller.asyncCall(message);
        EXPECT_TRUE(WaitFor([&] { return reply.isFinished(); }));
        return reply.isError() ? reply.error().message().toStdString() : "";
    };
    const struct {
        std::string referer;
        std::string refusal; // empty: taken
    } rows[] = {
        {"http://localhost/page\r\nX-Injected: 1", "A Referer may not hold a control character"},
        {"file:///etc/passwd", "is no http or https address"},
        {"http://localhost/page", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.referer);
        const std::string refusal = call(row.referer);
        if (row.refusal.empty()) {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find(row.refusal), std::string::npos) << refusal;
        }
    }
    EXPECT_EQ(Queue(), std::vector<std::string>{a});
    EXPECT_EQ(Form->Queue().ListBox3->ItemReferer(0), "http://localhost/page");
    QDBusConnection::disconnectFromBus("another caller");
}

TEST_F(InstanceTest, StartsOfTheirOwnAndRunsWithoutAWindowAreNotHandedOver) {
    Memory = std::make_unique<app::TWindowMemory>(*Form, app::TWindowMemory::TMode::Remember);
    Memory->Restore();
    OpenSessionWindow();
    const std::vector<std::string> mine = {Nginx.Url("/files/a.bin")};
    SetQueue(mine);
    Memory->Save();
    const std::filesystem::path elsewhere = Dir / "elsewhere";
    std::filesystem::create_directory(elsewhere);

    const auto headless =
        Start({"--headless", "-d", elsewhere.string(), Nginx.Url("/files/b.bin")}, SameUser());
    EXPECT_EQ(headless.Status, 0) << headless.Err;
    EXPECT_EQ(headless.Out.rfind("ok ", 0), 0u) << headless.Out;

    // Two windows of their own download beside the open one, and neither writes its queue.
    std::vector<std::unique_ptr<qbtest::TProgram>> windows;
    for (const char* path : {"/files/c.bin", "/slow/big2.bin"}) {
        windows.push_back(std::make_unique<qbtest::TProgram>(
            std::vector<std::string>{"--new-instance", "--download", "-d", elsewhere.string(),
                                     Nginx.Url(path)},
            Dir, Desktop(SameUser())));
    }
    EXPECT_TRUE(WaitFor([&] {
        return std::filesystem::exists(elsewhere / "c.bin") &&
               std::filesystem::exists(elsewhere / "big2.bin.part");
    }));
    for (auto& window : windows) {
        window->Signal(SIGTERM);
        EXPECT_EQ(Run(*window).Status, 128 + SIGTERM);
    }
    EXPECT_EQ(Queue(), mine);
    EXPECT_EQ(KeptQueue(), mine);
}

TEST_F(InstanceTest, OneWindowAtATimeRemembersAndTheOtherSaysSo) {
    // Without a bus nothing is handed over: the first window keeps the files, and the second
    // writes none of them.
    const std::string kept = Nginx.Url("/files/a.bin");
    const std::string added = Nginx.Url("/files/b.bin");
    std::filesystem::create_directories(UserFolders->State() / "quillbatch");
    qbtest::WriteText(UserFolders->State() / "quillbatch/queue", kept + "\n");
    qbtest::TProgram first({added}, Dir, Desktop(SameUser()));
    ASSERT_TRUE(WaitFor([&] { return KeptQueue() == std::vector<std::string>{kept, added}; }));

    Memory = std::make_unique<app::TWindowMemory>(*Form, app::TWindowMemory::TMode::Remember);
    Memory->Restore();
    EXPECT_FALSE(Memory->Remembers());
    EXPECT_TRUE(Queue().empty());
    EXPECT_NE(Form->Status().StatusLine->text().indexOf("Another Quillbatch window keeps"), -1);
    SetQueue({Nginx.Url("/files/c.bin")});
    Form->Configuration().RetriesEdit->setValue(7);
    Memory->Save();
    const std::filesystem::path settings = UserFolders->Config() / "quillbatch/quillbatch.conf";
    EXPECT_EQ(qbtest::ReadFileBytes(settings).find("Retries=7"), std::string::npos);

    first.Signal(SIGTERM);
    EXPECT_EQ(Run(first).Status, 128 + SIGTERM);
    EXPECT_EQ(KeptQueue(), (std::vector<std::string>{kept, added}));
    EXPECT_EQ(qbtest::ReadFileBytes(settings).find("Retries=7"), std::string::npos);
    // Once that window has closed, the next one remembers again.
    Memory.reset();
    Memory = std::make_unique<app::TWindowMemory>(*Form, app::TWindowMemory::TMode::Remember);
    Memory->Restore();
    EXPECT_TRUE(Memory->Remembers());
    EXPECT_EQ(Queue(), (std::vector<std::string>{kept, added}));
}

} // namespace
