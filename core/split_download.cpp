#include "core/split_download.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "http/http_client.h"
#include "http/part_ranges.h"
#include "http/segment_plan.h"
#include "platform/exceptions.h"
#include "platform/messages.h"
#include "platform/sysutils.h"
#include "platform/threads.h"
#include "sock/sock_errors.h"

namespace core {

namespace {

// The record is written again once this much more has arrived, and at every stop: a stop
// costs at most this much fetched twice.
constexpr int64_t RecordEveryBytes = 2 * 1024 * 1024;
// The slot's line hears the whole file's figures at most this often.
constexpr uint32_t ProgressEveryMs = 50;
// The slot's thread looks at the connections at least this often while they run.
constexpr uint32_t TendEveryMs = 20;
// A connection whose range is cut short this often in a row, some of it having come each time,
// stops: the server is not refusing it, but it is no use either.
constexpr int MostCutsInARow = 3;

// Raised by a connection's writer once its segment has ended and the next one is another's, or
// the split stops: the rest of the answer is not read.
struct ESegmentEnded : std::runtime_error {
    ESegmentEnded() : std::runtime_error("The segment has ended") {}
};

// Why the server gave no range of the file on a connection, as the run's line tells it.
platform::TFailure Refusal(const TResponseHeaderParser& answer) {
    platform::TFailure failure;
    failure.Kind = platform::TFailureKind::HttpStatus;
    const int code = answer.ReplyNumber;
    if (code == 206) {
        failure.Reason = "it sent another range than the one asked for";
    } else if (code >= 200 && code <= 299) {
        failure.Reason = "it sent the whole file for a range";
    } else {
        failure.Reason = "HTTP " + std::to_string(code);
        if (!answer.ReasonPhrase.empty()) failure.Reason += " " + answer.ReasonPhrase;
    }
    return failure;
}

bool HasGapsAfter(const std::vector<TByteRange>& arrived, int64_t first) {
    return std::any_of(arrived.begin(), arrived.end(),
                       [first](const TByteRange& range) { return range.First > first; });
}

} // namespace

class TSplitDownload::TShared : public std::enable_shared_from_this<TShared> {
public:
    TShared(THttpClient& client, TSplitSettings settings, TConnectionHost* host,
            const TTransfer::TProgress& progress, TSetupFor setupFor, TWords words)
        : Client(client), Settings(settings), Host(host), Progress(progress),
          SetupFor(std::move(setupFor)), Words(std::move(words)) {}

    // The stream a connection's answer is written through: each piece where it belongs.
    class TWriter : public platform::TStream {
    public:
        TWriter(TShared& shared, int owner, int64_t at) : FShared(shared), FOwner(owner), FAt(at) {}
        int32_t Read(void*, int32_t) override { return 0; }
        int32_t Write(const void* buffer, int32_t count) override {
            FShared.Put(FOwner, FAt, FWritten, static_cast<const char*>(buffer), count);
            return count;
        }
        int64_t Seek(int64_t, platform::TSeekOrigin) override { return FAt; }
        void SetSize(int64_t) override {}
        int64_t Written() const { return FWritten; }

    private:
        TShared& FShared;
        const int FOwner;
        int64_t FAt;
        int64_t FWritten = 0;
    };

    // A further connection: a thread with a client of its own.
    struct TConnection;
    class TConnectionThread : public platform::TThread {
    public:
        TConnectionThread(std::shared_ptr<TShared> shared, TConnection& connection)
            : FShared(std::move(shared)), FConnection(connection) {}

    protected:
        void Execute() override { FShared->Work(FConnection); }

    private:
        const std::shared_ptr<TShared> FShared;
        TConnection& FConnection;
    };
    struct TConnection {
        int Owner = 0;
        bool Own = false; // on the slot's own connection, which the first answer had
        std::unique_ptr<TConnectionThread> Thread;
        // Under the lock: its client while it runs, and how it ended.
        THttpClient* Client = nullptr;
        bool Ended = false;
        bool Retired = false; // the server gives no range on it
    };

    TBodyRoute Route(TDownloadSink& sink, const TResponseHeaderParser& answer, TBodyRoute route);
    bool Finish(const std::exception_ptr& raised, platform::TEntryOutcome& outcome, bool& changed);
    // Any thread.
    void Abort() {
        std::lock_guard lock(Lock);
        Stopped = true;
        StopConnections();
    }
    bool Figures(int64_t& expected, int64_t& received) const {
        std::lock_guard lock(Lock);
        if (!Splitting) return false;
        expected = Total;
        received = Plan->Arrived();
        return true;
    }
    // Joins every connection's thread; the split has stopped.
    void Join() {
        for (;;) {
            std::unique_ptr<TConnection> connection;
            {
                std::lock_guard lock(Lock);
                if (Connections.empty()) return;
                connection = std::move(Connections.back());
                Connections.pop_back();
            }
            connection->Thread->WaitFor();
        }
    }

    THttpClient& Client;
    const TSplitSettings Settings;
    TConnectionHost* const Host;
    const TTransfer::TProgress& Progress;
    const TSetupFor SetupFor;
    const TWords Words;
    std::string Url;          // the call's
    bool StartedOver = false; // the slot's thread's: the file starts over on one connection
    bool LastSplit = false;   // the slot's thread's

private:
    // Connections' threads: writes what arrived for `owner` from `at` on, as far as its
    // segment (and those it goes on into) reaches.
    void Put(int owner, int64_t& at, int64_t& written, const char* data, int32_t count);
    void WriteAt(const char* data, int64_t size, int64_t at) const;
    // Writes the record as the plan has it now, with the mark of the .part's whole start.
    void WriteRecord();
    // A connection's thread: fetches segments until there are none, or its server refuses.
    void Work(TConnection& connection);
    // The verdict on a connection's answer, acted on at once: a range of another file stops
    // everything, a refusal gives the segment back before the connection closes.
    TBodyRoute Judged(TConnection& connection, int64_t first, const TResponseHeaderParser& answer,
                      TWriter& writer, TSegmentVerdict& verdict);
    // Under the lock: every client stops its wait.
    void StopConnections() {
        for (const auto& connection : Connections)
            if (connection->Client != nullptr) connection->Client->Abort();
        if (FirstRunning) Client.Abort();
    }
    void Failed(const platform::TFailure& failure, int status) {
        LastFailure = failure;
        LastStatus = static_cast<int16_t>(status);
    }
    // The slot's thread, whenever something changed: joins the connections that ended, starts
    // those the plan and the grants allow, tells the slot what it wants and uses, and the
    // figures.
    void Tend();
    void Wake() {
        platform::PostThreadTask(SlotThread, [weak = weak_from_this()] {
            if (const std::shared_ptr<TShared> shared = weak.lock()) shared->Tend();
        });
    }

    const platform::TThreadId SlotThread = platform::GetCurrentThreadId();
    uint32_t ProgressTick = 0;
    std::optional<TWriter> FirstWriter;
    // Of the split in progress, fixed as it begins.
    std::string RangeUrl;
    TClientSetup Setup;
    std::string Validator;
    int64_t Total = 0;
    std::string RecordPath;
    TPartFile* Part = nullptr;
    int File = -1;

    mutable std::mutex Lock; // everything below
    std::optional<TSegmentPlan> Plan;
    bool Splitting = false;
    bool FirstRunning = false; // the slot's client still reads the first answer
    bool Stopped = false;
    bool Changed = false;
    int64_t RecordedAt = 0;
    std::vector<std::unique_ptr<TConnection>> Connections;
    int NextOwner = 1;
    bool OwnBusy = false; // the slot's own connection is in use
    bool OwnRetired = false;
    int ExtrasRetired = 0;
    bool Refused = false;
    std::vector<platform::TFailure> Refusals; // for the slot to tell, from its thread
    platform::TFailure LastFailure;
    int16_t LastStatus = 0;
    int RetryAfter = -1;

    std::mutex RecordLock; // one record written at a time, the newest last
};

TBodyRoute TSplitDownload::TShared::Route(TDownloadSink& sink, const TResponseHeaderParser& answer,
                                          TBodyRoute route) {
    if (StartedOver || Splitting) return route;
    const std::optional<TSplitOffer> offer = sink.SplitOffer(answer);
    if (!offer) return route;
    // A record's ranges after a gap are passed over even on one connection.
    const bool worth = Settings.Connections > 1 && offer->Total >= Settings.MinimumSize;
    if (!worth && !HasGapsAfter(offer->Arrived, offer->First)) return route;
    // Before the first byte after a gap is written, the .part tells how much of its start is
    // whole and where its ranges are; where it cannot, it is fetched in one piece.
    TPartFile& part = sink.Part();
    if (!part.MarkWholeStart(FirstMissing(offer->Arrived, offer->Total)) ||
        !WriteRanges(part.RangesRecord(), {offer->Validator, offer->Total, offer->Arrived}))
        return route;
    File = sink.Split(*offer).Handle();
    Part = &part;
    RecordPath = part.RangesRecord();
    Validator = offer->Validator;
    Total = offer->Total;
    // Every range comes from where the first answer came, past its redirects.
    const std::string& redirected = Client.RedirectedURL();
    RangeUrl = redirected.empty() ? Url : redirected;
    Setup = SetupFor(RangeUrl);
    {
        std::lock_guard lock(Lock);
        Plan.emplace(Total, offer->Arrived, Settings.MinimumSize);
        Plan->Share(Settings.Connections);
        Plan->Claim(0, offer->First);
        Splitting = true;
        FirstRunning = true;
        OwnBusy = true;
        OwnRetired = false;
        Changed = false;
        Refused = false;
        ExtrasRetired = 0;
        RecordedAt = Plan->Arrived();
        LastFailure = {};
        LastStatus = 0;
    }
    FirstWriter.emplace(*this, 0, offer->First);
    if (Host != nullptr)
        Host->OnGranted([weak = weak_from_this()] {
            if (const std::shared_ptr<TShared> shared = weak.lock()) shared->Tend();
        });
    Tend();
    return {TBodyRoute::TWhere::Into, &*FirstWriter};
}

void TSplitDownload::TShared::Put(int owner, int64_t& at, int64_t& written, const char* data,
                                  int32_t count) {
    bool record = false;
    bool ended = false;
    {
        std::lock_guard lock(Lock);
        if (Stopped || Changed || !Plan) throw ESegmentEnded();
        int64_t used = 0;
        while (used < count) {
            const TByteRange window = Plan->Window(owner);
            if (window.First >= window.End) {
                // Where nobody fetches the next segment, this answer brings it too.
                if (!Plan->Extend(owner)) throw ESegmentEnded();
                continue;
            }
            // Bytes that arrived over another connection lie before it.
            if (at < window.First) {
                const int64_t skipped = std::min(count - used, window.First - at);
                at += skipped;
                used += skipped;
                continue;
            }
            if (at > window.First) throw ESegmentEnded();
            const int64_t size = std::min(count - used, window.End - at);
            WriteAt(data + used, size, at);
            Plan->Wrote(owner, size);
            at += size;
            used += size;
            written += size;
        }
        record = Plan->Arrived() - RecordedAt >= RecordEveryBytes;
        if (record) RecordedAt = Plan->Arrived();
        // A segment that ends where another connection's begins ends its answer at once: a
        // server that holds the connection back may send the next byte only a second later.
        const TByteRange window = Plan->Window(owner);
        ended = window.First >= window.End && !Plan->Extend(owner);
    }
    if (record) WriteRecord();
    // The slot's own connection looks after the others as its answer comes.
    if (owner == 0) Tend();
    if (ended) throw ESegmentEnded();
}

void TSplitDownload::TShared::WriteAt(const char* data, int64_t size, int64_t at) const {
    while (size > 0) {
        const ssize_t written = ::pwrite(File, data, static_cast<size_t>(size), at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw platform::EWriteError();
        data += written;
        size -= written;
        at += written;
    }
}

void TSplitDownload::TShared::WriteRecord() {
    std::lock_guard recordLock(RecordLock);
    TPartRanges ranges{Validator, Total, {}};
    {
        std::lock_guard lock(Lock);
        if (!Plan) return;
        ranges.Arrived = Plan->ArrivedRanges();
    }
    // Every byte the record names was written before it; the mark says no more than it.
    if (WriteRanges(RecordPath, ranges)) Part->MarkWholeStart(FirstMissing(ranges.Arrived, Total));
}

TBodyRoute TSplitDownload::TShared::Judged(TConnection& connection, int64_t first,
                                           const TResponseHeaderParser& answer, TWriter& writer,
                                           TSegmentVerdict& verdict) {
    verdict = JudgeSegment(first, Total, Validator, answer);
    std::lock_guard lock(Lock);
    switch (verdict) {
    case TSegmentVerdict::Fits:
        if (Stopped || Changed) return {TBodyRoute::TWhere::Leave, nullptr};
        Plan->Answered(connection.Owner);
        return {TBodyRoute::TWhere::Into, &writer};
    case TSegmentVerdict::Changed:
        Changed = true;
        StopConnections();
        break;
    case TSegmentVerdict::Refused: {
        // Given back before the connection closes, so that the others go on with it at once.
        Plan->Drop(connection.Owner);
        connection.Retired = true;
        Refused = true;
        const platform::TFailure refusal = Refusal(answer);
        Refusals.push_back(refusal);
        Failed(refusal, answer.ReplyNumber);
        RetryAfter = static_cast<int>(answer.RetryAfterSeconds);
        break;
    }
    }
    return {TBodyRoute::TWhere::Leave, nullptr};
}

void TSplitDownload::TShared::Work(TConnection& connection) {
    platform::TComponent owner(nullptr);
    THttpClient* client = nullptr;
    try {
        client = new THttpClient(&owner);
        Setup(*client);
    } catch (const std::exception& error) {
        std::lock_guard lock(Lock);
        connection.Retired = true;
        Failed(FailureOf(error), 0);
    }
    if (client != nullptr) {
        std::lock_guard lock(Lock);
        connection.Client = client;
    }
    for (int cuts = 0; client != nullptr;) {
        int64_t first = 0;
        {
            std::lock_guard lock(Lock);
            if (Stopped || Changed || connection.Retired) break;
            const std::optional<int64_t> taken = Plan->Take(connection.Owner);
            if (!taken) break;
            first = *taken;
        }
        TWriter writer(*this, connection.Owner, first);
        TSegmentVerdict verdict = TSegmentVerdict::Refused;
        bool judged = false;
        client->HeaderInfo.Range = "bytes=" + std::to_string(first) + "-";
        client->HeaderInfo.IfRange = Validator;
        client->OnBodyStart = [&](const TResponseHeaderParser& answer) {
            judged = true;
            return Judged(connection, first, answer, writer, verdict);
        };
        platform::TFailure failure;
        try {
            client->Get(RangeUrl);
        } catch (const ESegmentEnded&) {
            // Its segment has ended where another one's begins.
        } catch (const std::exception& error) {
            failure = FailureOf(error);
            if (client->TimedOut) failure.Kind = platform::TFailureKind::TimedOut;
        }
        // An answer that had no body to route is judged all the same.
        if (!judged && client->LastAnswer().IsHttp())
            Judged(connection, first, client->LastAnswer(), writer, verdict);
        std::lock_guard lock(Lock);
        if (Stopped || Changed || connection.Retired) break;
        const TByteRange window = Plan->Window(connection.Owner);
        if (window.First >= window.End) {
            cuts = 0;
            continue;
        }
        // Cut short: the rest of its segment is asked again, by whichever connection asks first.
        Plan->Drop(connection.Owner);
        if (failure.Kind == platform::TFailureKind::None)
            failure = {client->LastOutcome.Kind, client->LastOutcome.Reason, 0};
        Failed(failure, client->LastOutcome.StatusCode);
        if (writer.Written() == 0) {
            // Nothing at all on this connection: the server does not serve it.
            connection.Retired = true;
            Refused = true;
            Refusals.push_back(failure);
        } else if (++cuts >= MostCutsInARow) {
            connection.Retired = true;
        }
    }
    {
        std::lock_guard lock(Lock);
        if (Plan) Plan->Drop(connection.Owner);
        connection.Client = nullptr;
        connection.Ended = true;
    }
    Wake();
}

void TSplitDownload::TShared::Tend() {
    std::vector<std::unique_ptr<TConnection>> ended;
    std::vector<platform::TFailure> refusals;
    {
        std::lock_guard lock(Lock);
        for (auto connection = Connections.begin(); connection != Connections.end();) {
            if (!(*connection)->Ended) {
                ++connection;
                continue;
            }
            ended.push_back(std::move(*connection));
            connection = Connections.erase(connection);
        }
        refusals.swap(Refusals);
    }
    for (const auto& connection : ended) {
        connection->Thread->WaitFor();
        std::lock_guard lock(Lock);
        if (connection->Own) {
            OwnBusy = false;
            OwnRetired = OwnRetired || connection->Retired;
        } else if (connection->Retired) {
            ++ExtrasRetired;
        }
    }
    if (Host != nullptr)
        for (const platform::TFailure& refusal : refusals) Host->Refused(Words(refusal));
    const int granted = Host != nullptr ? Host->Granted() : 0;
    int wanted = 0;
    int using_ = 0;
    int64_t received = 0;
    {
        std::lock_guard lock(Lock);
        if (!Splitting) return;
        if (Stopped || Changed) {
            // Again and again: a client lets an abort pass that comes before its connect.
            StopConnections();
            return;
        }
        const auto extrasRunning = [this] {
            return static_cast<int>(std::count_if(Connections.begin(), Connections.end(),
                                                  [](const auto& one) { return !one->Own; }));
        };
        const int extrasAllowed = std::min(granted, Settings.Connections - 1 - ExtrasRetired);
        while (Plan->HasWork()) {
            const bool own = !OwnBusy && !OwnRetired;
            if (!own && extrasRunning() >= extrasAllowed) break;
            auto connection = std::make_unique<TConnection>();
            connection->Owner = NextOwner++;
            connection->Own = own;
            if (own) OwnBusy = true;
            connection->Thread =
                std::make_unique<TConnectionThread>(shared_from_this(), *connection);
            Connections.push_back(std::move(connection));
            Connections.back()->Thread->Start();
        }
        // More only while there is work for them, and none once the server has refused.
        wanted = Plan->HasWork() && !Refused ? Settings.Connections - 1 - ExtrasRetired
                                             : extrasRunning();
        wanted = std::max(wanted, extrasRunning());
        using_ = (FirstRunning ? 1 : 0) + static_cast<int>(Connections.size());
        received = Plan->Arrived();
    }
    if (Host != nullptr) {
        Host->Want(wanted);
        Host->Using(std::max(using_, 1));
    }
    const uint32_t now = platform::GetTickCount();
    if (now - ProgressTick < ProgressEveryMs) return;
    ProgressTick = now;
    if (!Progress(Total, received)) Abort();
}

bool TSplitDownload::TShared::Finish(const std::exception_ptr& raised,
                                     platform::TEntryOutcome& outcome, bool& changed) {
    LastSplit = Splitting;
    if (!Splitting) return false;
    // How the first answer ended: at its segment's end, or cut short of it.
    platform::TFailure failure;
    bool aborted = false;
    if (raised) {
        try {
            std::rethrow_exception(raised);
        } catch (const ESegmentEnded&) {
        } catch (const EAbortError& error) {
            aborted = true;
            failure = FailureOf(error);
        } catch (const std::exception& error) {
            failure = FailureOf(error);
        }
        if (Client.TimedOut) failure.Kind = platform::TFailureKind::TimedOut;
    } else if (!Client.LastOutcome.Ok()) {
        failure = {Client.LastOutcome.Kind, Client.LastOutcome.Reason, 0};
    }
    {
        std::lock_guard lock(Lock);
        FirstRunning = false;
        OwnBusy = false;
        const TByteRange window = Plan->Window(0);
        Plan->Drop(0);
        if (window.First < window.End && !Stopped && !Changed) {
            if (failure.Kind == platform::TFailureKind::None)
                failure = {platform::TFailureKind::CutShort, "The answer ended early", 0};
            Failed(failure, Client.LastOutcome.StatusCode);
            // A time-out's abort is the connection's failure; only the user's stops them all.
            if (aborted && failure.Kind == platform::TFailureKind::Aborted) Stopped = true;
            if (FirstWriter->Written() == 0) OwnRetired = true;
        }
    }
    // The others go on; the slot's own connection takes a segment again where one is left.
    for (;;) {
        Tend();
        {
            std::lock_guard lock(Lock);
            if (Connections.empty()) {
                if (Stopped || Changed || Plan->Whole() || OwnRetired) break;
                // Nothing runs, and the slot's own connection found nothing to take: every
                // segment is in the .part after all.
                if (!Plan->HasWork()) break;
            }
        }
        platform::WaitMessage(TendEveryMs);
        platform::DispatchThreadMessages();
    }
    Join();
    WriteRecord();
    if (Host != nullptr) {
        Host->OnGranted(nullptr);
        Host->Want(0);
        Host->Using(1);
    }
    bool whole = false;
    bool stopped = false;
    {
        std::lock_guard lock(Lock);
        Splitting = false;
        whole = Plan->Whole();
        stopped = Stopped;
        changed = Changed;
    }
    FirstWriter.reset();
    if (changed) {
        StartedOver = true;
        outcome = {};
        return true;
    }
    if (stopped) {
        if (aborted) std::rethrow_exception(raised);
        throw EAbortError(platform::TFailureKind::Aborted, "Socket capture aborted");
    }
    outcome = {};
    if (whole) {
        const TResponseHeaderParser& answer = Client.LastAnswer();
        outcome.State = platform::TEntryState::Done;
        outcome.StatusCode = answer.ReplyNumber;
        outcome.ReasonPhrase = answer.ReasonPhrase;
        outcome.Bytes = Total;
        outcome.BytesExpected = Total;
        return true;
    }
    outcome.State = platform::TEntryState::Failed;
    outcome.Kind = LastFailure.Kind == platform::TFailureKind::None ? platform::TFailureKind::Other
                                                                    : LastFailure.Kind;
    outcome.Reason = Words(LastFailure);
    outcome.StatusCode = LastStatus;
    outcome.RetryAfterSeconds = RetryAfter;
    return true;
}

// ---------------------------------------------------------------------------------------------

TSplitDownload::TSplitDownload(THttpClient& client, std::string url, TSplitSettings settings,
                               TConnectionHost* host, const TTransfer::TProgress& progress,
                               TSetupFor setup, TWords words)
    : F(std::make_shared<TShared>(client, settings, host, progress, std::move(setup),
                                  std::move(words))) {
    F->Url = std::move(url);
}

TSplitDownload::~TSplitDownload() {
    // Only where Finish never ran: the connections still running stop, and are waited for.
    F->Abort();
    F->Join();
}

void TSplitDownload::Abort() {
    F->Abort();
}

bool TSplitDownload::Figures(int64_t& expected, int64_t& received) const {
    return F->Figures(expected, received);
}

bool TSplitDownload::Split() const {
    return F->LastSplit;
}

TBodyRoute TSplitDownload::Route(TDownloadSink& sink, const TResponseHeaderParser& answer,
                                 TBodyRoute route) {
    return F->Route(sink, answer, route);
}

bool TSplitDownload::Finish(const std::exception_ptr& raised, platform::TEntryOutcome& outcome,
                            bool& changed) {
    return F->Finish(raised, outcome, changed);
}

} // namespace core
