// Where each status takes the call: 2xx but 299 succeed, 299 and 399 ask again without taking
// a cookie, the redirects follow their Location, 304, 305 and 4xx fail, and a proxy's 407 is its
// refusal.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/faults/fault_rows.h"

namespace qbtest::faults {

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
                         Fails("HTTP " + std::to_string(code) + " " + phrase, Failure::HttpStatus,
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
        // The proxy's own 407 is its refusal to carry the request, not the server's answer.
        TFaultRow("ProxyAsksForALogin",
                  {Answer(answer(407, "Proxy Authentication Required", "") + "login")},
                  Fails("HTTP 407 Proxy Authentication Required (the proxy asks for a login: "
                        "http://USER:PASSWORD@HOST:PORT)",
                        Failure::ProxyRefused, 407, Holds("login"),
                        Holds(answer(407, "Proxy Authentication Required", ""))))
            .Via(TServer::ViaProxy)
            .Asking({ProxiedGet}),
    };
}

} // namespace qbtest::faults
