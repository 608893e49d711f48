// Where a Location takes the call: loops and long chains, schemes that are not followed, relative
// references, and what goes along to another port or host (credentials and cookies stay home).
#include <cstdint>
#include <string>
#include <vector>

#include "http/http_client.h"
#include "tests/faults/fault_rows.h"

namespace qbtest::faults {

namespace {

std::string Redirect(const std::string& location, const std::string& more = "") {
    return "HTTP/1.0 302 Found\r\n" + more + "Location: " + location + "\r\n\r\nmoved";
}

} // namespace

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
        return Fails("Too many redirects", Failure::BadRedirect, 302, Holds("moved"),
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
        return TFaultRow(name, {Answer(answer)},
                         Fails(reason, Failure::BadRedirect, 302, Holds("moved"),
                               Holds(answer.substr(0, answer.size() - 5))))
            .Asking({Get});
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
                  Raises("Malformed IPv6 address: [zz::1]", Failure::BadAddress, 302,
                         Holds("moved"),
                         Holds("HTTP/1.0 302 Found\r\nLocation: http://[zz::1]/x\r\n\r\n")))
            .Asking({Get}),
        // No value, or only spaces: nothing to follow, and no earlier answer's value either.
        notFollowed("EmptyLocation", "", "Redirect without a Location"),
        notFollowed("BlankLocation", "   ", "Redirect without a Location"),
        TFaultRow("NoLocationAfterOneWithIt",
                  {Answer(Redirect("/a")), Answer("HTTP/1.0 302 Found\r\n\r\nmoved")},
                  Fails("Redirect without a Location", Failure::BadRedirect, 302, Holds("moved"),
                        Holds("HTTP/1.0 302 Found\r\n\r\n")))
            .Asking({Get, "GET /a HTTP/1.1"}),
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

// Relative references resolve against the current address, port and folder included.
std::vector<TFaultRow> RelativeLocationRows() {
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
    };
}

} // namespace qbtest::faults
