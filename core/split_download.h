// One file over several connections to its server, for servers that hold each connection back.
// Once the first answer shows that the server gives ranges of a file long enough (its length, a
// validator, Accept-Ranges), the rest of the file is asked for in ranges on further connections,
// each written into the .part where it belongs (see segment_plan.h) and kept in the .part's
// record (part_ranges.h), so that a stop at any moment, kill -9 included, leaves every range for
// the next run to resume.
//
// The first connection is the slot's own client, inside its call, on the slot's thread; each
// further one has a thread and a client of its own (a client's notification window belongs to
// the thread that makes it), with the slot's time-out, proxy, trust and speed limit. The slot
// grants them as the server's limit allows (TConnectionHost). The abort and the progress
// callback's refusal stop them all at once; so does a range of another file (another validator
// or length), after which the file starts over, once, over one connection.
//
// A connection whose range the server does not give (the whole file, 416, 503, 429, another
// error, no answer at all) stops, and the file goes on over those that work, down to one; the
// server is told to the slot as refusing, and gets no more in the run. A range cut short after
// some of it came is asked again. Splitting is HTTP/1.1's: a server that chose HTTP/2 carries the
// file as one stream among its others.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/download_scheduler.h"
#include "core/run_settings.h"
#include "http/file_download.h"

namespace core {

struct TSplitSettings {
    int Connections = DefaultConnectionsPerFile; // per file, the slot's own included
    int64_t MinimumSize = DefaultMinSplitSize;
};

class TSplitDownload : public TBodySplitter {
public:
    // Sets up a further connection's client for `url` as the slot's own is (on its own thread,
    // which made it); made on the slot's thread as a split begins, from what the call holds.
    using TClientSetup = std::function<void(THttpClient& client)>;
    using TSetupFor = std::function<TClientSetup(const std::string& url)>;
    // What the user reads of the failure that ended one connection's exchange.
    using TWords = std::function<std::string(const platform::TFailure& failure)>;

    // On the slot's thread. `client` is the slot's, whose call of `url` feeds the download;
    // `host` may be null (no further connections); `progress` is the slot's, told the whole
    // file's figures; each outlives the split.
    TSplitDownload(THttpClient& client, std::string url, TSplitSettings settings,
                   TConnectionHost* host, const TTransfer::TProgress& progress, TSetupFor setup,
                   TWords words);
    ~TSplitDownload() override;
    TSplitDownload(const TSplitDownload&) = delete;
    TSplitDownload& operator=(const TSplitDownload&) = delete;

    // Any thread: every connection stops soon; what arrived stays in the .part, which its
    // record tells.
    void Abort();
    // The figures of the whole file while its body goes over several connections; false when
    // it does not.
    bool Figures(int64_t& expected, int64_t& received) const;
    // The last call's body went over several connections, and its outcome is the split's.
    bool Split() const;

    TBodyRoute Route(TDownloadSink& sink, const TResponseHeaderParser& answer,
                     TBodyRoute route) override;
    bool Finish(const std::exception_ptr& raised, platform::TEntryOutcome& outcome,
                bool& changed) override;

private:
    class TShared;
    std::shared_ptr<TShared> F;
};

} // namespace core
