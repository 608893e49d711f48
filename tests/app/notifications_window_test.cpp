// The desktop notification at the end of a run that nobody watched, through a notification
// service of the test's own on a private session bus.
#include <QDBusConnection>
#include <QDBusMessage>

#include <memory>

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
            QString::fromStdString(Bus->Address()), "fake-notifications");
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

} // namespace

#include "notifications_window_test.moc"
