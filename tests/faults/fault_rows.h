// The rows of the network fault suite (network_faults_test.cpp): what the server does (a script
// for the scripted peer) and what the client must make of it, with the building blocks the rows
// of every kind share. The rows themselves are kept by kind, one file each.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/outcome.h"
#include "tests/support/kind_names.h"
#include "tests/support/scripted_peer.h"

namespace qbtest::faults {

// The kind of failure a row ends with.
using Failure = platform::TFailureKind;

// What a file must hold after the call, or that it must not exist.
struct TFile {
    enum class TKind { Absent, Exactly };
    TKind Kind = TKind::Absent;
    std::string Bytes;
};
inline TFile Absent() {
    return {};
}
inline TFile Holds(std::string bytes) {
    return {TFile::TKind::Exactly, std::move(bytes)};
}

// Where the call goes.
enum class TServer {
    Peer,     // straight to the scripted peer
    ViaProxy, // the peer is the client's proxy, so every exchange comes back to it, wherever a
              // redirect points; nothing is looked up and no other port is ever touched
    Refused,  // a loopback port that refuses connections
};

struct TExpect {
    std::string Error;  // the text of the exception that leaves Get; "" when Get returns
    std::string Event;  // "success 0", "failure 0", or "" when neither fires
    std::string Reason; // LastOutcome.Reason of a failure that fired OnFailure
    // LastOutcome.Kind: of the exception that left Get, or of the failure that fired OnFailure.
    Failure Kind = Failure::None;
    int16_t Status = 0; // ReplyNumber after the call
    TFile Body;
    TFile Header;
    int64_t BytesExpected = 0;
    int64_t BytesReceived = 0;

    TExpect& Lengths(int64_t expected, int64_t received) {
        BytesExpected = expected;
        BytesReceived = received;
        return *this;
    }
};

// Get leaves with this exception; neither OnSuccess nor OnFailure fires.
inline TExpect Raises(std::string error, Failure kind, int16_t status, TFile body, TFile header) {
    TExpect expect;
    expect.Error = std::move(error);
    expect.Kind = kind;
    expect.Status = status;
    expect.Body = std::move(body);
    expect.Header = std::move(header);
    if (expect.Body.Kind == TFile::TKind::Exactly)
        expect.BytesReceived = static_cast<int64_t>(expect.Body.Bytes.size());
    return expect;
}

// Get returns after this event.
inline TExpect Ends(std::string event, int16_t status, TFile body, TFile header) {
    TExpect expect = Raises("", Failure::None, status, std::move(body), std::move(header));
    expect.Event = std::move(event);
    return expect;
}

// Get returns after OnFailure, and the outcome tells why.
inline TExpect Fails(std::string reason, Failure kind, int16_t status, TFile body, TFile header) {
    TExpect expect = Ends("failure 0", status, std::move(body), std::move(header));
    expect.Reason = std::move(reason);
    expect.Kind = kind;
    return expect;
}

struct TFaultRow {
    TFaultRow(std::string name, std::vector<TConn> script, TExpect expect)
        : Name(std::move(name)), Script(std::move(script)), Expect(std::move(expect)) {}

    TFaultRow& Via(TServer server) {
        Server = server;
        return *this;
    }
    TFaultRow& WithOther(std::vector<TConn> script) {
        Other = std::move(script);
        return *this;
    }
    TFaultRow& AbortAt(std::string status, int count = 1) {
        AbortOn = std::move(status);
        AbortCount = count;
        return *this;
    }
    TFaultRow& Asking(std::vector<std::string> requests) {
        Requests = std::move(requests);
        return *this;
    }
    TFaultRow& OtherAsking(std::vector<std::string> requests) {
        OtherRequests = std::move(requests);
        return *this;
    }
    TFaultRow& Lacking(std::vector<std::string> texts) {
        MustLack = std::move(texts);
        return *this;
    }
    TFaultRow& OtherLacking(std::vector<std::string> texts) {
        OtherMustLack = std::move(texts);
        return *this;
    }
    TFaultRow& OtherHolding(std::vector<std::string> texts) {
        OtherMustHold = std::move(texts);
        return *this;
    }

    std::string Name;
    // The peer's connections. In sent bytes "{other}" stands for "http://127.0.0.1:<port of the
    // second peer>" and "{other-localhost}" for the same port under the name "localhost".
    std::vector<TConn> Script;
    TExpect Expect;
    TServer Server = TServer::Peer;
    std::vector<TConn> Other; // the second peer's connections, when the row needs one
    // Another thread aborts the call when the request thread reports this status for the
    // AbortCount-th time ("packet": a body chunk arrived). Empty: no abort.
    std::string AbortOn;
    int AbortCount = 1;
    // The request lines the peer (then the second peer) must have received, in order; the
    // number of connections each accepted must match.
    std::vector<std::string> Requests;
    std::vector<std::string> OtherRequests;
    // Texts no request to the second peer may hold (credentials and cookies stay at home), and
    // texts no request to the first peer may hold (nothing an answer sent leaks into a request).
    std::vector<std::string> OtherMustLack;
    std::vector<std::string> MustLack;
    std::vector<std::string> OtherMustHold;
};

// Failures name the row instead of dumping its bytes.
inline void PrintTo(const TFaultRow& row, std::ostream* out) {
    *out << row.Name;
}

// --- Building blocks of the rows ---

inline const std::string Path = "/file.bin";
inline const std::string Get = "GET /file.bin HTTP/1.1";
inline const std::string ProxiedGet = "GET http://127.0.0.1/file.bin HTTP/1.1";

inline TConn Answer(const std::string& bytes) {
    return {ExpectRequest, Send(bytes), Close};
}

inline std::string Ok(const std::string& header, const std::string& body) {
    return "HTTP/1.0 200 OK\r\n" + header + "\r\n" + body;
}

// One byte per send, with a pause after each, so the client meets every possible split.
inline TConn Trickle(const std::string& bytes) {
    TConn conn{ExpectRequest};
    for (char c : bytes) {
        conn.push_back(Send(std::string(1, c)));
        conn.push_back(Pause(1));
    }
    conn.push_back(Close);
    return conn;
}

inline TExpect Success(int16_t status, const std::string& header, const std::string& body,
                       int64_t expected = 0) {
    TExpect expect = Ends("success 0", status, Holds(body), Holds(header));
    expect.BytesExpected = expected;
    return expect;
}

// The rows, by kind: connections that fail, stall, trickle or reset; status lines and header
// lines; where a body ends (its length or its chunks); where each status takes the call; where a
// Location takes it and what goes along; where a relative Location points.
std::vector<TFaultRow> SocketRows();
std::vector<TFaultRow> HeaderRows();
std::vector<TFaultRow> BodyRows();
std::vector<TFaultRow> StatusRows();
std::vector<TFaultRow> RedirectRows();
std::vector<TFaultRow> RelativeLocationRows();

} // namespace qbtest::faults
