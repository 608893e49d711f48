// The desktop notification at the end of a run that nobody watched, through a notification
// service of the test's own on a private session bus.
#include <QDBusConnection>
#include <QDBusMessage>

#include <memory>

#include "app/window/taskbar_progress.h"
#include "tests/app/scheduler_fixture.h"
#include "tests/support/desktop_session.h"

namespace {

using qbtest::WaitFor;

// The service a desktop runs: it records what it was asked to show.
class TFakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct TShown {
        QString Summary;
        QString Body;
        QStringList Actions;
    };
    std::vector<TShown> Shown;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int) {
        Shown.push_back({summary, body, actions});
        return 41;
    }
};

class NotificationTest : public SchedulerTest {
protected:
    void TearDown() override {
        Bus.reset();
        SchedulerTest::TearDown();
    }

    // A session bus of the test's own, with the notification service on it.
    QDBusConnection StartBus() {
        Bus = std::make_unique<qbtest::TSessionBus>(Dir);
        QDBusConnection server = QDBusConnection::connectToBus(
            QString::fromStdString(Bus->Address()),
            QString::fromStdString("fake-notifications " + Bus->Address()));
        EXPECT_TRUE(server.registerService("org.freedesktop.Notifications"));
        EXPECT_TRUE(server.registerObject("/org/freedesktop/Notifications", &Service,
                                          QDBusConnection::ExportAllSlots));
        return server;
    }

    // Another window has the focus, as when the user works elsewhere.
    void LookAway() {
        Elsewhere.show();
        QApplication::setActiveWindow(&Elsewhere);
        ASSERT_TRUE(WaitFor([&] { return !Form->isActiveWindow(); }, 5000));
    }

    void RunMixedQueue() {
        Form->Configuration().SkipExistingcb->setChecked(false);
        SetQueue({Nginx.Url("/files/c.bin"), Nginx.Url("/files/missing.bin")});
        Download();
        ASSERT_TRUE(WaitForRunOver());
    }

    TFakeNotifications Service;
    QWidget Elsewhere;
    std::unique_ptr<qbtest::TSessionBus> Bus;
};

TEST_F(NotificationTest, ARunThatEndsUnwatchedIsToldOnTheDesktopAndTheClickRaisesTheWindow) {
    // Without a notification service nothing happens, and nothing complains.
    LookAway();
    RunMixedQueue();
    EXPECT_TRUE(Dialogs.Shown.empty());

    QDBusConnection server = StartBus();
    RunMixedQueue();
    ASSERT_TRUE(WaitFor([&] { return !Service.Shown.empty(); }, 10000));
    ASSERT_EQ(Service.Shown.size(), 1u);
    EXPECT_EQ(Service.Shown[0].Summary, "Downloads finished");
    EXPECT_EQ(Service.Shown[0].Body, "1 done, 1 failed");
    EXPECT_TRUE(Service.Shown[0].Actions.contains("default"));

    QDBusMessage click = QDBusMessage::createSignal(
        "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
    click << uint(41) << QString("default");
    server.send(click);
    ASSERT_TRUE(WaitFor([&] { return Form->isActiveWindow(); }, 10000));

    // Watched, the end of a run needs no notification.
    RunMixedQueue();
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(Service.Shown.size(), 1u);
}

// What the taskbar hears: the run's share while it goes, and nothing more once it is over.
class TFakeLauncher : public QObject {
    Q_OBJECT
public:
    std::vector<QVariantMap> Updates;

public slots:
    void Update(const QString& entry, const QVariantMap& properties) {
        if (entry == app::TTaskbarProgress::EntryAddress) Updates.push_back(properties);
    }
};

TEST_F(NotificationTest, TheTaskbarShowsTheRunsShareWhileItGoes) {
    QDBusConnection server = StartBus();
    TFakeLauncher launcher;
    ASSERT_TRUE(server.connect(QString(), app::TTaskbarProgress::ObjectPath,
                               app::TTaskbarProgress::Interface, QStringLiteral("Update"),
                               &launcher, SLOT(Update(QString, QVariantMap))));
    SetQueue({Nginx.Url("/slow/big1.bin")});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    ASSERT_TRUE(WaitFor(
        [&] {
            return !launcher.Updates.empty() &&
                   !launcher.Updates.back().value(QStringLiteral("progress-visible")).toBool();
        },
        10000));
    ASSERT_GE(launcher.Updates.size(), 2u);
    const QVariantMap& first = launcher.Updates.front();
    EXPECT_TRUE(first.value(QStringLiteral("progress-visible")).toBool());
    double last = -1;
    for (size_t i = 0; i + 1 < launcher.Updates.size(); ++i) {
        const double share = launcher.Updates[i].value(QStringLiteral("progress")).toDouble();
        EXPECT_GE(share, last);
        EXPECT_LE(share, 1.0);
        last = share;
    }
    EXPECT_GT(last, 0.0);
}

} // namespace

#include "notifications_window_test.moc"
