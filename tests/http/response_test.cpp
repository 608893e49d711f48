// Answers of every shape from a scripted loopback peer: lengths, statuses, header capture,
// early closes, redirects with their cookie and credentials, abort and the header bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/sysutils.h"
#include "sock/sock_errors.h"
#include "tests/http/client_fixture.h"
#include "tests/support/files.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/wait.h"

using namespace qbtest;

namespace {

TConn Answer(const std::string& bytes, std::vector<size_t> chunks = {}) {
    return {ExpectRequest, Send(bytes, std::move(chunks)), Close};
}

std::string RequestLine(const std::string& received) {
    return received.substr(0, received.find("\r\n"));
}

bool HasHeader(const std::string& received, const std::string& name) {
    return received.find("\r\n" + name + ": ") != std::string::npos;
}

using Response = ClientTest;

TEST_F(Response, ContentLengthIsKnownBeforeTheFirstPacket) {
    struct TCase {
        std::string Line;
        int64_t Expected;
    };
    const std::vector<TCase> cases = {
        {"Content-Length: 1234\r\n", 1234},
        {"Content-Length:  1234\r\n", 1234},
        {"content-length: 1234\r\n", 1234},
        {"Content-Length:1234\r\n", 1234},
        {"Content-Length: 4294967296\r\n", 4294967296},
        {"", 0},
    };
    std::vector<TConn> script;
    for (const auto& c : cases)
        script.push_back(Answer("HTTP/1.0 200 OK\r\n" + c.Line + "\r\nbody"));
    TScriptedPeer peer(script);
    for (const auto& c : cases) {
        std::vector<int64_t> seen;
        Client->OnPacketRecvd = [&](platform::TComponent*) {
            seen.push_back(Client->BytesExpected.load());
        };
        Client->Get(peer.Url("/f"));
        ASSERT_FALSE(seen.empty()) << c.Line;
        EXPECT_EQ(seen.front(), c.Expected) << c.Line;
        EXPECT_EQ(Client->Body, "body");
    }
}

TEST_F(Response, StatusDecidesSuccessOrFailure) {
    struct TCase {
        std::string Answer;
        int16_t Status;
        std::string Outcome;
        std::string Body;
    };
    const std::vector<TCase> cases = {
        {"HTTP/1.0 200 OK\r\n\r\nfine", 200, "success 0", "fine"},
        {"HTTP/1.0 200\r\n\r\nfine", 200, "success 0", "fine"},
        {"HTTP/1.1 204 No Content\r\n\r\n", 204, "success 0", ""},
        {"HTTP/1.0 404 Not Found\r\n\r\nmissing page", 404, "failure 0", "missing page"},
        {"HTTP/1.0 500 Oops\r\n\r\nerror page", 500, "failure 0", "error page"},
        // An interim answer followed by none: nothing arrived, and nothing is written.
        {"HTTP/1.0 199 Early\r\n\r\n", 0, "failure 0", "stale content"},
    };
    std::vector<TConn> script;
    for (const auto& c : cases) script.push_back(Answer(c.Answer));
    TScriptedPeer peer(script);
    Client->InputFileMode = true;
    Client->Body = PathIn("body.bin");
    RecordEvents();
    for (size_t i = 0; i < cases.size(); ++i) {
        platform::WriteFileBytes(Client->Body, "stale content");
        const size_t before = Events().size();
        Client->Get(peer.Url("/s"));
        EXPECT_EQ(Client->ReplyNumber, cases[i].Status) << cases[i].Answer;
        // Each call's one outcome. The connection kept after the 204 closes when its server's
        // close is seen, which may be during the next call or on the window's thread: when its
        // disconnect shows is no part of this.
        const std::vector<std::string> events = Events();
        std::vector<std::string> outcomes;
        for (size_t e = before; e < events.size(); ++e)
            if (events[e].rfind("success", 0) == 0 || events[e].rfind("failure", 0) == 0)
                outcomes.push_back(events[e]);
        EXPECT_EQ(outcomes, std::vector<std::string>{cases[i].Outcome}) << cases[i].Answer;
        EXPECT_EQ(ReadFileBytes(Client->Body), cases[i].Body);
    }
}

// An answer that has no body by definition is not a cut one, whatever length it announces.
TEST_F(Response, AnswersWithoutABodyAreWhole) {
    TScriptedPeer peer({Answer("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n"),
                        Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"),
                        Answer("HTTP/1.0 204 No Content\r\nContent-Length: 5\r\n\r\n")});
    Client->Head(peer.Url("/h"));
    EXPECT_TRUE(Client->LastOutcome.Ok()) << Client->LastOutcome.Reason;
    Client->Head(peer.Url("/h"));
    EXPECT_TRUE(Client->LastOutcome.Ok()) << Client->LastOutcome.Reason;
    Client->Get(peer.Url("/g"));
    EXPECT_TRUE(Client->LastOutcome.Ok()) << Client->LastOutcome.Reason;
}

TEST_F(Response, HeaderIsCapturedByteForByte) {
    const std::string header = "HTTP/1.0 200 OK\r\n"
                               "Server: scripted\n"
                               "X-Odd:  two  spaces \r\n"
                               "Set-Cookie: a=1\r\n"
                               "\r\n";
    TScriptedPeer peer({Answer(header + "BODY\r\n\r\nmore", {7, 1, 20}), Answer(header + "x")});
    Client->OutputFileMode = true;
    Client->Header = PathIn("Temp1.txt");
    Client->Get(peer.Url("/h"));
    EXPECT_EQ(ReadFileBytes(Client->Header), header);
    EXPECT_EQ(Client->Body, "BODY\r\n\r\nmore");

    Client->OutputFileMode = false;
    Client->Get(peer.Url("/h"));
    EXPECT_EQ(Client->Header, header);
    EXPECT_EQ(Client->Body, "x");
    // A Set-Cookie line outside a redirect changes nothing.
    EXPECT_EQ(Client->HeaderInfo.Cookie, "");
}

TEST_F(Response, ServerClosingEarly) {
    TScriptedPeer peer({{ExpectRequest, Close},
                        {ExpectRequest, Send("HTTP/1.0 200 OK\r\nContent-Le"), Close},
                        {ExpectRequest, Send("HTTP/1.0 404 Not Found\r\nA: b\r\n"), Close}});
    Client->InputFileMode = true;
    Client->Body = PathIn("body.bin");
    RecordEvents();

    Client->Get(peer.Url("/none"));
    EXPECT_EQ(Client->ReplyNumber, 0);
    EXPECT_EQ(Client->LastOutcome.Reason, "Empty reply from server");
    EXPECT_FALSE(platform::FileExists(Client->Body));
    EXPECT_EQ(Client->Header, "");

    Client->Get(peer.Url("/partial"));
    EXPECT_EQ(Client->ReplyNumber, 200);
    EXPECT_EQ(Client->Header, "HTTP/1.0 200 OK\r\n");
    EXPECT_EQ(Client->LastOutcome.Reason, "Answer cut off in its header");

    Client->Get(peer.Url("/partial404"));
    EXPECT_EQ(Client->ReplyNumber, 404);
    EXPECT_EQ(EventsWithoutPackets(),
              (std::vector<std::string>{"about", "failure 0", "disconnect", "about", "failure 0",
                                        "disconnect", "about", "failure 0", "disconnect"}));
}

TEST_F(Response, FilesThatCannotBeCreatedEndTheCallAfterDisconnect) {
    TScriptedPeer peer(
        {Answer("HTTP/1.0 200 OK\r\n\r\nbody"), Answer("HTTP/1.0 200 OK\r\n\r\nbody")});
    RecordEvents();
    Client->OutputFileMode = true;
    Client->Header = PathIn("missing/folder/head.txt");
    EXPECT_THROW(Client->Get(peer.Url("/h")), platform::EFCreateError);
    EXPECT_TRUE(peer.WaitClientClosed(0));

    Client->Header = PathIn("head.txt");
    Client->InputFileMode = true;
    Client->Body = PathIn("missing/folder/body.bin");
    EXPECT_THROW(Client->Get(peer.Url("/b")), platform::EFCreateError);
    EXPECT_TRUE(peer.WaitClientClosed(1));
    EXPECT_EQ(EventsWithoutPackets(),
              (std::vector<std::string>{"about", "disconnect", "about", "disconnect"}));
}

TEST_F(Response, EventsInOrder) {
    TScriptedPeer peer(
        {Answer("HTTP/1.0 200 OK\r\nContent-Length: 1501\r\n\r\n" + std::string(1501, 'a'),
                {41, 1000, 1, 500}),
         Answer("HTTP/1.0 401 Unauthorized\r\n\r\nwho?"),
         Answer("HTTP/1.0 302 Found\r\nLocation: /next\r\n\r\nmoved"),
         Answer("HTTP/1.0 404 Not Found\r\n\r\n")});
    RecordEvents();
    Client->Get(peer.Url("/ok"));
    const auto first = Events();
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(first.front(), "about");
    EXPECT_EQ(first[first.size() - 3], "packet 1501");
    EXPECT_EQ(first[first.size() - 2], "success 0");
    EXPECT_EQ(first.back(), "disconnect");

    Client->Get(peer.Url("/auth"));
    Client->Get(peer.Url("/moved"));
    EXPECT_EQ(EventsWithoutPackets(),
              (std::vector<std::string>{"about", "success 0", "disconnect", "about", "failure 0",
                                        "disconnect", "auth", "about", "disconnect", "redirect",
                                        "about", "failure 0", "disconnect"}));
}

TEST_F(Response, RedirectTargets) {
    TScriptedPeer second({Answer("HTTP/1.0 200 OK\r\n\r\nfrom the second server")});
    TScriptedPeer first(
        {Answer("HTTP/1.0 302 Found\r\nLocation: " + second.Url("/there") + "\r\n\r\n"),
         Answer("HTTP/1.0 301 Moved\r\nLocation: /\r\n\r\n")});
    Client->Get(first.Url("/here"));
    EXPECT_EQ(Client->Body, "from the second server");
    ASSERT_TRUE(second.Wait());
    EXPECT_EQ(RequestLine(second.Received(0)), "GET /there HTTP/1.1");

    // A handler that takes the redirect ends the call before it is followed.
    int redirects = 0;
    RecordEvents();
    Client->OnRedirect = [&redirects](bool& handled) {
        ++redirects;
        handled = true;
    };
    Client->Get(first.Url("/again"));
    EXPECT_EQ(redirects, 1);
    EXPECT_EQ(first.Accepted(), 2u);
    EXPECT_EQ(EventsWithoutPackets(), (std::vector<std::string>{"about", "disconnect"}));
}

TEST_F(Response, RelativeAndBareLocations) {
    TScriptedPeer peer({Answer("HTTP/1.0 302 Found\r\nLocation: /abs/path\r\n\r\n"),
                        Answer("HTTP/1.0 302 Found\r\nLocation: /x\rInjected: 1\r\n\r\n"),
                        Answer("HTTP/1.0 302 Found\r\n\r\n"), Answer("HTTP/1.0 200 OK\r\n\r\n")});
    Client->Get(peer.Url("/start"));
    ASSERT_TRUE(peer.WaitClientClosed(2));
    EXPECT_EQ(RequestLine(peer.Received(1)), "GET /abs/path HTTP/1.1");
    EXPECT_EQ(RequestLine(peer.Received(2)), "GET /x HTTP/1.1");
    EXPECT_EQ(peer.Received(2).find("Injected"), std::string::npos);
    // No Location line: an earlier answer's is not this one's, and the call fails.
    EXPECT_EQ(peer.Accepted(), 3u);
    EXPECT_EQ(Client->LastOutcome.Reason, "Redirect without a Location");
    EXPECT_EQ(Client->Location, "");

    // A bare name goes to the current folder of the same host and port; the proxy sees the
    // full URL, which shows where it went.
    TScriptedPeer proxy({Answer("HTTP/1.0 302 Found\r\nLocation: bare.zip\r\n\r\n"),
                         Answer("HTTP/1.0 200 OK\r\n\r\n")});
    Client->Proxy = "127.0.0.1";
    Client->ProxyPort = proxy.Port();
    Client->Get("http://127.0.0.6:8080/dir/start");
    ASSERT_TRUE(proxy.Wait());
    EXPECT_EQ(RequestLine(proxy.Received(1)), "GET http://127.0.0.6:8080/dir/bare.zip HTTP/1.1");
}

TEST_F(Response, RepeatsAreBounded) {
    std::vector<TConn> script(THttpClient::MaxExchanges, Answer("HTTP/1.0 306 Unused\r\n\r\n"));
    script.push_back(Answer("HTTP/1.0 200 OK\r\n\r\n")); // never reached
    TScriptedPeer peer(script);
    RecordEvents();
    Client->Head(peer.Url("/loop"));
    const auto events = EventsWithoutPackets();
    EXPECT_EQ(peer.Accepted(), static_cast<size_t>(THttpClient::MaxExchanges));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "failure " + std::to_string(CmdHead));
    EXPECT_EQ(std::count(events.begin(), events.end(), "redirect"), THttpClient::MaxExchanges);
    for (size_t i = 0; i < THttpClient::MaxExchanges; ++i)
        EXPECT_EQ(RequestLine(peer.Received(i)), "HEAD /loop HTTP/1.1");
}

TEST_F(Response, RedirectCookieAndCredentialsStayWithTheirHost) {
    // "localhost" and "127.0.0.1" are different hosts to the client.
    TScriptedPeer other({Answer("HTTP/1.0 200 OK\r\n\r\n"), Answer("HTTP/1.0 200 OK\r\n\r\n")});
    TScriptedPeer origin(
        {Answer("HTTP/1.0 302 Found\r\nSet-Cookie: s=1; Path=/\r\nLocation: /second\r\n\r\n"),
         Answer("HTTP/1.0 302 Found\r\nLocation: " + other.Url("/third", "localhost") + "\r\n\r\n"),
         Answer("HTTP/1.0 200 OK\r\n\r\n")});
    Client->HeaderInfo.UserId = "user";
    Client->HeaderInfo.Password = "secret";
    Client->Get(origin.Url("/first"));
    EXPECT_EQ(Client->HeaderInfo.Cookie, "s=1; Path=/");
    EXPECT_EQ(Client->TakenCookieHost, "127.0.0.1");

    Client->Get(origin.Url("/later"));             // a later call to the cookie's host
    Client->Get(other.Url("/later", "localhost")); // and one to the other host
    ASSERT_TRUE(origin.Wait());
    ASSERT_TRUE(other.Wait());

    EXPECT_FALSE(HasHeader(origin.Received(0), "Cookie"));
    EXPECT_TRUE(HasHeader(origin.Received(0), "Authorization"));
    EXPECT_NE(origin.Received(1).find("\r\nCookie: s=1; Path=/\r\n"), std::string::npos);
    EXPECT_TRUE(HasHeader(origin.Received(1), "Authorization"));
    EXPECT_EQ(RequestLine(other.Received(0)), "GET /third HTTP/1.1");
    EXPECT_FALSE(HasHeader(other.Received(0), "Cookie"));
    EXPECT_FALSE(HasHeader(other.Received(0), "Authorization"));
    EXPECT_TRUE(HasHeader(origin.Received(2), "Cookie"));
    EXPECT_FALSE(HasHeader(other.Received(1), "Cookie"));
    // A call made to the other host on purpose carries the user's credentials there.
    EXPECT_TRUE(HasHeader(other.Received(1), "Authorization"));
}

TEST_F(Response, AbortDuringTheBody) {
    for (const bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "file" : "string");
        TScriptedPeer peer({{ExpectRequest, Send("HTTP/1.0 200 OK\r\n\r\nfirst part"), Silent}});
        Client->InputFileMode = toFile;
        Client->Body = toFile ? PathIn("partial.bin") : "";
        RecordEvents();
        std::atomic<bool> gotPacket{false};
        Client->OnPacketRecvd = [&gotPacket](platform::TComponent*) { gotPacket = true; };
        std::thread aborter([&] {
            WaitUntil([&] { return gotPacket.load(); });
            Client->Abort();
        });
        try {
            Client->Get(peer.Url("/slow"));
            ADD_FAILURE() << "Get returned";
        } catch (const EAbortError& error) {
            EXPECT_STREQ(error.what(), toFile ? "Socket send aborted" : "Socket capture aborted");
        }
        aborter.join();
        EXPECT_TRUE(peer.WaitClientClosed(0));
        for (const auto& event : Events()) {
            EXPECT_NE(event.rfind("success", 0), 0u) << event;
            EXPECT_NE(event.rfind("failure", 0), 0u) << event;
        }
        if (toFile) {
            EXPECT_EQ(ReadFileBytes(PathIn("partial.bin")), "first part");
        }
    }
}

TEST_F(Response, OverlongHeaderLineEndsTheCallAfterDisconnect) {
    TScriptedPeer peer(
        {{ExpectRequest, Send("HTTP/1.0 200 OK\r\nX-Long: " + std::string(70000, 'x') + "\r\n\r\n"),
          Silent}});
    RecordEvents();
    try {
        Client->Get(peer.Url("/long"));
        ADD_FAILURE() << "Get returned";
    } catch (const platform::Exception& error) {
        EXPECT_EQ(error.message(), "Header line too long");
    }
    EXPECT_EQ(EventsWithoutPackets(), (std::vector<std::string>{"about", "disconnect"}));
    EXPECT_TRUE(peer.WaitClientClosed(0));
}

TEST_F(Response, EndlessHeaderIsCutOff) {
    std::string endless = "HTTP/1.0 200 OK\r\n";
    for (int i = 0; i < 11000; ++i) endless += "X-Pad: " + std::to_string(i) + "\r\n";
    TScriptedPeer peer({{ExpectRequest, Send(endless), Silent}});
    Client->OutputFileMode = true;
    Client->Header = PathIn("head.txt");
    RecordEvents();
    try {
        Client->Get(peer.Url("/endless"));
        ADD_FAILURE() << "Get returned";
    } catch (const platform::Exception& error) {
        EXPECT_STREQ(error.what(), "Too many header lines");
    }
    EXPECT_EQ(EventsWithoutPackets(), (std::vector<std::string>{"about", "disconnect"}));
    EXPECT_TRUE(peer.WaitClientClosed(0));
}

} // namespace
