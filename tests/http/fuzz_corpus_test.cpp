// Replays the fuzzers' kept inputs (fuzz/corpus/...), crashing inputs found by fuzzing
// included, through the same code the fuzzers drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/h2_checks.h"
#include "fuzz/http_checks.h"
#include "tests/http/client_fixture.h"
#include "tests/support/files.h"
#include "tests/support/scripted_peer.h"

using namespace qbtest;

namespace {

std::vector<std::filesystem::path> CorpusOf(const std::string& name) {
    std::vector<std::filesystem::path> files;
    const auto dir = std::filesystem::path(QB_SOURCE_DIR) / "fuzz" / "corpus" / name;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

TEST(FuzzCorpus, HeaderLinesFollowTheRules) {
    for (const auto& file : CorpusOf("response_header")) {
        const std::string bytes = ReadFileBytes(file);
        EXPECT_EQ(qbfuzz::ResponseHeaderProblem(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                bytes.size()),
                  "")
            << file.filename();
    }
}

TEST(FuzzCorpus, UrlsParseOrFailCleanly) {
    for (const auto& file : CorpusOf("url_request")) {
        const std::string bytes = ReadFileBytes(file);
        EXPECT_EQ(
            qbfuzz::UrlRequestProblem(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
            "")
            << file.filename();
    }
}

TEST(FuzzCorpus, Http2StreamsEndOnceAndKeepToTheirAnswers) {
    for (const auto& file : CorpusOf("h2_frames")) {
        const std::string bytes = ReadFileBytes(file);
        EXPECT_EQ(
            qbfuzz::H2FramesProblem(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
            "")
            << file.filename();
    }
}

using FuzzAnswers = ClientTest;

// Every kept answer ends the call one way: OnSuccess with a whole answer, OnFailure with a
// reason, or an exception whose text is the reason; a redirect that comes back every time ends
// at the bound on exchanges, and not one exchange later.
TEST_F(FuzzAnswers, EveryKeptAnswerEndsTheCall) {
    for (const auto& file : CorpusOf("http_answer")) {
        SCOPED_TRACE(file.filename().string());
        const std::string answer = ReadFileBytes(file);
        // As in the fuzzer, the peer is the proxy, so redirects come back to it. One connection
        // more than the bound allows is served, so that a call past the bound shows.
        TScriptedPeer peer(std::vector<TConn>(THttpClient::MaxExchanges + 1,
                                              TConn{ExpectRequest, Send(answer), Close}));
        Client->Proxy = "127.0.0.1";
        Client->ProxyPort = peer.Port();
        std::vector<std::string> ends;
        Client->OnSuccess = [&ends](CmdType) { ends.push_back("success"); };
        Client->OnFailure = [&ends](CmdType) { ends.push_back("failure"); };
        std::string error;
        try {
            Client->Get("http://127.0.0.1/answer");
        } catch (const platform::Exception& raised) {
            error = raised.message();
        }
        const platform::TEntryOutcome& outcome = Client->LastOutcome;
        if (!error.empty()) {
            EXPECT_TRUE(ends.empty());
            EXPECT_EQ(outcome.Reason, error);
            EXPECT_FALSE(outcome.Ok());
        } else {
            ASSERT_EQ(ends.size(), 1u);
            EXPECT_EQ(outcome.Ok(), ends[0] == "success");
            EXPECT_EQ(outcome.Reason.empty(), outcome.Ok()) << outcome.Reason;
        }
        EXPECT_LE(peer.Accepted(), static_cast<size_t>(THttpClient::MaxExchanges));
        if (peer.Accepted() == static_cast<size_t>(THttpClient::MaxExchanges)) {
            EXPECT_EQ(outcome.Reason, "Too many redirects");
        }
    }
}

} // namespace
