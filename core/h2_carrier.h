// The entries a slot's transfer carries at once on one HTTP/2 connection. Each is a stream with
// a download sink of its own, so that the .part, the resume, the question whether the server's
// copy is newer and the checksum keep the rules they have over HTTP/1.1; a stream is asked for
// as soon as there is room on the connection, and its end is told the moment it comes.
//
// Everything runs on the slot's thread, over the client's connected socket, with the client's
// time-out and abort: the silence of the server ends the streams in flight as a time-out does,
// the abort resets them all. A stream the server never took (above a GOAWAY's last one) is
// asked again on a new connection without counting a try, as long as the connections go on
// carrying something; an entry this connection cannot carry (another server's address, where a
// redirect leads, a server that wants HTTP/1.1 for it) is fetched by a transfer of its own once
// nothing is in flight.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/connection_settings.h"
#include "core/download_scheduler.h"
#include "http/h2_session.h"
#include "platform/classes.h"

class THttpClient;

namespace core {

class TH2Carrier {
public:
    // Fetches one entry alone, from its own address, as a transfer without HTTP/2 would.
    using TRunAlone =
        std::function<TEntryOutcome(const std::string& url, const std::string& targetPath,
                                    const TTransfer::TProgress& progress)>;
    // The kind of the error that ended the connection or a step of an entry, and what the user
    // reads of it.
    using TFailureOf = std::function<platform::TFailure(const std::exception& error)>;

    // `client` is connected, and its server chose HTTP/2 there.
    TH2Carrier(THttpClient& client, const TConnectionSettings& settings, std::string headerFile,
               TRunAlone runAlone, TFailureOf failureOf);
    ~TH2Carrier();
    TH2Carrier(const TH2Carrier&) = delete;
    TH2Carrier& operator=(const TH2Carrier&) = delete;

    // Whether this connection can carry a GET of `url`: https, to its host and port.
    bool CarriesHere(const std::string& url) const;

    // Carries the host's first entry and the others the host gives, until none is in flight
    // and the host has nothing more; the connection is closed then.
    void Carry(TStreamHost& host);

private:
    class TFetch;
    friend class TFetch;

    // --- The entries ---
    void Start(const TStreamHost::TEntry& entry);
    // The fetch's next exchange goes out on the connection, or waits for one.
    void Ask(TFetch& fetch);
    // What came for the fetches in the last read: their figures, and their ends.
    void Settle();
    void Exchanged(TFetch& fetch);
    void Finish(TFetch& fetch, TEntryOutcome outcome);
    // Lets go of the fetches that have ended.
    void Forget();
    void Alone(TFetch& fetch);
    void RunAlone();
    // Entries the host gives while there is room.
    void Fill();
    void Abort();

    // --- The connection ---
    bool Connected() const { return FSession != nullptr && FSession->Accepting(); }
    // A new connection for the fetches that wait for one; false when none came, and then they
    // have ended.
    bool Reconnect();
    // Everything the session has for the server goes out; false when the connection broke.
    bool Flush();
    // The same, raising what the socket raises.
    void Write();
    // Waits for what the server sends and hands it to the session; false when the connection
    // broke.
    bool Receive();
    // The connection has ended under the streams in flight.
    void Lost(const std::string& reason, TFailureKind kind);
    // The socket's error, the time-out or the abort that ended a read or a write.
    void Broke(const std::exception& error);
    void Disconnect();
    // The silence time-out runs while streams are in flight.
    void Time(bool running);
    void WriteHeaderFile(int status, const std::vector<TH2Field>& fields);
    int StreamLimit() const;

    THttpClient& FClient;
    const TConnectionSettings FSettings;
    const std::string FHeaderFile;
    const TRunAlone FRunAlone;
    const TFailureOf FFailureOf;
    TStreamHost* FHost = nullptr;
    std::unique_ptr<TH2Session> FSession;
    std::string FHostName;
    int32_t FPort = 0;
    int FLimitTold = 0;
    bool FTimed = false;
    bool FAborted = false;
    // The current connection has carried an answer: what it refused may go on without a try.
    bool FCarriedSome = false;
    // The kind of the end the session has just told its streams.
    TFailureKind FLostKind = TFailureKind::ConnectionLost;
    std::vector<std::unique_ptr<TFetch>> FFetches;
    std::vector<char> FBuffer;
    std::unique_ptr<platform::TFileStream> FHeader; // the header file, once an answer came
};

} // namespace core
