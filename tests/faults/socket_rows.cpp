// Connections that fail, fall silent, trickle, reset or close early, and proxies that keep the
// connection open after a framed answer.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/faults/fault_rows.h"

namespace qbtest::faults {

std::vector<TFaultRow> SocketRows() {
    const std::string head100 = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n";
    const std::string fortyBytes(40, 'b');
    const std::string small = Ok("Content-Length: 5\r\n", "hello");
    const std::string hugeHead = "HTTP/1.0 200 OK\r\nContent-Length: 3000000000\r\n\r\n";
    const std::string mebibyte(1 << 20, 'm');
    return {
        TFaultRow("RefusedPort", {},
                  Raises("Connection Failed", Failure::Refused, 0, Absent(), Absent()))
            .Via(TServer::Refused),
        TFaultRow("SilentAfterAccept", {{Silent}},
                  Raises("Socket readln aborted", Failure::Aborted, 0, Absent(), Holds("")))
            .AbortAt("ReadLn"),
        TFaultRow("SilentInTheHeader",
                  {{ExpectRequest, Send("HTTP/1.0 200 OK\r\nContent-Le"), Silent}},
                  Raises("Socket readln aborted", Failure::Aborted, 200, Absent(),
                         Holds("HTTP/1.0 200 OK\r\n")))
            .AbortAt("ReadLn", 2),
        TFaultRow("SilentInTheBody", {{ExpectRequest, Send(head100 + "first part"), Silent}},
                  Raises("Socket send aborted", Failure::Aborted, 200, Holds("first part"),
                         Holds(head100))
                      .Lengths(100, 10))
            .AbortAt("packet"),
        TFaultRow("ClosesAtOnce", {{ExpectRequest, Close}},
                  Fails("Empty reply from server", Failure::CutShort, 0, Absent(), Holds(""))),
        TFaultRow("OneBytePerWrite", {Trickle(small)},
                  Success(200, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", "hello", 5)),
        // The part that arrived stays; the reset is an error, not a normal end of the body.
        TFaultRow("ResetInTheBody", {{ExpectRequest, Send(head100 + fortyBytes), Pause(20), Reset}},
                  Raises("10054:Connection reset by peer", Failure::ConnectionLost, 200,
                         Holds(fortyBytes), Holds(head100))
                      .Lengths(100, 40)),
        // A clean close before the announced length is a cut body, not a success.
        TFaultRow("CleanCloseInTheBody", {{ExpectRequest, Send(head100 + fortyBytes), Close}},
                  Fails("short body: 40 of 100 bytes", Failure::CutShort, 200, Holds(fortyBytes),
                        Holds(head100))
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
        TFaultRow("HugeLengthCutAfterOneMebibyte",
                  {{ExpectRequest, Send(hugeHead + mebibyte, {65536}), Close}},
                  Fails("short body: 1048576 of 3000000000 bytes", Failure::CutShort, 200,
                        Holds(mebibyte), Holds(hugeHead))
                      .Lengths(3000000000, 1048576)),
    };
}

} // namespace qbtest::faults
