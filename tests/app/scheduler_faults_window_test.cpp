// The scheduler under the user's hands while its threads are busy: the abort and the window's
// closing while both slots' transfers are held before their body (about to connect, in the host
// lookup, in the connect), runs started and aborted in quick succession, and the queue saved
// while the auto refresh rewrites it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/queue_format.h"
#include "platform/winsock.h"
#include "tests/app/scheduler_fixture.h"
#include "tests/support/full_listener.h"
#include "tests/support/scripted_peer.h"

namespace fs = std::filesystem;
using qbtest::ReadFileBytes;
using qbtest::WaitFor;

namespace {

// Holds the threads that reach it while it is shut. The gates live as long as the program, so
// that a hook left installed after its test only passes through an open gate.
class TGate {
public:
    void Shut() {
        std::lock_guard lock(FMutex);
        FOpen = false;
        FLetThrough = 0;
    }
    void Open() {
        {
            std::lock_guard lock(FMutex);
            FOpen = true;
        }
        FChanged.notify_all();
    }
    // While it is shut, lets one thread through: the first that is held, or else the next to
    // come.
    void LetOneThrough() {
        {
            std::lock_guard lock(FMutex);
            ++FLetThrough;
        }
        FChanged.notify_all();
    }
    void Pass() {
        std::unique_lock lock(FMutex);
        ++FInside;
        FChanged.wait(lock, [this] { return FOpen || FLetThrough > 0; });
        if (!FOpen) --FLetThrough;
        --FInside;
        FChanged.notify_all();
    }
    // Threads held right now.
    int Held() {
        std::lock_guard lock(FMutex);
        return FInside;
    }
    bool WaitUntilEmpty() {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, std::chrono::seconds(30), [this] { return FInside == 0; });
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FOpen = true;
    int FInside = 0;
    int FLetThrough = 0;
};

TGate StartGate;  // a slot's transfer that is about to connect
TGate LookupGate; // a host lookup
TGate EntryGate;  // an entry's first exchange

// Where a transfer is held before its body: about to connect (the slot has handed it the
// client), in the host lookup, or in the connect itself.
enum class TPhase { AboutToConnect, Lookup, Connect };

const char* PhaseName(TPhase phase) {
    switch (phase) {
    case TPhase::AboutToConnect:
        return "about to connect";
    case TPhase::Lookup:
        return "lookup";
    case TPhase::Connect:
        return "connect";
    }
    return "";
}

// Only "localhost" and this made-up name resolve, to 127.0.0.1; any other name fails, so no
// query ever leaves the machine.
constexpr char HeldHost[] = "held.quillbatch.test";
// The transfers that are held save to a file whose name begins with this.
constexpr char HeldPath[] = "/held";

platform::TResolveResult HeldResolve(const char* name) {
    LookupGate.Pass();
    if (std::strcmp(name, "localhost") != 0 && std::strcmp(name, HeldHost) != 0)
        return {platform::WSAHOST_NOT_FOUND, 0};
    return {0, platform::inet_addr("127.0.0.1")};
}

// Holds both slots' transfers in one phase. The addresses from Url() are held there; a held
// transfer that is let go meets a server that never answers, so only an abort or the window's
// closing ends it.
class THeldNetwork {
public:
    THeldNetwork(TPhase phase, TForm1& form)
        : FPhase(phase), FGate(phase == TPhase::AboutToConnect ? &StartGate
                               : phase == TPhase::Lookup       ? &LookupGate
                                                               : nullptr) {
        if (FGate) FGate->Shut();
        if (phase == TPhase::AboutToConnect) {
            for (THttpClient* client : {form.Run().HttpClient1, form.Run().HttpClient2})
                client->OnAboutToSend = [client](platform::TComponent*) {
                    if (client->Body.find(HeldPath) != std::string::npos) StartGate.Pass();
                };
        } else if (phase == TPhase::Lookup) {
            platform::SetResolverHook(&HeldResolve);
        }
    }
    ~THeldNetwork() {
        LetGo();
        // Lookup threads are detached: the resolver is restored only once none is inside.
        if (FGate) FGate->WaitUntilEmpty();
        platform::SetResolverHook(nullptr);
    }
    THeldNetwork(const THeldNetwork&) = delete;
    THeldNetwork& operator=(const THeldNetwork&) = delete;

    std::string Url(const std::string& path) const {
        switch (FPhase) {
        case TPhase::AboutToConnect:
            return FSilent.Url(path);
        case TPhase::Lookup:
            return qbtest::LoopbackUrl(HeldHost, FSilent.Port(), path);
        case TPhase::Connect:
            return FListener.Url(path);
        }
        return "";
    }
    // Transfers held right now.
    int Held() const {
        return FGate ? FGate->Held() : static_cast<int>(FListener.PendingConnects());
    }
    // Transfers held before their connect go on, lookups answer. A connect stays held until
    // its client gives up.
    void LetGo() {
        if (FGate) FGate->Open();
    }
    bool LetGone() const { return !FGate || FGate->Held() == 0; }

private:
    TPhase FPhase;
    TGate* FGate; // none for the connect: the full accept queue holds it
    qbtest::TSilentServer FSilent;
    qbtest::TFullListener FListener;
};

const TPhase Phases[] = {TPhase::AboutToConnect, TPhase::Lookup, TPhase::Connect};

// A queue of one file that finishes, two transfers held on the network and one entry that
// waits for a free slot.
std::vector<std::string> HeldQueue(const qbtest::TNginxFixture& nginx, const THeldNetwork& held) {
    return {nginx.Url("/files/c.bin"), held.Url(HeldPath + std::string("1.bin")),
            held.Url(HeldPath + std::string("2.bin")), nginx.Url("/files/waiting.bin")};
}

} // namespace

TEST_F(SchedulerTest, AbortWhileBothSlotsWaitForTheNetwork) {
    for (TPhase phase : Phases) {
        SCOPED_TRACE(PhaseName(phase));
        for (const char* name : {"a.bin", "b.bin", "c.bin"}) fs::remove(Dest / name);
        Outcomes.clear();
        ASSERT_TRUE(WaitForClients());
        THeldNetwork held(phase, *Form);
        SetQueue(HeldQueue(Nginx, held));
        Download();
        ASSERT_TRUE(WaitFor([&] { return Outcomes.count("c.bin") && held.Held() == 2; }));

        Form->Status().BitBtn1->click();
        EXPECT_TRUE(ActionButtonsEnabled());
        // Each line names the held transfer the abort stopped, not c.bin fetched before it.
        ExpectProgressLinesAtRest(0);
        // Both slots take new work at once, one entry by name, while the aborted transfers may
        // still hold their clients. Those go on only then: the ones about to connect begin to
        // connect, and the held lookups answer next to the new one.
        SetQueue({Nginx.Url("/files/a.bin", "localhost"), Nginx.Url("/files/b.bin")});
        Download();
        Form->Run().Timer1Timer(Form->Run().Timer1);
        held.LetGo();
        ASSERT_TRUE(WaitForRunOver());
        ASSERT_TRUE(WaitForWorkers());
        ASSERT_TRUE(WaitFor([&] { return held.LetGone(); }));
        WaitFor([] { return false; }, 50);

        // Aborted entries are not reported, and leave no file.
        EXPECT_EQ(Outcomes.size(), 3u);
        for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
            EXPECT_TRUE(Arrived(name)) << name;
            EXPECT_TRUE(Outcomes[name].Ok()) << name;
        }
        for (const char* name : {"held1.bin", "held2.bin", "waiting.bin"})
            EXPECT_FALSE(fs::exists(Dest / name)) << name;
        EXPECT_FALSE(fs::exists(Dir / "Temp1.txt"));
        EXPECT_FALSE(fs::exists(Dir / "Temp2.txt"));
    }
}

TEST_F(SchedulerTest, ClosingTheWindowWhileBothSlotsWaitForTheNetwork) {
    for (TPhase phase : Phases) {
        SCOPED_TRACE(PhaseName(phase));
        for (const char* name : {"a.bin", "c.bin"}) fs::remove(Dest / name);
        Outcomes.clear();
        ASSERT_TRUE(WaitForClients());
        THeldNetwork held(phase, *Form);
        SetQueue(HeldQueue(Nginx, held));
        Download();
        ASSERT_TRUE(WaitFor([&] { return Outcomes.count("c.bin") && held.Held() == 2; }));

        Form.reset();
        if (phase == TPhase::AboutToConnect) held.LetGo(); // they begin to connect only now
        ASSERT_TRUE(WaitForWorkers());
        WaitFor([] { return false; }, 50); // the slots' clients go on the GUI thread
        // The late answers are meant for notification windows that are gone by now.
        held.LetGo();
        ASSERT_TRUE(WaitFor([&] { return held.LetGone(); }));
        WaitFor([] { return false; }, 50);
        EXPECT_EQ(Outcomes.size(), 1u);
        EXPECT_TRUE(Arrived("c.bin"));
        for (const char* name : {"held1.bin", "held2.bin", "waiting.bin"})
            EXPECT_FALSE(fs::exists(Dest / name)) << name;

        // A new window's slots work, by name as well.
        ReopenWindow();
        SetQueue({Nginx.Url("/files/a.bin", "localhost"), Nginx.Url("/files/c.bin")});
        Download();
        ASSERT_TRUE(WaitForRunOver());
        EXPECT_TRUE(Arrived("a.bin"));
        EXPECT_TRUE(Arrived("c.bin"));
    }
}

TEST_F(SchedulerTest, DownloadAndAbortInQuickSuccessionWhileBothSlotsAreBusy) {
    // Each run starts while the workers aborted by the run before may still hold the clients.
    // Every other run is aborted once both bodies flow, the others as soon as the slots take
    // their entries.
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        SetQueue(
            {Nginx.Url("/slow/big1.bin"), Nginx.Url("/slow/big2.bin"), Nginx.Url("/files/c.bin")});
        Download();
        Form->Run().Timer1Timer(Form->Run().Timer1);
        if (run % 2 == 1) {
            ASSERT_TRUE(WaitFor([&] {
                return Form->Status().ProgressBar1->value() > 0 &&
                       Form->Status().ProgressBar2->value() > 0;
            }));
        }
        Form->Status().BitBtn1->click();
        ASSERT_TRUE(ActionButtonsEnabled());
    }
    // c.bin may have been taken by a run while the big files waited for their slots, and may
    // have arrived whole before its abort came; it is fetched again all the same.
    Form->Configuration().SkipExistingcb->setChecked(false);
    SetQueue({Nginx.Url("/files/a.bin"), Nginx.Url("/files/b.bin"), Nginx.Url("/files/c.bin")});
    Download();
    ASSERT_TRUE(WaitForRunOver());
    ASSERT_TRUE(WaitForWorkers());
    WaitFor([] { return false; }, 50);
    EXPECT_FALSE(fs::exists(Dest / "big1.bin"));
    EXPECT_FALSE(fs::exists(Dest / "big2.bin"));
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        EXPECT_TRUE(Arrived(name)) << name;
        EXPECT_TRUE(Outcomes[name].Ok()) << name << ": " << Outcomes[name].Reason;
    }
    EXPECT_EQ(Outcomes.size(), 3u);
    ExpectProgressLinesAtRest(3);
    // The transfers stopped by the last abort end within this run: they tell nothing of it.
    EXPECT_EQ(Marks(), std::vector<std::optional<app::TOutcomeMark>>(3, app::TOutcomeMark::Done));
    EXPECT_EQ(Form->Status().StatusLine->text(), QStringLiteral("3 done"));
    EXPECT_EQ(Form->Status().Label8->text(), QStringLiteral("3/3"));
}

TEST_F(SchedulerTest, SavingTheQueueWhileTheAutoRefreshRewritesIt) {
    std::vector<std::string> queue;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "q" + std::to_string(i) + ".bin";
        Sha[name] = Nginx.WriteRandomFile("files/" + name, 20000, 10 + i);
        queue.push_back(Nginx.Url("/files/" + name));
    }
    // Every entry waits before its first exchange until it is let through, so that the run
    // stands still between two ends while the queue is saved. A second exchange of the same
    // entry (a kept connection found closed) is not held again.
    ASSERT_TRUE(WaitForClients());
    EntryGate.Shut();
    struct TOpenAtEnd {
        ~TOpenAtEnd() { EntryGate.Open(); }
    } openAtEnd;
    for (THttpClient* client : {Form->Run().HttpClient1, Form->Run().HttpClient2})
        client->OnAboutToSend = [client, held = std::string()](platform::TComponent*) mutable {
            if (client->Body == held) return;
            held = client->Body;
            EntryGate.Pass();
        };
    Form->Configuration().AutoRefreshcb->setChecked(true);
    SetQueue(queue);
    Download();

    // Until the first end the queue stays as it was set. Each end refreshes it before the slot
    // that ended takes its next entry: at the first, the two slots hold four (each one it runs
    // and one it goes on with), and each end after it one more. The saved queue is the rest, in
    // the run's order.
    const auto expected = [&](size_t ended) {
        const size_t taken = ended == 0 ? 0 : std::min(ended + 3, queue.size());
        return std::vector<std::string>(queue.begin() + static_cast<std::ptrdiff_t>(taken),
                                        queue.end());
    };
    const auto save = [&](size_t ended) {
        SCOPED_TRACE(ended);
        const fs::path file = Dir / ("saved" + std::to_string(ended) + ".txt");
        Dialogs.FileNames.push_back(file.string());
        Form->Queue().Button7->click();
        // Every entry, and nothing else, followed by CR LF.
        EXPECT_EQ(ReadFileBytes(file), core::QueueFileText(expected(ended)));
    };
    for (size_t ended = 0; ended < queue.size(); ++ended) {
        save(ended);
        EntryGate.LetOneThrough();
        ASSERT_TRUE(WaitFor([&] { return Outcomes.size() == ended + 1; }));
    }
    ASSERT_TRUE(WaitFor([&] { return RunsOver > 0; }));
    save(queue.size());
    for (const std::string& url : queue) {
        const std::string name = fs::path(url).filename().string();
        EXPECT_TRUE(Arrived(name)) << name;
        EXPECT_TRUE(Outcomes[name].Ok()) << name << ": " << Outcomes[name].Reason;
    }
}
