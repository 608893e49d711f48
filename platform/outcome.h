// How one download ended: the one account that goes from the HTTP client through the file
// download and the scheduler to the window and the command line. It lives here, below both the
// HTTP client and the core, so that each layer adds its own facts to the same record instead of
// copying them into a type of its own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/exceptions.h"

namespace platform {

// Unchanged: the file is there and the server's copy is no newer, so nothing was fetched.
enum class TEntryState { Done, Failed, Skipped, Aborted, Unchanged };

// Names one entry of a queue for as long as the program runs: two entries of one address are
// two entries, and neither is ever found by its address. 0 names none (a page download).
using TEntryId = uint64_t;

// What kind of failure ended an entry. It is set where the failure happens, next to the reason
// the user reads, and the rules that depend on it (whether another try may help, which words
// tell it) read the kind, never the words.
enum class TFailureKind {
    None,              // no failure
    Refused,           // the server or the proxy refused the connection
    LookupFailed,      // the host's (or the proxy's) name did not resolve
    ConnectFailed,     // the connection could not be made for another reason; its error number says
    SocketError,       // a call of the socket layer failed otherwise (no sockets left, no route)
    LookupTimedOut,    // the name was not looked up within the time-out
    ConnectTimedOut,   // the connection was not made within the time-out
    HandshakeTimedOut, // the TLS handshake did not end within the time-out
    TimedOut,          // silence for longer than the time-out in the request, answer or body
    TlsUntrusted,      // the certificate's issuer is unknown here: a CA file can add it
    TlsWrongName,      // the certificate is made out to other names
    TlsRefused,        // the TLS handshake failed otherwise, or the TLS stream broke
    ProxyRefused,      // the proxy would not carry the request: no tunnel, or no login
    ConnectionLost,    // the connection broke: reset, dropped, a TLS stream cut without its end
    CutShort,          // the answer ended before its end: nothing came, or a cut header or body
    BadFraming,        // the answer cannot be read: no telling where it or its body ends
    HttpStatus,        // the server answered, with a status that is no success
    BadRedirect,       // a redirect that is not followed: no Location, not HTTP, one too many
    BadAddress,        // the address (or the proxy's) cannot be fetched as it is
    LocalFile,         // a file of ours could not be made, written or named
    Mismatch,          // the bytes are not the file asked for (checksum, Content-Range)
    Aborted,           // stopped by the user or the program's end
    Other,
};

// A failure as the layer that found it tells it: its kind and the reason for the user, and the
// socket layer's error number where the failure came with one.
struct TFailure {
    TFailureKind Kind = TFailureKind::None;
    std::string Reason;
    int ErrorNumber = 0;
};

// An error that knows what kind of failure it is, so that whoever catches it need not guess
// from its text. The text stays the error's own, byte for byte.
class EFailure : public Exception {
public:
    EFailure(TFailureKind kind, std::string message) : Exception(std::move(message)), FKind(kind) {}
    TFailureKind Kind() const noexcept { return FKind; }

private:
    TFailureKind FKind;
};

// The client fills State (Done or Failed), the status, the reason and the figures of its call.
// The file download starts from that and tells what became of the file: Done once it is under
// its name, whole; Unchanged, or Skipped for a name only the server's answer told; where it
// resumed from, whether it was checked, where it went. The slot's transfer tells an error that
// ended the call (its kind and its words); the scheduler adds the entry's address, its tries and
// the states that no transfer decides (skipped before it ran, aborted).
struct TEntryOutcome {
    TEntryId Id = 0; // the scheduler's
    std::string URL; // the scheduler's
    // Where the file went: the file download's (the server's name for it among them), or the
    // entry's target, which the scheduler fills in where the transfer told none.
    std::string TargetPath;
    TEntryState State = TEntryState::Failed;
    int16_t StatusCode = 0;   // of the last answer; 0 when there was no HTTP answer
    std::string ReasonPhrase; // of the last answer
    // Where it happens: the client, the file download, or the slot's transfer for an error
    // that ended the call; None when the entry did not fail.
    TFailureKind Kind = TFailureKind::None;
    // For the user: "HTTP 404 Not Found", "Empty reply from server", "short body: N of M
    // bytes", the text of the exception that ended the call; empty when done.
    std::string Reason;
    // Received by the call; once the file download has the file, the whole file's size, a
    // resumed one's too.
    int64_t Bytes = 0;
    int64_t BytesExpected = 0; // 0 when the answer announced no length
    // The file download's: the size of the partial file that a resumed transfer went on from;
    // 0 when it started from nothing.
    int64_t ResumedAt = 0;
    int Tries = 0; // the scheduler's: how often the entry was tried; 0 when it never ran
    int RetryAfterSeconds = -1; // the server's own wait before another try; -1 when it gave none
    bool Checked = false;       // the file download's: the file matched its checksum list's digest

    bool Ok() const { return State == TEntryState::Done; }
};

} // namespace platform
