// The scheduler's rules with a fake transfer: each row is a starting state (the queue, the files
// already there, the options, the number of slots), a script of what happens, and the state
// expected after it. The test thread plays the GUI thread: it runs what the slots post when the
// script pumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "core/download_scheduler.h"
#include "core/host_pace.h"
#include "core/target_path.h"
#include "tests/support/posted_work.h"

namespace {

namespace fs = std::filesystem;
using core::TEntryState;

// What a slot's transfers were given, kept by the test: a closed scheduler's slots destroy their
// transfers on their own threads.
struct TStartLog {
    using TTime = std::chrono::steady_clock::time_point;
    std::mutex Lock;
    std::vector<std::string> Urls;
    std::vector<TTime> Times; // when each call began, read after its request was started

    std::vector<std::string> Copy() {
        std::lock_guard lock(Lock);
        return Urls;
    }
    // When the first call for the address began.
    std::optional<TTime> FirstRun(const std::string& url) {
        std::lock_guard lock(Lock);
        for (size_t call = 0; call < Urls.size(); ++call)
            if (Urls[call] == url) return Times[call];
        return std::nullopt;
    }
};

// A transfer that writes a partial file beside its target, as the real one does, then waits for
// the script to end it; only a success becomes the target. A stubborn one goes on after an abort
// until the script ends it, as a transfer that is slow to notice does.
class TFakeTransfer : public core::TTransfer {
public:
    explicit TFakeTransfer(TStartLog& log) : FLog(log) {}

    core::TEntryOutcome Run(const std::string& url, const std::string& targetPath,
                            const TProgress& progress) override {
        std::ofstream(targetPath + ".part", std::ios::binary) << "partial";
        progress(100, 7);
        {
            std::lock_guard logLock(FLog.Lock);
            FLog.Urls.push_back(url);
            FLog.Times.push_back(std::chrono::steady_clock::now());
        }
        std::unique_lock lock(FLock);
        FRunning = true;
        FEnd.reset();
        FChanged.notify_all();
        FChanged.wait(lock, [&] { return FEnd || (FAborted && !Stubborn); });
        core::TEntryOutcome result;
        if (FEnd) {
            result = *FEnd;
            if (result.Ok()) {
                std::ofstream(targetPath, std::ios::binary) << "whole " << url;
                fs::remove(targetPath + ".part");
            }
        } else {
            result.Reason = "aborted";
        }
        FRunning = false;
        FAborted = false;
        ++Returned;
        FChanged.notify_all();
        // Over as far as the transfer knows, not yet as far as its slot knows.
        FChanged.wait(lock, [&] { return !FHeld; });
        return result;
    }

    // As the real transfer does, an abort that finds no call running waits for the next one.
    void Abort() override {
        std::lock_guard lock(FLock);
        FAborted = true;
        FChanged.notify_all();
    }

    void ForgetAbort() override {
        std::lock_guard lock(FLock);
        FAborted = false;
    }

    // The next call, once ended, waits before it returns until Release.
    void Hold() {
        std::lock_guard lock(FLock);
        FHeld = true;
    }

    void Release() {
        std::lock_guard lock(FLock);
        FHeld = false;
        FChanged.notify_all();
    }

    // Waits until a transfer runs that the script has not ended yet.
    bool WaitRunning() {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, std::chrono::seconds(10), [&] { return FRunning && !FEnd; });
    }

    // Waits until a transfer runs that the script has not ended yet, and ends it.
    bool End(const core::TEntryOutcome& result) {
        if (!WaitRunning()) return false;
        std::lock_guard lock(FLock);
        FEnd = result;
        FChanged.notify_all();
        return true;
    }

    // A transfer runs that the script has not ended yet.
    bool Running() {
        std::lock_guard lock(FLock);
        return FRunning && !FEnd;
    }

    int ReturnedCount() {
        std::lock_guard lock(FLock);
        return Returned;
    }

    std::atomic<bool> Stubborn{false};

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    TStartLog& FLog;
    bool FRunning = false;
    bool FAborted = false;
    bool FHeld = false;
    std::optional<core::TEntryOutcome> FEnd;
    int Returned = 0;
};

struct TRow {
    const char* Name;
    std::vector<std::string> Queue; // paths on the server, queued in this order
    std::vector<std::string> Existing;
    bool Skip;
    bool Stubborn;
    // Steps: "d" the tick (dispatch, or the end of dispatching on an empty queue), "ok1" and
    // "fail2" end slot 1's or 2's transfer and take its end in, "busy1" ends it with a transient
    // failure whose server asks for no wait, "wait1" with one that asks for a minute (both
    // without taking an end in), "end1" ends it without taking
    // its end in, "late1" ends an aborted stubborn transfer, "q:PATH" queues, "w:PATH"
    // withdraws a queued entry and "nw:PATH" finds none to withdraw, "abort", "close", "run1"
    // waits until slot 1's transfer runs, "pump" takes in what the workers posted, "hold1"
    // ends slot 1's transfer but keeps it from returning to its slot until "release1", "on1"
    // ends slot 1's transfer and, taking nothing in, waits until its slot runs the next one,
    // "p:PATH" stops that entry alone and waits for its end, "np:PATH" finds it not to stop,
    // "due1" takes in what the workers post until slot 1 runs a transfer (one held back by its
    // server's gap), "many1" ends it with a 429 whose server asks for no wait.
    std::string Script;
    // What each slot's transfer was given, "a b|c"; empty where the abort makes it a race.
    std::string Started;
    // "PATH state"; compared in order where no abort makes the order a race.
    std::vector<std::string> Outcomes;
    std::set<std::string> Files; // in the destination folder at the end, with contents
    bool RunOver;
    int Retries = 0;
    int Slots = 2;
    // Transfers to one server at once (0: no limit); the server is the path's first folder.
    int PerHost = 0;
    // The least time between the starts of two requests to one server; the row checks that
    // every server's starts kept to it.
    int WaitMs = 0;
};

void PrintTo(const TRow& row, std::ostream* out) {
    *out << row.Name;
}

std::string StateName(TEntryState state) {
    switch (state) {
    case TEntryState::Done:
        return "done";
    case TEntryState::Failed:
        return "failed";
    case TEntryState::Skipped:
        return "skipped";
    case TEntryState::Aborted:
        return "aborted";
    case TEntryState::Unchanged:
        return "unchanged";
    }
    return "?";
}

const std::string Server = "http://127.0.0.1:9/";

// "h1" for Server + "h1/a": the rows name their servers by the path's first folder.
std::string FirstFolder(const std::string& url) {
    const std::string path = url.substr(Server.size());
    const size_t slash = path.find('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

class SchedulerRig : public testing::Test {
protected:
    void SetUp() override {
        Dest = fs::temp_directory_path() /
               ("qb_scheduler_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        for (char& c : const_cast<std::string&>(Dest.native()))
            if (c == '"' || c == ' ') c = '_';
        fs::remove_all(Dest);
        fs::create_directories(Dest);
    }

    // The scheduler with `slots` slots, each making a fake on its own thread.
    void Make(int slots) {
        Scheduler = std::make_unique<core::TDownloadScheduler>(
            [this](int slot) {
                auto fake = std::make_unique<TFakeTransfer>(StartLogs[static_cast<size_t>(slot)]);
                Fakes[static_cast<size_t>(slot)] = fake.get();
                return fake;
            },
            qbtest::TPostedWork::PostTo(Posted), slots);
        Scheduler->SetDestinationFolder(Dest.string());
        Scheduler->OnEntryFinished = [this](const core::TEntryOutcome& outcome) {
            Outcomes.push_back(
                outcome.URL.substr(Server.size()) + " " + StateName(outcome.State) +
                (outcome.Tries > 1 ? " " + std::to_string(outcome.Tries) + " tries" : ""));
        };
        Scheduler->OnRunOver = [this] { ++RunsOver; };
        Scheduler->OnProgress = [this](int slot, const core::TProgressLine& line) {
            Shown.push_back("progress " + std::to_string(slot + 1) + " " +
                            std::to_string(line.Position) + "/" + std::to_string(line.Maximum));
        };
        Scheduler->OnSlotReset = [this](int slot) {
            Shown.push_back("reset " + std::to_string(slot + 1));
        };
        // The owner starts an entry's first request as it hands the entry over: no sooner than
        // the owner's call that tells of it began.
        Scheduler->OnSlotStarted = [this](int, core::TEntryId, const std::string& url) {
            Handed.push_back({url, CallBegan});
        };
        Scheduler->OnNote = [this](const std::string& text) { Notes.push_back(text); };
        for (int slot = 0; slot < slots; ++slot) ASSERT_NE(Fake(slot), nullptr);
    }

    // The slot's fake, once its thread has made it.
    TFakeTransfer* Fake(int slot) {
        PumpUntil([&] { return Fakes[static_cast<size_t>(slot)] != nullptr; });
        return Fakes[static_cast<size_t>(slot)];
    }

    void TearDown() override {
        if (Scheduler) {
            Scheduler->Abort();
            for (auto& fake : Fakes) {
                if (!fake) continue;
                fake.load()->Stubborn = false;
                fake.load()->Release();
                fake.load()->Abort();
            }
            Scheduler.reset();
        }
        // The slots' threads end once closed; what they still posted is taken in.
        EXPECT_TRUE(PumpUntil([] { return core::LiveWorkers() == 0; }));
        Pump();
        fs::remove_all(Dest);
    }

    // Every slot has told how its last transfer ended, and that has been taken in.
    bool SlotsIdle() const {
        for (int slot = 0; slot < Scheduler->SlotCount(); ++slot)
            if (Scheduler->SlotBusy(slot)) return false;
        return true;
    }

    // Each call the owner takes in starts the clock of the calls that must not block it.
    void MarkCall() { CallBegan = std::chrono::steady_clock::now(); }
    void Pump() {
        Posted->Pump([this] { MarkCall(); });
    }
    template <class Done> bool PumpUntil(Done done) {
        return Posted->PumpUntil(done, std::chrono::seconds(10), [this] { MarkCall(); });
    }
    bool PostedSomething() { return !Posted->Empty(); }

    void Step(const std::string& step) {
        SCOPED_TRACE(step);
        CallBegan = std::chrono::steady_clock::now();
        if (step == "d") {
            if (Scheduler->Pending() == 0) {
                Scheduler->EndDispatching();
            } else {
                Scheduler->Dispatch();
            }
        } else if (step.rfind("q:", 0) == 0) {
            Queue(step.substr(2));
        } else if (step.rfind("w:", 0) == 0) {
            EXPECT_TRUE(Scheduler->Withdraw(TakeLastQueued(step.substr(2))));
        } else if (step.rfind("nw:", 0) == 0) {
            EXPECT_FALSE(Scheduler->Withdraw(TakeLastQueued(step.substr(3))));
        } else if (step.rfind("p:", 0) == 0 || step.rfind("np:", 0) == 0) {
            const bool stops = step[0] == 'p';
            const std::vector<core::TEntryId>& ids = QueuedIds[step.substr(stops ? 2 : 3)];
            ASSERT_FALSE(ids.empty());
            const size_t told = Outcomes.size();
            EXPECT_EQ(Scheduler->Stop(ids.back()), stops);
            if (stops) {
                ASSERT_TRUE(PumpUntil([&] { return Outcomes.size() > told; }));
            }
        } else if (step == "abort") {
            Scheduler->Abort();
            Scheduler->CheckRunOver();
        } else if (step == "close") {
            Scheduler.reset();
        } else if (step == "pump") {
            Pump();
        } else if (step.rfind("due", 0) == 0) {
            TFakeTransfer& fake = *Fake(step.back() - '1');
            ASSERT_TRUE(PumpUntil([&] { return fake.Running(); }));
        } else if (step.rfind("run", 0) == 0) {
            ASSERT_TRUE(Fake(step.back() - '1')->WaitRunning());
        } else if (step.rfind("release", 0) == 0) {
            Fake(step.back() - '1')->Release();
        } else if (step.rfind("on", 0) == 0) {
            TFakeTransfer& fake = *Fake(step.back() - '1');
            core::TEntryOutcome result;
            result.State = TEntryState::Done;
            ASSERT_TRUE(fake.End(result));
            ASSERT_TRUE(fake.WaitRunning());
        } else if (step.rfind("hold", 0) == 0) {
            TFakeTransfer& fake = *Fake(step.back() - '1');
            const int returned = fake.ReturnedCount();
            fake.Hold();
            core::TEntryOutcome result;
            result.State = TEntryState::Done;
            ASSERT_TRUE(fake.End(result));
            ASSERT_TRUE(PumpUntil([&] { return fake.ReturnedCount() > returned; }));
        } else {
            TFakeTransfer& fake = *Fake(step.back() - '1');
            const std::string kind = step.substr(0, step.size() - 1);
            const size_t told = Outcomes.size();
            const int returned = fake.ReturnedCount();
            core::TEntryOutcome result;
            const bool ok = kind != "fail" && kind != "busy" && kind != "wait" && kind != "many";
            result.State = ok ? TEntryState::Done : TEntryState::Failed;
            result.Bytes = result.BytesExpected = 9;
            const bool transient = kind == "busy" || kind == "wait" || kind == "many";
            result.StatusCode = ok ? 200 : kind == "fail" ? 404 : kind == "many" ? 429 : 503;
            if (!ok) {
                result.Kind = core::TFailureKind::HttpStatus;
                result.Reason = "HTTP " + std::to_string(result.StatusCode);
            }
            result.RetryAfterSeconds = kind == "wait" ? 60 : 0;
            ASSERT_TRUE(fake.End(result));
            if (transient) {
                ASSERT_TRUE(PumpUntil([&] { return fake.ReturnedCount() > returned; }));
            } else if (kind == "end") {
                // Only once the end is on its way: the abort then comes after the transfer.
                ASSERT_TRUE(PumpUntil([&] { return fake.ReturnedCount() > returned; }));
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!PostedSomething() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                ASSERT_TRUE(PumpUntil([&] { return Outcomes.size() > told; }));
            }
        }
    }

    // Entries are told apart by their ids; the rows name them by path, and a path queued
    // more than once by its last entry not yet named.
    void Queue(const std::string& path) {
        const core::TEntryId id = ++LastId;
        QueuedIds[path].push_back(id);
        Scheduler->Enqueue(id, Server + path);
    }
    core::TEntryId TakeLastQueued(const std::string& path) {
        std::vector<core::TEntryId>& ids = QueuedIds[path];
        if (ids.empty()) return 0;
        const core::TEntryId id = ids.back();
        ids.pop_back();
        return id;
    }

    std::set<std::string> Files() const {
        std::set<std::string> files;
        for (const auto& entry : fs::directory_iterator(Dest)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text.rfind("whole " + Server, 0) == 0) text = "whole";
            files.insert(entry.path().filename().string() + "=" + text);
        }
        return files;
    }

    fs::path Dest;
    std::shared_ptr<qbtest::TPostedWork> Posted = std::make_shared<qbtest::TPostedWork>();
    std::array<TStartLog, core::MaxSlotCount> StartLogs;
    std::array<std::atomic<TFakeTransfer*>, core::MaxSlotCount> Fakes{};
    std::unique_ptr<core::TDownloadScheduler> Scheduler;
    std::vector<std::string> Outcomes;
    core::TEntryId LastId = 0;
    std::map<std::string, std::vector<core::TEntryId>> QueuedIds;
    int RunsOver = 0;
    std::vector<std::string> Shown; // the progress lines' changes, in order
    std::vector<std::string> Notes;
    // When the owner's call that is running now began, and each entry handed over with the
    // call in which it was.
    TStartLog::TTime CallBegan;
    std::vector<std::pair<std::string, TStartLog::TTime>> Handed;

    // The first call of the address's transfer on any slot.
    std::optional<TStartLog::TTime> FirstRun(const std::string& url) {
        for (TStartLog& log : StartLogs)
            if (const auto began = log.FirstRun(url)) return began;
        return std::nullopt;
    }

    // Each entry's transfer began at least `waitMs` after the owner started the one before it
    // of the same server. Its start is read after the scheduler's and the other before it, so
    // the check holds however late either thread ran.
    void ExpectGaps(int waitMs) {
        std::map<std::string, TStartLog::TTime> last;
        for (const auto& [url, handed] : Handed) {
            const std::string server = FirstFolder(url);
            const auto began = FirstRun(url);
            ASSERT_TRUE(began.has_value()) << url;
            if (const auto before = last.find(server); before != last.end()) {
                EXPECT_GE(*began - before->second, std::chrono::milliseconds(waitMs)) << url;
            }
            last[server] = handed;
        }
    }
};

class DownloadSchedulerTest : public SchedulerRig, public testing::WithParamInterface<TRow> {};

TEST_P(DownloadSchedulerTest, Row) {
    const TRow& row = GetParam();
    Make(row.Slots);
    if (HasFatalFailure()) return;
    for (const std::string& name : row.Existing) std::ofstream(Dest / name) << "old";
    for (int slot = 0; slot < row.Slots; ++slot) Fake(slot)->Stubborn = row.Stubborn;
    Scheduler->SetSkipExisting(row.Skip);
    Scheduler->SetPerHost(row.PerHost, &FirstFolder);
    Scheduler->SetRetries(row.Retries);
    Scheduler->SetWait(row.WaitMs, false);
    for (const std::string& path : row.Queue) Queue(path);
    Scheduler->StartRun();
    std::istringstream script(row.Script);
    for (std::string step; script >> step;) {
        Step(step);
        if (HasFatalFailure()) return;
    }
    // Whatever the slots still post is taken in; the script has ended every transfer. A slot is
    // free a moment before its end is posted, so a run that ends waits for its end to be told.
    if (Scheduler) {
        EXPECT_TRUE(PumpUntil([&] { return SlotsIdle() && (!row.RunOver || RunsOver > 0); }));
        Pump();
    }
    if (!row.Started.empty()) {
        std::string started;
        for (int slot = 0; slot < row.Slots; ++slot) {
            if (slot > 0) started += "|";
            for (const std::string& url : StartLogs[static_cast<size_t>(slot)].Copy())
                started += (started.empty() || started.back() == '|' ? "" : " ") +
                           url.substr(Server.size());
        }
        EXPECT_EQ(started, row.Started);
    }
    if (row.Script.find("abort") != std::string::npos) {
        std::sort(Outcomes.begin(), Outcomes.end());
    }
    EXPECT_EQ(Outcomes, row.Outcomes);
    EXPECT_EQ(Files(), row.Files);
    EXPECT_EQ(RunsOver, row.RunOver ? 1 : 0);
    if (row.WaitMs > 0) ExpectGaps(row.WaitMs);
}

// clang-format off
const TRow Rows[] = {
    {"DispatchOrderSlotOneFirstThenEachFreeSlot", {"a", "b", "c"}, {}, false, false,
     "d ok2 d ok1 ok2 d", "a|b c",
     {"b done", "a done", "c done"}, {"a=whole", "b=whole", "c=whole"}, true},
    {"FailureFreesTheSlotAndTheRunGoesOn", {"a", "b", "c"}, {}, false, false,
     "d fail1 d ok1 ok2 d", "a c|b",
     {"a failed", "c done", "b done"}, {"a.part=partial", "b=whole", "c=whole"}, true},
    {"SkipExistingLeavesAFileThatIsThere", {"a", "b"}, {"a"}, true, false,
     "d ok1 d", "b|",
     {"a skipped", "b done"}, {"a=old", "b=whole"}, true},
    {"SkipExistingNeverTakesAPartFileForTheFile", {"a"}, {"a.part"}, true, false,
     "d ok1 d", "a|",
     {"a done"}, {"a=whole"}, true},
    {"WithoutSkipAFileThatIsThereIsFetchedAgain", {"a"}, {"a"}, false, false,
     "d ok1 d", "a|",
     {"a done"}, {"a=whole"}, true},
    {"AbortDuringTwoTransfersKeepsTheirPartFiles", {"a", "b", "c"}, {"c"}, false, false,
     "d run1 run2 abort pump d", "a|b",
     {"a aborted", "b aborted"}, {"a.part=partial", "b.part=partial", "c=old"}, true},
    {"AbortAfterATransferEndedKeepsItsFile", {"a", "b"}, {}, false, false,
     "d run2 end1 abort pump d", "",
     {"a done", "b aborted"}, {"a=whole", "b.part=partial"}, true},
    // An entry that waited behind a transfer on its slot goes with the queue.
    {"AbortDropsTheEntryWaitingBehindATransfer", {"a", "b"}, {}, false, false,
     "d run1 abort pump d", "a",
     {"a aborted"}, {"a.part=partial"}, true, 0, 1},
    {"AbortWhileDrainingEndsTheRunOnceTheTransferHasEnded", {"a"}, {}, false, false,
     "d d run1 abort",  "",
     {"a aborted"}, {"a.part=partial"}, true},
    // The abort reaches a transfer whose call has ended, before its slot has taken that in: it
    // was meant for that call, never for the slot's next.
    {"AbortBetweenACallsEndAndItsSlotStopsNoLaterEntry", {"a"}, {}, false, false,
     "d hold1 abort release1 pump q:b d ok1 d", "a b|",
     {"a aborted", "b done"}, {"a=whole", "b=whole"}, true},
    {"LateWorkerNeverTouchesANewerAssignment", {"a"}, {}, false, true,
     "d run1 abort q:b d late1 ok1 d", "a b|",
     {"a aborted", "b done"}, {"a=whole", "b=whole"}, true},
    {"SameTargetWaitsForTheEarlierEntryThenSkips", {"v1/s", "v2/s", "c"}, {}, true, false,
     "d ok1 d ok2 d", "v1/s|c",
     {"v1/s done", "v2/s skipped", "c done"}, {"c=whole", "s=whole"}, true},
    {"SameTargetWaitsForTheEarlierEntryThenRuns", {"v1/s", "v2/s"}, {}, false, false,
     "d d ok1 d ok1 d", "v1/s v2/s|",
     {"v1/s done", "v2/s done"}, {"s=whole"}, true},
    {"CloseTellsNothingAndKeepsPartialFiles", {"a", "b"}, {}, false, false,
     "d run1 run2 close", "a|b",
     {}, {"a.part=partial", "b.part=partial"}, false},
    // A slot holds its next entry while it runs one, and goes on with it by itself: a busy
    // owner does not hold up a run of small files.
    {"ASlotGoesOnWithoutWaitingForTheOwner", {"a", "b", "c"}, {}, false, false,
     "d on1 pump on1 pump ok1 d", "a b c",
     {"a done", "b done", "c done"}, {"a=whole", "b=whole", "c=whole"}, true, 0, 1},
    // An entry held behind a long transfer goes to a slot that is done with its own sooner.
    {"AnEntryBehindALongTransferGoesToTheSlotThatGoesOn", {"a", "b", "c", "d", "e"}, {}, false,
     false, "d ok2 ok2 ok2 ok2 ok1 d", "a|b d c e",
     {"b done", "d done", "c done", "e done", "a done"},
     {"a=whole", "b=whole", "c=whole", "d=whole", "e=whole"}, true},
    {"TransientFailureIsTriedAgain", {"a"}, {}, false, false,
     "d busy1 ok1", "a a|",
     {"a done 2 tries"}, {"a=whole"}, true, 2},
    {"RetriesRunOutAndTheTriesAreTold", {"a"}, {}, false, false,
     "d busy1 busy1 busy1", "a a a|",
     {"a failed 3 tries"}, {"a.part=partial"}, true, 2},
    {"PermanentFailureIsNotTriedAgain", {"a"}, {}, false, false,
     "d fail1", "a|",
     {"a failed"}, {"a.part=partial"}, true, 2},
    {"NoRetriesWhenNoneAreAllowed", {"a"}, {}, false, false,
     "d busy1", "a|",
     {"a failed"}, {"a.part=partial"}, true, 0},
    // The waiting entry holds its slot; the other slot goes on with the queue.
    {"RetryWaitHoldsTheSlotAndTheAbortEndsItAtOnce", {"a", "b", "c"}, {}, false, false,
     "d wait1 ok2 ok2 abort", "a|b c",
     {"a aborted", "b done", "c done"}, {"a.part=partial", "b=whole", "c=whole"}, true, 2},
    // The number of slots is data: one slot takes the queue one entry after the other on its
    // one thread, three take three at once.
    {"OneSlotTakesTheEntriesInTurn", {"a", "b", "c"}, {}, false, false,
     "d ok1 ok1 ok1 d", "a b c",
     {"a done", "b done", "c done"}, {"a=whole", "b=whole", "c=whole"}, true, 0, 1},
    {"ThreeSlotsRunThreeAtOnce", {"a", "b", "c", "d"}, {}, false, false,
     "d ok3 ok2 ok1 ok3 d", "a|b|c d",
     {"c done", "b done", "a done", "d done"}, {"a=whole", "b=whole", "c=whole", "d=whole"},
     true, 0, 3},
    {"AbortStopsEveryOneOfThreeSlots", {"a", "b", "c", "d"}, {}, false, false,
     "d run1 run2 run3 abort pump d", "a|b|c",
     {"a aborted", "b aborted", "c aborted"}, {"a.part=partial", "b.part=partial",
     "c.part=partial"}, true, 0, 3},
    // However many slots, one server gets two transfers at once: the third slot passes over
    // the entries of the busy server and takes the next one of another, and a server's entry
    // waits for one of its two to end.
    {"PerHostLimitLetsOtherServersGoFirst", {"x/a", "x/b", "x/c", "y/d"}, {}, false, false,
     "d ok3 ok1 ok2 ok1 d", "x/a x/c|x/b|y/d",
     {"y/d done", "x/a done", "x/b done", "x/c done"},
     {"a=whole", "b=whole", "c=whole", "d=whole"}, true, 0, 3, 2},
    {"PerHostLimitOfOneKeepsASecondSlotIdle", {"x/a", "x/b"}, {}, false, false,
     "d ok1 ok1 d", "x/a x/b|",
     {"x/a done", "x/b done"}, {"a=whole", "b=whole"}, true, 0, 2, 1},
    // During a run, an entry that no slot has taken yet can be taken out of the queue, and one
    // that has started cannot; the one taken out is never fetched.
    {"AnEntryNotYetStartedIsWithdrawn", {"a", "b", "c", "b"}, {}, false, false,
     "d nw:a w:b w:b nw:b nw:x ok1 ok1 d", "a c",
     {"a done", "c done"}, {"a=whole", "c=whole"}, true, 0, 1},
    // An entry queued while the run goes on joins it, even once the queue had been given out
    // and only the last transfer was left, and the run ends after it.
    {"AnEntryQueuedDuringTheRunJoinsIt", {"a"}, {}, false, false,
     "d d q:b ok1 ok1", "a b",
     {"a done", "b done"}, {"a=whole", "b=whole"}, true, 0, 1},
    // One entry stopped on its own: its transfer ends and keeps its partial file, its slot
    // goes on with its next entry, the other slot's transfer never notices.
    {"AStoppedTransferEndsAloneAndKeepsItsPart", {"a", "b", "c"}, {}, false, false,
     "d run1 run2 p:a ok1 ok2 d", "a c|b",
     {"a aborted", "c done", "b done"}, {"a.part=partial", "b=whole", "c=whole"}, true},
    // One that waits in the queue, or as a slot's next entry, leaves without being fetched;
    // one that waits for another try stops its wait; one that ended cannot be stopped.
    {"StoppedEntriesThatWaitAreNeverFetched", {"a", "b", "c"}, {}, false, false,
     "d p:c p:b ok1 np:a d", "a",
     {"c aborted", "b aborted", "a done"}, {"a=whole"}, true, 0, 1},
    {"AStopEndsARetrysWait", {"a"}, {}, false, false,
     "d wait1 p:a d", "a|",
     {"a aborted"}, {"a.part=partial"}, true, 2},
    {"AnEntryQueuedDuringTheRunTakesAFreeSlotAtOnce", {"a"}, {}, false, false,
     "d d q:b run2 ok2 ok1", "a|b",
     {"b done", "a done"}, {"a=whole", "b=whole"}, true},
    // With a wait, a server's next entry starts once its gap has passed, on whichever slot is
    // free then, while nothing else happens on the owner's side.
    {"AWaitSpacesTheStartsToOneServer", {"x/a", "x/b", "x/c"}, {}, false, false,
     "d ok1 due1 ok1 due1 ok1", "x/a x/b x/c|",
     {"x/a done", "x/b done", "x/c done"}, {"a=whole", "b=whole", "c=whole"}, true, 0, 2, 0,
     200},
    // A server waiting for its gap holds back its own entries only, and the abort ends the
    // wait with the run.
    {"AServerWaitingForItsGapHoldsUpNoOther", {"x/a", "x/b", "y/c", "y/d"}, {}, false, false,
     "d ok2 ok1 abort pump d", "x/a|y/c",
     {"x/a done", "y/c done"}, {"a=whole", "c=whole"}, true, 0, 2, 0, 60000},
    // The next try of an entry is another request to its server and waits for the gap too,
    // holding its slot as a retry does; the abort ends that wait at once.
    {"ARetryKeepsToItsServersGapAndTheAbortEndsIt", {"x/a"}, {}, false, false,
     "d busy1 abort", "x/a",
     {"x/a aborted"}, {"a.part=partial"}, true, 2, 1, 0, 60000},
    // The closing ends both waits, the slot's and the owner's, and the threads go.
    {"TheClosingEndsEveryWaitAtOnce", {"x/a", "x/b"}, {}, false, false,
     "d busy1 close", "x/a|",
     {}, {"a.part=partial"}, false, 2, 2, 0, 60000},
};
// clang-format on

// A transfer's last progress line is shown before its slot is reset; a line from a transfer
// aborted before the line came through is never shown.
TEST_F(SchedulerRig, ProgressLinesComeBeforeTheResetAndNeverAfterTheAbort) {
    Make(core::DefaultSlotCount);
    const struct {
        const char* script;
        std::vector<std::string> shown;
    } cases[] = {
        {"d ok1", {"progress 1 7/100", "reset 1"}},
        {"d run1 abort pump", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Shown.clear();
        Queue("a");
        std::istringstream steps(c.script);
        for (std::string step; steps >> step;) Step(step);
        EXPECT_TRUE(PumpUntil([&] { return SlotsIdle(); }));
        Pump();
        EXPECT_EQ(Shown, c.shown);
    }
}

// A job (the page download) runs on its slot's thread with the slot's transfer: the slot is busy
// meanwhile and refuses another job, the owner hears that it started and, on its own thread,
// that it ended; an entry never goes to a slot while a job holds it.
TEST_F(SchedulerRig, JobRunsOnTheSlotsThreadAndHoldsTheSlot) {
    Make(1);
    std::vector<std::string> started;
    Scheduler->OnSlotStarted = [&](int slot, core::TEntryId id, const std::string& url) {
        started.push_back(std::to_string(slot + 1) + " " + std::to_string(id) + " " + url);
    };
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    std::atomic<core::TTransfer*> ranWith{nullptr};
    bool ended = false;
    ASSERT_TRUE(Scheduler->RunOnSlot(
        0, "page",
        [&](core::TTransfer& transfer, const core::TTransfer::TProgress& progress) {
            ranWith = &transfer;
            progress(10, 5);
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return release; });
            return true;
        },
        [&] { ended = true; }));
    EXPECT_EQ(started, std::vector<std::string>{"1 0 page"});
    EXPECT_EQ(Scheduler->SlotURL(0), "page");
    EXPECT_TRUE(Scheduler->SlotBusy(0));
    EXPECT_FALSE(Scheduler->RunOnSlot(0, "other", {}, {}));
    Queue("a");
    Scheduler->StartRun();
    Scheduler->Dispatch();
    EXPECT_EQ(Scheduler->Pending(), 1u);
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(PumpUntil([&] { return ended; }));
    EXPECT_EQ(ranWith.load(), Fake(0));
    EXPECT_EQ(Shown, (std::vector<std::string>{"progress 1 5/10", "reset 1"}));
    // The slot goes on with the queue once the job has ended.
    EXPECT_EQ(started, (std::vector<std::string>{"1 0 page", "1 1 " + Server + "a"}));
    Step("ok1");
}

// Three busy answers in a row from one server slow it down: the owner hears a line saying so,
// and the server's next request waits a second after the last one, while the entries of another
// server go on.
TEST_F(SchedulerRig, BusyAnswersInARowSlowTheServerDownAndSaySo) {
    Make(1);
    Scheduler->SetPerHost(0, &FirstFolder);
    Scheduler->SetRetries(2);
    for (const std::string path : {"x/a", "y/c", "x/b"}) Queue(path);
    Scheduler->StartRun();
    Step("d");
    Step("many1");
    // The last try of x/a starts after the one before it has ended, which comes after this.
    const auto beforeLastTry = std::chrono::steady_clock::now();
    for (const std::string step : {"many1", "many1", "ok1", "due1", "ok1"}) {
        Step(step);
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(PumpUntil([&] { return RunsOver > 0; }));
    EXPECT_EQ(StartLogs[0].Copy(),
              (std::vector<std::string>{Server + "x/a", Server + "x/a", Server + "x/a",
                                        Server + "y/c", Server + "x/b"}));
    EXPECT_EQ(Outcomes, (std::vector<std::string>{"x/a failed 3 tries", "y/c done", "x/b done"}));
    EXPECT_EQ(Notes, std::vector<std::string>{"Slowing down requests to x: 3 answers in a row "
                                              "were 429 or 503; one every 1 s from now on"});
    const auto began = FirstRun(Server + "x/b");
    ASSERT_TRUE(began.has_value());
    EXPECT_GE(*began - beforeLastTry, std::chrono::milliseconds(core::SlowedGapLeastMs));
}

INSTANTIATE_TEST_SUITE_P(Rows, DownloadSchedulerTest, testing::ValuesIn(Rows),
                         [](const testing::TestParamInfo<TRow>& info) {
                             return std::string(info.param.Name);
                         });

} // namespace
