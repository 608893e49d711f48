// The window of the session: the test's own window holds the name on a session bus of the
// test's own, and the real programs (a later start, the browser bridge) are run beside it as
// a person's desktop would run them.
#pragma once

#include <QApplication>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/instance/instance_service.h"
#include "app/window/session_window.h"
#include "app/window/settings_store.h"
#include "core/kept_queue.h"
#include "tests/app/scheduler_fixture.h"
#include "tests/support/desktop_session.h"
#include "tests/support/program.h"

class SessionWindowTest : public SchedulerTest {
protected:
    using TEnvironment = std::map<std::string, std::optional<std::string>>;

    void TearDown() override {
        Memory.reset();
        Instance.reset();
        Session.reset();
        Bus.reset();
        SchedulerTest::TearDown();
    }

    void StartBus() { Bus = std::make_unique<qbtest::TSessionBus>(Dir); }

    // The test's window becomes the window of the session, as the window program makes its
    // own.
    void OpenSessionWindow() {
        if (!Bus) StartBus();
        Instance = std::make_unique<app::TInstanceService>();
        ASSERT_EQ(Instance->Claim(), app::TInstanceService::TClaim::Owner);
        Session = std::make_unique<app::TSessionWindow>(*Form);
        Instance->Answer(*Session);
    }

    // What a program started on the test's desktop sees: its bus (none without StartBus), a
    // platform that shows its windows nowhere but is no run without a window, and `more`.
    TEnvironment Desktop(const TEnvironment& more = {}) const {
        const std::filesystem::path runtime = Dir / "runtime";
        std::filesystem::create_directory(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        TEnvironment environment = {{"QT_QPA_PLATFORM", "minimal"},
                                    {"XDG_RUNTIME_DIR", runtime.string()}};
        if (Bus) environment["DBUS_SESSION_BUS_ADDRESS"] = Bus->Address();
        for (const auto& [name, value] : more) environment[name] = value;
        return environment;
    }

    // The settings and the queue folders of the test's window, for a program that is to
    // share them.
    TEnvironment SameUser() const {
        return {{"XDG_CONFIG_HOME", UserFolders->Config().string()},
                {"XDG_STATE_HOME", UserFolders->State().string()}};
    }

    // Runs a program to its end while the window answers what it asks.
    qbtest::TProgramResult Run(qbtest::TProgram& program) {
        EXPECT_TRUE(qbtest::WaitFor([&] { return program.Ended(); }, 120000));
        return program.Wait();
    }
    qbtest::TProgramResult Start(const std::vector<std::string>& arguments,
                                 const TEnvironment& more = {}) {
        qbtest::TProgram program(arguments, Dir, Desktop(more));
        return Run(program);
    }

    // Another window has the focus, as when the user works elsewhere.
    void LookAway() {
        Elsewhere.show();
        QApplication::setActiveWindow(&Elsewhere);
        ASSERT_TRUE(qbtest::WaitFor([&] { return !Form->isActiveWindow(); }, 5000));
    }

    std::vector<std::string> Queue() const { return Items(Form->Queue().ListBox3); }

    // The addresses of the remembered queue, as the window wrote them.
    std::vector<std::string> KeptQueue() const {
        std::vector<std::string> addresses;
        const std::string bytes = qbtest::ReadFileBytes(UserFolders->State() / "quillbatch/queue");
        for (const core::TKeptEntry& entry : core::ParseKeptQueue(bytes))
            addresses.push_back(entry.Address);
        return addresses;
    }

    std::unique_ptr<app::TWindowMemory> Memory;
    std::unique_ptr<qbtest::TSessionBus> Bus;
    std::unique_ptr<app::TInstanceService> Instance;
    std::unique_ptr<app::TSessionWindow> Session;
    QWidget Elsewhere;
};
