// Network faults and bad answers, one row each: what the server does (a script for the scripted
// peer) and what the client must make of it. Every row runs a real Get in file mode the way a
// transfer slot runs it: the client lives on a pumping window thread, the call runs on another.
// Where the rules say what happens, the row says that; where they are silent, the row asks for a
// clear failure that harms nothing: no crash, no hang, no file outside the given paths.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/response_header.h"
#include "tests/http/client_fixture.h"
#include "tests/support/files.h"
#include "tests/support/scripted_peer.h"

using namespace qbtest;

namespace {

// What a file must hold after the call, or that it must not exist.
struct TFile {
    enum class TKind { Absent, Exactly };
    TKind Kind = TKind::Absent;
    std::string Bytes;
};
TFile Absent() {
    return {};
}
TFile Holds(std::string bytes) {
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
TExpect Raises(std::string error, int16_t status, TFile body, TFile header) {
    TExpect expect;
    expect.Error = std::move(error);
    expect.Status = status;
    expect.Body = std::move(body);
    expect.Header = std::move(header);
    if (expect.Body.Kind == TFile::TKind::Exactly)
        expect.BytesReceived = static_cast<int64_t>(expect.Body.Bytes.size());
    return expect;
}

// Get returns after this event.
TExpect Ends(std::string event, int16_t status, TFile body, TFile header) {
    TExpect expect = Raises("", status, std::move(body), std::move(header));
    expect.Event = std::move(event);
    return expect;
}

// Get returns after OnFailure, and the outcome tells why.
TExpect Fails(std::string reason, int16_t status, TFile body, TFile header) {
    TExpect expect = Ends("failure 0", status, std::move(body), std::move(header));
    expect.Reason = std::move(reason);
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
void PrintTo(const TFaultRow& row, std::ostream* out) {
    *out << row.Name;
}

// --- Building blocks of the rows ---

const std::string Path = "/file.bin";
const std::string Get = "GET /file.bin HTTP/1.1";
const std::string ProxiedGet = "GET http://127.0.0.1/file.bin HTTP/1.1";

TConn Answer(const std::string& bytes) {
    return {ExpectRequest, Send(bytes), Close};
}

std::string Ok(const std::string& header, const std::string& body) {
    return "HTTP/1.0 200 OK\r\n" + header + "\r\n" + body;
}

// One byte per send, with a pause after each, so the client meets every possible split.
TConn Trickle(const std::string& bytes) {
    TConn conn{ExpectRequest};
    for (char c : bytes) {
        conn.push_back(Send(std::string(1, c)));
        conn.push_back(Pause(1));
    }
    conn.push_back(Close);
    return conn;
}

// The first `lines` lines of a text, or its lines up to the one that brings it to `bytes`.
std::string LeadingLines(const std::string& text, size_t lines, size_t bytes) {
    size_t end = 0;
    for (size_t n = 0; n < lines && end < bytes; ++n) end = text.find('\n', end) + 1;
    return text.substr(0, end);
}

std::string ManyLines(int count, size_t width) {
    std::string text = "HTTP/1.0 200 OK\r\n";
    for (int i = 0; i < count; ++i) {
        const std::string line = "X-Pad-" + std::to_string(i) + ": ";
        text += line + std::string(width > line.size() ? width - line.size() : 0, 'p') + "\r\n";
    }
    return text;
}

std::string Redirect(const std::string& location, const std::string& more = "") {
    return "HTTP/1.0 302 Found\r\n" + more + "Location: " + location + "\r\n\r\nmoved";
}

TExpect Success(int16_t status, const std::string& header, const std::string& body,
                int64_t expected = 0) {
    TExpect expect = Ends("success 0", status, Holds(body), Holds(header));
    expect.BytesExpected = expected;
    return expect;
}

std::vector<TFaultRow> SocketRows() {
    const std::string head100 = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n";
    const std::string fortyBytes(40, 'b');
    const std::string small = Ok("Content-Length: 5\r\n", "hello");
    const std::string hugeHead = "HTTP/1.0 200 OK\r\nContent-Length: 3000000000\r\n\r\n";
    const std::string mebibyte(1 << 20, 'm');
    return {
        TFaultRow("RefusedPort", {}, Raises("Connection Failed", 0, Absent(), Absent()))
            .Via(TServer::Refused),
        TFaultRow("SilentAfterAccept", {{Silent}},
                  Raises("Socket readln aborted", 0, Absent(), Holds("")))
            .AbortAt("ReadLn"),
        TFaultRow("SilentInTheHeader",
                  {{ExpectRequest, Send("HTTP/1.0 200 OK\r\nContent-Le"), Silent}},
                  Raises("Socket readln aborted", 200, Absent(), Holds("HTTP/1.0 200 OK\r\n")))
            .AbortAt("ReadLn", 2),
        TFaultRow("SilentInTheBody", {{ExpectRequest, Send(head100 + "first part"), Silent}},
                  Raises("Socket send aborted", 200, Holds("first part"), Holds(head100))
                      .Lengths(100, 10))
            .AbortAt("packet"),
        TFaultRow("ClosesAtOnce", {{ExpectRequest, Close}},
                  Fails("Empty reply from server", 0, Absent(), Holds(""))),
        TFaultRow("OneBytePerWrite", {Trickle(small)},
                  Success(200, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", "hello", 5)),
        // The part that arrived stays; the reset is an error, not a normal end of the body.
        TFaultRow("ResetInTheBody", {{ExpectRequest, Send(head100 + fortyBytes), Pause(20), Reset}},
                  Raises("10054:Connection reset by peer", 200, Holds(fortyBytes), Holds(head100))
                      .Lengths(100, 40)),
        // A clean close before the announced length is a cut body, not a success.
        TFaultRow("CleanCloseInTheBody", {{ExpectRequest, Send(head100 + fortyBytes), Close}},
                  Fails("short body: 40 of 100 bytes", 200, Holds(fortyBytes), Holds(head100))
                      .Lengths(100, 40)),
        // A proxy (or server) that keeps the connection open after a framed answer: the body
        // ends where its length or its last chunk says, not with a close that never comes.
        TFaultRow("ProxyKeepsTheConnection", {{ExpectRequest, Send(small), Silent}},
                  Success(200, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", "hello", 5))
            .Via(TServer::ViaProxy)
            .Asking({ProxiedGet})
            .Lacking({"Keep-Alive"}),
        TFaultRow("ProxyKeepsTheConnectionAfterChunks",
                  {{ExpectRequest,
                    Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "5\r\nhello\r\n0\r\n\r\n"),
                    Silent}},
                  Success(200, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "hello"))
            .Via(TServer::ViaProxy),
        // Sizes past 2 GiB: 3,000,000,000 bytes announced, the connection cut after 1 MiB.
        TFaultRow(
            "HugeLengthCutAfterOneMebibyte",
            {{ExpectRequest, Send(hugeHead + mebibyte, {65536}), Close}},
            Fails("short body: 1048576 of 3000000000 bytes", 200, Holds(mebibyte), Holds(hugeHead))
                .Lengths(3000000000, 1048576)),
    };
}

std::vector<TFaultRow> HeaderRows() {
    const std::string longLine =
        "HTTP/1.0 200 OK\r\nX-Long: " + std::string(70000, 'x') + "\r\n\r\n";
    // The longest line that still fits: its line feed is the buffer's last byte.
    const std::string fittingLine = "X-Fits: " + std::string(65537 - 10, 'f') + "\r\n";
    const std::string endlessLines = ManyLines(11000, 10);
    const std::string endlessBytes = ManyLines(1100, 1000);
    const std::string oddBytes = "HTTP/1.0 200 OK\r\nX-Nul: a" + std::string(1, '\0') +
                                 "b\r\nX-Cr: c\rd\r\nX-Crs: e\r\r\n\r\n";
    const std::string chunked = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";
    const std::string chunkedWithLength =
        "HTTP/1.0 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunkedBadLength =
        "HTTP/1.0 200 OK\r\nContent-Length: -1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunkedTight = "HTTP/1.0 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n";
    std::string tenChunks, tenChunksContent;
    for (char c = 'a'; c < 'a' + 10; ++c) {
        tenChunks += "10\r\n" + std::string(16, c) + "\r\n";
        tenChunksContent += std::string(16, c);
    }
    const std::string moved = "HTTP/1.0 -302 Found\r\nLocation: /x\r\n\r\n";
    const std::string wrapped = "HTTP/1.0 65838 Found\r\nLocation: /x\r\n\r\n";
    const std::string hundred = "HTTP/1.0 " + std::string(100, '9') + " OK\r\n\r\n";
    // A length that frames the body (-1: none that can) and the five bytes that come.
    auto length = [](const std::string& name, const std::string& lines, int64_t expected) {
        const std::string header = "HTTP/1.0 200 OK\r\n" + lines + "\r\n";
        if (expected < 0)
            return TFaultRow(name, {Answer(header + "hello")},
                             Fails("Invalid Content-Length", 200, Absent(), Holds(header)));
        TExpect expect = Success(200, header, "hello", expected);
        if (expected > 5) {
            expect.Event = "failure 0";
            expect.Reason = "short body: 5 of " + std::to_string(expected) + " bytes";
        }
        return TFaultRow(name, {Answer(header + "hello")}, expect);
    };
    auto notHttp = [](const std::string& name, const std::string& answer) {
        const std::string firstLine = answer.substr(0, answer.find('\n') + 1);
        return TFaultRow(name, {Answer(answer)},
                         Fails("Not an HTTP answer", 0, Absent(), Holds(firstLine)))
            .Asking({Get});
    };
    const std::string finalHead = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n";
    return {
        // Without an HTTP status line nothing of the answer is kept as the file.
        notHttp("StatusWithoutHttpPrefix", "ICY 404 Not Found\r\n\r\nno"),
        notHttp("PlainTextWithoutStatus", "<html>\r\n<p>hi</p>\r\n"),
        notHttp("HundredDigitStatus", hundred + "body"),
        notHttp("NegativeStatus", moved + "body"),
        notHttp("StatusBeyondSixteenBits", wrapped + "body"),
        notHttp("BlankStatusLine", "\r\nContent-Length: 4\r\n\r\nbody"),
        TFaultRow("StatusWithoutReasonPhrase", {Answer("HTTP/1.0 404\r\n\r\nerror page")},
                  Fails("HTTP 404", 404, Holds("error page"), Holds("HTTP/1.0 404\r\n\r\n"))),
        TFaultRow("StatusWithReasonPhrase", {Answer("HTTP/1.1 404 Not Found\r\n\r\nerror page")},
                  Fails("HTTP 404 Not Found", 404, Holds("error page"),
                        Holds("HTTP/1.1 404 Not Found\r\n\r\n"))),
        // Interim answers are skipped; the header capture holds the final answer's header.
        TFaultRow("InterimAnswersFirst",
                  {Answer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                          "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n" +
                          finalHead + "hello")},
                  Success(200, finalHead, "hello", 5)),
        TFaultRow("InterimAnswerTrickled",
                  {Trickle("HTTP/1.1 100 Continue\r\n\r\n" + finalHead + "hello")},
                  Success(200, finalHead, "hello", 5)),
        TFaultRow("InterimAnswerOnly", {Answer("HTTP/1.1 100 Continue\r\n\r\n")},
                  Fails("Empty reply from server", 0, Absent(), Holds(""))),
        TFaultRow("HeaderLineOverTheBuffer", {{ExpectRequest, Send(longLine), Close}},
                  Raises("Header line too long", 200, Absent(), Holds("HTTP/1.0 200 OK\r\n"))),
        TFaultRow("HeaderLineFillingTheBuffer",
                  {Answer("HTTP/1.0 200 OK\r\n" + fittingLine + "\r\nok")},
                  Success(200, "HTTP/1.0 200 OK\r\n" + fittingLine + "\r\n", "ok")),
        TFaultRow("EndlessHeaderLines", {{ExpectRequest, Send(endlessLines), Silent}},
                  Raises("Too many header lines", 200, Absent(),
                         Holds(LeadingLines(endlessLines, TResponseHeaderParser::MaxHeaderLines,
                                            SIZE_MAX)))),
        TFaultRow("EndlessHeaderBytes", {{ExpectRequest, Send(endlessBytes), Silent}},
                  Raises("Response header too large", 200, Absent(),
                         Holds(LeadingLines(endlessBytes, SIZE_MAX,
                                            TResponseHeaderParser::MaxHeaderBytes)))),
        // A length is digits alone, given once or always the same: anything else leaves the
        // body without an end, and the answer fails before a byte of it is kept. The name is
        // what stands before the colon, with or without a space after it.
        length("LengthMinusFive", "Content-Length: -5\r\n", -1),
        length("LengthPlusFive", "Content-Length: +5\r\n", -1),
        length("LengthDigitsThenLetters", "Content-Length: 5x\r\n", -1),
        length("LengthNotANumber", "Content-Length: abc\r\n", -1),
        length("LengthTwoToTheSixtyFifth", "Content-Length: 36893488147419103232\r\n", -1),
        length("LengthTwoToTheSixtyThird", "Content-Length: 9223372036854775808\r\n", -1),
        length("LengthTwoDifferentValues", "Content-Length: 5\r\nContent-Length: 20\r\n", -1),
        length("LengthTwoEqualValues", "Content-Length: 5\r\nContent-Length: 5\r\n", 5),
        length("LengthWithoutSpace", "Content-Length:100\r\n", 100),
        length("LengthWithSpaceBeforeTheColon", "Content-Length :100\r\n", 100),
        // Bytes past the length are none of the body's.
        TFaultRow("BytesPastTheLength",
                  {Answer(Ok("Content-Length: 5\r\n", "hello" + std::string(29, 'x')))},
                  Success(200, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", "hello", 5)),
        // A header that ends with the connection is a cut answer.
        TFaultRow("HeaderWithoutEmptyLine", {Answer("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n")},
                  Fails("Answer cut off in its header", 200, Absent(),
                        Holds("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n"))
                      .Lengths(5, 0)),
        TFaultRow(
            "PartialHeaderLineAtClose", {Answer("HTTP/1.0 200 OK\r\nX-Cut")},
            Fails("Answer cut off in its header", 200, Absent(), Holds("HTTP/1.0 200 OK\r\n"))),
        // NULs and lone CRs end no line and are kept byte for byte.
        TFaultRow("NulAndBareCrInHeaderLines", {Answer(oddBytes + "body")},
                  Success(200, oddBytes, "body")),
        // Chunks are decoded, split anywhere; a length line beside them means nothing.
        TFaultRow("ChunkedReply", {Answer(chunked + chunks)}, Success(200, chunked, "hello")),
        TFaultRow(
            "ChunkedTrickled",
            {Trickle(chunked + "3;name=value\r\nhel\r\n2\r\nlo\r\n0\r\nX-Trailer: 1\r\n\r\n")},
            Success(200, chunked, "hello")),
        TFaultRow("ChunkedWithLength", {Answer(chunkedWithLength + "A\r\n0123456789\r\n0\r\n\r\n")},
                  Success(200, chunkedWithLength, "0123456789")),
        TFaultRow("ChunkedWithInvalidLength",
                  {Answer(chunkedBadLength + "A\r\n0123456789\r\n0\r\n\r\n")},
                  Success(200, chunkedBadLength, "0123456789")),
        TFaultRow("ChunkedWithoutSpace", {Answer(chunkedTight + chunks)},
                  Success(200, chunkedTight, "hello")),
        // Many chunks, each size read afresh; sizes in either letter case.
        TFaultRow("TenChunks", {Answer(chunked + tenChunks + "0\r\n\r\n")},
                  Success(200, chunked, tenChunksContent)),
        TFaultRow("UpperCaseChunkSizes",
                  {Answer(chunked + "F\r\n" + std::string(15, 'f') + "\r\n1F\r\n" +
                          std::string(31, 'g') + "\r\n0\r\n\r\n")},
                  Success(200, chunked, std::string(15, 'f') + std::string(31, 'g'))),
        TFaultRow("ChunkedCrWithoutLfAfterData",
                  {Answer(chunked + "5\r\nhello\r3\r\nabc\r\n0\r\n\r\n")},
                  Fails("Malformed chunked body", 200, Holds("hello"), Holds(chunked))),
        TFaultRow("ChunkedBadSize", {Answer(chunked + "5\r\nhello\r\nzz\r\nmore\r\n0\r\n\r\n")},
                  Fails("Malformed chunked body", 200, Holds("hello"), Holds(chunked))),
        TFaultRow("ChunkedNoLineEndAfterData",
                  {Answer(chunked + "5\r\nhelloXX3\r\nabc\r\n0\r\n\r\n")},
                  Fails("Malformed chunked body", 200, Holds("hello"), Holds(chunked))),
        TFaultRow("ChunkedSizeBeyondSixtyBits",
                  {Answer(chunked + "1000000000000000\r\nx\r\n0\r\n\r\n")},
                  Fails("Malformed chunked body", 200, Holds(""), Holds(chunked))),
        TFaultRow("ChunkedCutInAChunk", {Answer(chunked + "a\r\nhello")},
                  Fails("Chunked body cut off", 200, Holds("hello"), Holds(chunked))),
        TFaultRow("ChunkedWithoutLastChunk", {Answer(chunked + "5\r\nhello\r\n")},
                  Fails("Chunked body cut off", 200, Holds("hello"), Holds(chunked))),
    };
}

std::vector<TFaultRow> RedirectRows() {
    const int bound = THttpClient::MaxExchanges;
    // The same address again, as a path on the same server.
    const std::string selfRedirect = Redirect(Path);
    std::vector<TConn> loop(bound, Answer(selfRedirect));
    loop.push_back(Answer(Ok("", "never reached")));
    std::vector<TConn> chain;
    std::vector<std::string> chainRequests = {Get};
    for (int i = 2; i <= bound + 5; ++i) {
        chain.push_back(Answer(Redirect("/" + std::to_string(i))));
        if (static_cast<int>(chainRequests.size()) < bound)
            chainRequests.push_back("GET /" + std::to_string(i) + " HTTP/1.1");
    }
    const std::string lastOfChain = Redirect("/" + std::to_string(bound + 1));
    auto boundReached = [](const std::string& lastAnswer) {
        return Fails("Too many redirects", 302, Holds("moved"),
                     Holds(lastAnswer.substr(0, lastAnswer.size() - 5)));
    };
    auto viaProxy = [](const std::string& name, const std::string& location,
                       const std::string& secondRequest) {
        return TFaultRow(name, {Answer(Redirect(location)), Answer(Ok("", "next"))},
                         Success(200, "HTTP/1.0 200 OK\r\n\r\n", "next"))
            .Via(TServer::ViaProxy)
            .Asking({ProxiedGet, secondRequest});
    };
    const std::string cookie = "Set-Cookie: s=1\r\n";
    const TExpect arrivedElsewhere = Success(200, "HTTP/1.0 200 OK\r\n\r\n", "there");
    const std::vector<TConn> elsewhere = {Answer(Ok("", "there"))};
    const std::string unsupported = "Redirect to an unsupported address";
    auto notFollowed = [](const std::string& name, const std::string& location,
                          const std::string& reason) {
        const std::string answer = Redirect(location);
        return TFaultRow(
                   name, {Answer(answer)},
                   Fails(reason, 302, Holds("moved"), Holds(answer.substr(0, answer.size() - 5))))
            .Asking({Get});
    };
    // Two redirects on the peer itself: the first to `from`, then `location` from there.
    auto resolved = [](const std::string& name, const std::string& from,
                       const std::string& location, const std::string& request) {
        return TFaultRow(
                   name,
                   {Answer(Redirect(from)), Answer(Redirect(location)), Answer(Ok("", "there"))},
                   Success(200, "HTTP/1.0 200 OK\r\n\r\n", "there"))
            .Asking({Get, "GET " + from + " HTTP/1.1", request});
    };
    return {
        TFaultRow("RedirectToItself", loop, boundReached(selfRedirect))
            .Asking(std::vector<std::string>(bound, Get)),
        TFaultRow("LongRedirectChain", chain, boundReached(lastOfChain)).Asking(chainRequests),
        // Other schemes are not HTTP: the call fails instead of asking anything.
        notFollowed("LocationFileScheme", "file:///etc/passwd", unsupported),
        notFollowed("LocationFtpScheme", "ftp://127.0.0.1/pub/file.zip", unsupported),
        notFollowed("LocationJavascript", "javascript:alert(1)", unsupported),
        notFollowed("LocationWithBadPort", "javascript:go('/x')", unsupported),
        viaProxy("LocationWithoutScheme", "//elsewhere", "GET http://elsewhere/ HTTP/1.1"),
        // IPv6 literals keep their brackets; one that is malformed goes nowhere. Bytes that may
        // not stand in a request line go encoded.
        viaProxy("LocationIpv6Literal", "http://[::1]:8080/x", "GET http://[::1]:8080/x HTTP/1.1"),
        viaProxy("LocationWithSpaces", "/a b/c\"d\".zip",
                 "GET http://127.0.0.1/a%20b/c%22d%22.zip HTTP/1.1"),
        TFaultRow("LocationMalformedIpv6", {Answer(Redirect("http://[zz::1]/x"))},
                  Raises("Malformed IPv6 address: [zz::1]", 302, Holds("moved"),
                         Holds("HTTP/1.0 302 Found\r\nLocation: http://[zz::1]/x\r\n\r\n")))
            .Asking({Get}),
        // No value, or only spaces: nothing to follow, and no earlier answer's value either.
        notFollowed("EmptyLocation", "", "Redirect without a Location"),
        notFollowed("BlankLocation", "   ", "Redirect without a Location"),
        TFaultRow("NoLocationAfterOneWithIt",
                  {Answer(Redirect("/a")), Answer("HTTP/1.0 302 Found\r\n\r\nmoved")},
                  Fails("Redirect without a Location", 302, Holds("moved"),
                        Holds("HTTP/1.0 302 Found\r\n\r\n")))
            .Asking({Get, "GET /a HTTP/1.1"}),
        // Relative references resolve against the current address, port and folder included.
        resolved("LocationInTheSameFolder", "/dir/page?x=1", "sub/b.zip",
                 "GET /dir/sub/b.zip HTTP/1.1"),
        resolved("LocationUpAFolder", "/dir/deeper/page", "../b.zip", "GET /dir/b.zip HTTP/1.1"),
        resolved("LocationAboveTheRoot", "/dir/page", "../../../b.zip", "GET /b.zip HTTP/1.1"),
        resolved("LocationQueryOnly", "/dir/page?x=1", "?y=2", "GET /dir/page?y=2 HTTP/1.1"),
        resolved("LocationWithSpacesAround", "/dir/page", "  b.zip \t", "GET /dir/b.zip HTTP/1.1"),
        resolved("LocationWithFragment", "/dir/page", "b.zip#part", "GET /dir/b.zip HTTP/1.1"),
        // A ":" in the path or query is no port.
        resolved("LocationColonsInPathAndQuery", "/dir/page", "/a:b?c:d", "GET /a:b?c:d HTTP/1.1"),
        resolved("LocationDotSegments", "/dir/page", "/x/./y/../z", "GET /x/z HTTP/1.1"),
        // A NUL or a lone CR in a value goes no further than that byte.
        TFaultRow(
            "NulAndCrInRedirectValues",
            {Answer(Redirect(std::string("/next\0/evil", 11), "Set-Cookie: a=1\rInjected: 1\r\n")),
             Answer(Ok("", "next"))},
            Success(200, "HTTP/1.0 200 OK\r\n\r\n", "next"))
            .Asking({Get, "GET /next HTTP/1.1"})
            .Lacking({"evil", "Injected"}),
        // Credentials go only to the server the call was made to. The taken cookie follows
        // its host, and a port is no part of a host.
        TFaultRow("RedirectToAnotherPort", {Answer(Redirect("{other}/there", cookie))},
                  arrivedElsewhere)
            .WithOther(elsewhere)
            .Asking({Get})
            .OtherAsking({"GET /there HTTP/1.1"})
            .OtherLacking({"Authorization:"})
            .OtherHolding({"\r\nCookie: s=1\r\n"}),
        TFaultRow("RedirectToAnotherHost", {Answer(Redirect("{other-localhost}/there", cookie))},
                  arrivedElsewhere)
            .WithOther(elsewhere)
            .Asking({Get})
            .OtherAsking({"GET /there HTTP/1.1"})
            .OtherLacking({"Authorization:", "Cookie:"}),
        // The second host's redirect sets no cookie: the first host's must not be taken
        // again as if it had.
        TFaultRow("CookieBelongsToItsOwnAnswer", {Answer(Redirect("{other-localhost}/b", cookie))},
                  arrivedElsewhere)
            .WithOther({Answer(Redirect("/c")), Answer(Ok("", "there"))})
            .Asking({Get})
            .OtherAsking({"GET /b HTTP/1.1", "GET /c HTTP/1.1"})
            .OtherLacking({"Authorization:", "Cookie:"}),
        TFaultRow("SchemeRelativeToAnotherHost",
                  {Answer(Redirect("//localhost:{other-port}/there", cookie))}, arrivedElsewhere)
            .WithOther(elsewhere)
            .Asking({Get})
            .OtherAsking({"GET /there HTTP/1.1"})
            .OtherLacking({"Authorization:", "Cookie:"}),
    };
}

// Where each status takes the call: 2xx but 299 succeed, 299 and 399 ask again without taking
// a cookie, the redirects follow their Location, 304, 305 and 4xx fail.
std::vector<TFaultRow> StatusRows() {
    const std::string finalHead = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n";
    const std::string okHead = "HTTP/1.0 200 OK\r\n\r\n";
    auto answer = [](int code, const std::string& phrase, const std::string& lines) {
        return "HTTP/1.0 " + std::to_string(code) + " " + phrase + "\r\n" + lines + "\r\n";
    };
    auto succeeds = [&](int code) {
        const std::string head = answer(code, "Fine", "");
        return TFaultRow("Status" + std::to_string(code), {Answer(head + "body")},
                         Success(static_cast<int16_t>(code), head, "body"));
    };
    auto repeats = [&](int code) {
        return TFaultRow("Status" + std::to_string(code),
                         {Answer(answer(code, "Odd", "Set-Cookie: s=1\r\n") + "odd"),
                          Answer(okHead + "done")},
                         Success(200, okHead, "done"))
            .Asking({Get, Get})
            .Lacking({"Cookie:"});
    };
    auto follows = [&](int code) {
        return TFaultRow("Status" + std::to_string(code),
                         {Answer(answer(code, "Moved", "Location: /next\r\n") + "moved"),
                          Answer(okHead + "next")},
                         Success(200, okHead, "next"))
            .Asking({Get, "GET /next HTTP/1.1"});
    };
    auto fails = [&](int code, const std::string& phrase) {
        const std::string head = answer(code, phrase, "Location: /next\r\n");
        // 304 has no body, whatever follows its header.
        return TFaultRow("Status" + std::to_string(code), {Answer(head + "page")},
                         Fails("HTTP " + std::to_string(code) + " " + phrase,
                               static_cast<int16_t>(code), Holds(code == 304 ? "" : "page"),
                               Holds(head)))
            .Asking({Get});
    };
    return {
        TFaultRow("Status199", {Answer(answer(199, "Odd", "") + finalHead + "hello")},
                  Success(200, finalHead, "hello", 5)),
        succeeds(200),
        succeeds(298),
        repeats(299),
        repeats(399),
        follows(300),
        follows(301),
        follows(302),
        follows(303),
        follows(307),
        follows(308),
        fails(304, "Not Modified"),
        fails(305, "Use Proxy"),
        fails(400, "Bad Request"),
    };
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::vector<TConn> WithAddresses(std::vector<TConn> script, uint16_t otherPort) {
    const std::string port = std::to_string(otherPort);
    for (auto& conn : script)
        for (auto& step : conn) {
            step.Bytes = Replaced(step.Bytes, "{other}", "http://127.0.0.1:" + port);
            step.Bytes = Replaced(step.Bytes, "{other-localhost}", "http://localhost:" + port);
            step.Bytes = Replaced(step.Bytes, "{other-port}", port);
        }
    return script;
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find("\r\n"));
}

class NetworkFaults : public ClientTest, public ::testing::WithParamInterface<TFaultRow> {
protected:
    // Runs Get like a transfer slot's worker. Another thread aborts it when the row says so,
    // or, should the call hang, after a generous limit (the row then fails).
    std::string RunGet(const TFaultRow& row, const std::string& url) {
        std::mutex lock;
        std::condition_variable changed;
        bool trigger = false, done = false;
        int seen = 0;
        auto count = [&](const std::string& what) {
            if (what != row.AbortOn) return;
            std::lock_guard guard(lock);
            if (++seen == row.AbortCount) {
                trigger = true;
                changed.notify_all();
            }
        };
        // The window thread reports statuses too; it sees the handler come and go only between
        // two of its dispatches, so it never calls one whose call has already ended.
        Window.Run([&] {
            Client->ReportLevel = 8;
            Client->OnStatus = [&](platform::TComponent*, std::string status) { count(status); };
        });
        Client->OnPacketRecvd = [&](platform::TComponent*) { count("packet"); };
        Client->OnSuccess = [this](CmdType cmd) {
            Outcomes.push_back("success " + std::to_string(cmd));
        };
        Client->OnFailure = [this](CmdType cmd) {
            Outcomes.push_back("failure " + std::to_string(cmd));
        };

        std::thread aborter([&] {
            std::unique_lock guard(lock);
            const bool woken =
                changed.wait_for(guard, std::chrono::seconds(30), [&] { return trigger || done; });
            if (!woken) Hung = true;
            if (!done) Client->Abort();
        });
        std::string error;
        try {
            Client->Get(url);
        } catch (const std::exception& raised) {
            error = raised.what();
        }
        {
            std::lock_guard guard(lock);
            done = true;
            changed.notify_all();
        }
        aborter.join();
        Window.Run([this] {
            Client->OnStatus = nullptr;
            Client->ReportLevel = 0;
        });
        return error;
    }

    void ExpectFile(const std::string& what, const std::string& path, const TFile& expected) {
        const bool exists = std::filesystem::exists(path);
        if (expected.Kind == TFile::TKind::Absent) {
            EXPECT_FALSE(exists) << what << " file should not exist";
            return;
        }
        ASSERT_TRUE(exists) << what << " file is missing";
        const std::string bytes = ReadFileBytes(path);
        EXPECT_EQ(bytes.size(), expected.Bytes.size()) << what << " file size";
        if (bytes.size() < 4096) {
            EXPECT_EQ(bytes, expected.Bytes) << what << " file";
        } else {
            EXPECT_TRUE(bytes == expected.Bytes) << what << " file differs";
        }
    }

    std::vector<std::string> Outcomes;
    bool Hung = false;
};

TEST_P(NetworkFaults, EndsAsTheRowSays) {
    const TFaultRow& row = GetParam();
    const TExpect& expect = row.Expect;
    std::optional<TRefusedPort> refused;
    std::optional<TScriptedPeer> other;
    std::optional<TScriptedPeer> peer;
    std::string url;
    if (!row.Other.empty()) other.emplace(row.Other);
    const uint16_t otherPort = other ? other->Port() : 0;

    Client->InputFileMode = true;
    Client->OutputFileMode = true;
    Client->Body = PathIn("file.bin");
    Client->Header = PathIn("Temp1.txt");
    Client->HeaderInfo.UserId = "user";
    Client->HeaderInfo.Password = "secret";
    switch (row.Server) {
    case TServer::Refused:
        refused.emplace();
        url = refused->Url(Path);
        break;
    case TServer::Peer:
        peer.emplace(WithAddresses(row.Script, otherPort));
        url = peer->Url(Path);
        break;
    case TServer::ViaProxy:
        peer.emplace(WithAddresses(row.Script, otherPort));
        Client->Proxy = "127.0.0.1";
        Client->ProxyPort = peer->Port();
        url = "http://127.0.0.1" + Path;
        break;
    }
    ASSERT_TRUE(peer || refused);

    const std::string error = RunGet(row, url);
    EXPECT_FALSE(Hung) << "the call did not end by itself";
    EXPECT_EQ(error, expect.Error);
    EXPECT_EQ(Outcomes, expect.Event.empty() ? std::vector<std::string>{}
                                             : std::vector<std::string>{expect.Event});
    EXPECT_EQ(Client->ReplyNumber, expect.Status);
    EXPECT_EQ(Client->LastOutcome.Reason, expect.Error.empty() ? expect.Reason : expect.Error);
    EXPECT_EQ(Client->LastOutcome.Ok, expect.Event == "success 0");
    EXPECT_EQ(Client->BytesExpected, expect.BytesExpected);
    if (expect.Body.Kind == TFile::TKind::Exactly) {
        EXPECT_EQ(Client->BytesReceived, expect.BytesReceived);
    }
    ExpectFile("body", Client->Body, expect.Body);
    ExpectFile("header", Client->Header, expect.Header);

    // Nothing was written anywhere but the two files the call was given.
    for (const auto& entry : std::filesystem::directory_iterator(Dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "file.bin" || name == "Temp1.txt") << "stray file " << name;
    }

    auto checkPeer = [](TScriptedPeer& server, const std::vector<TConn>& script,
                        const std::vector<std::string>& requests,
                        const std::vector<std::string>& mustLack,
                        const std::vector<std::string>& mustHold) {
        if (!requests.empty()) {
            EXPECT_EQ(server.Accepted(), requests.size());
        }
        for (size_t i = 0; i < server.Accepted(); ++i) {
            // The client has closed every connection by the time Get has returned. (A peer
            // that reset its end cannot tell.)
            const bool reset = i < script.size() && !script[i].empty() &&
                               script[i].back().Kind == TStep::TKind::Reset;
            if (!reset) {
                EXPECT_TRUE(server.WaitClientClosed(i)) << "connection " << i << " left open";
            }
            const std::string received = server.Received(i);
            if (i < requests.size()) {
                EXPECT_EQ(FirstLine(received), requests[i]);
            }
            for (const auto& text : mustLack)
                EXPECT_EQ(received.find(text), std::string::npos) << text << " in " << received;
            for (const auto& text : mustHold)
                EXPECT_NE(received.find(text), std::string::npos) << text << " not in " << received;
        }
    };
    if (peer) checkPeer(*peer, row.Script, row.Requests, row.MustLack, {});
    if (other)
        checkPeer(*other, row.Other, row.OtherRequests, row.OtherMustLack, row.OtherMustHold);

    // Whatever the fault was, the same client fetches the next file of the queue whole.
    TScriptedPeer next({Answer(Ok("", "next file"))});
    Client->Proxy.clear();
    Outcomes.clear();
    TFaultRow nextRow("Next", {}, Success(200, "", ""));
    EXPECT_EQ(RunGet(nextRow, next.Url("/next.bin")), "");
    EXPECT_EQ(Outcomes, std::vector<std::string>{"success 0"});
    EXPECT_EQ(ReadFileBytes(Client->Body), "next file");
}

std::vector<TFaultRow> AllRows() {
    std::vector<TFaultRow> rows = SocketRows();
    for (auto* more : {&HeaderRows, &StatusRows, &RedirectRows})
        for (auto& row : more()) rows.push_back(std::move(row));
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, NetworkFaults, ::testing::ValuesIn(AllRows()),
                         [](const auto& info) { return info.param.Name; });

} // namespace
