// Taking URLs apart and composing requests, as plain functions over values.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "http/url_request.h"
#include "platform/exceptions.h"

namespace {

struct TUrlCase {
    std::string Url;
    std::string HostBefore;
    int32_t PortBefore;
    std::string Host, Path, UrlAfter;
    int32_t Port;
    bool Secure = false;
};

TEST(TakeUrlApart, TakesUrlsApart) {
    const std::vector<TUrlCase> cases = {
        {"http://127.0.0.5/a/b.zip", "", 0, "127.0.0.5", "/a/b.zip", "http://127.0.0.5/a/b.zip",
         80},
        {"http://127.0.0.5:8080/a/b.zip", "", 0, "127.0.0.5", "/a/b.zip",
         "http://127.0.0.5:8080/a/b.zip", 8080},
        {"http://127.0.0.5", "", 0, "127.0.0.5", "/", "http://127.0.0.5/", 80},
        {"http://127.0.0.5/", "", 0, "127.0.0.5", "/", "http://127.0.0.5/", 80},
        // No scheme: the port of an earlier URL stays.
        {"127.0.0.5/file", "old", 8080, "127.0.0.5", "/file", "127.0.0.5/file", 8080},
        {"127.0.0.5", "old", 8080, "127.0.0.5", "/", "127.0.0.5/", 8080},
        // Path only: the previous host and port stay.
        {"/file", "127.0.0.9", 8080, "127.0.0.9", "/file", "/file", 8080},
        {"gopher://127.0.0.5/x", "", 0, "127.0.0.5", "/x", "gopher://127.0.0.5/x", 70},
        {"FTP://127.0.0.5/x", "", 8080, "127.0.0.5", "/x", "FTP://127.0.0.5/x", 21},
        {"ftp://127.0.0.5:2121/x", "", 0, "127.0.0.5", "/x", "ftp://127.0.0.5:2121/x", 2121},
        {"HTTP://LocalHost/X", "", 8080, "LocalHost", "/X", "HTTP://LocalHost/X", 80},
        // A host with a port but no scheme: the text before ':' is no known scheme, so 80, then
        // the port from the host text.
        {"127.0.0.5:81/x", "", 0, "127.0.0.5", "/x", "127.0.0.5:81/x", 81},
        {"http://127.0.0.5/" + std::string(300, 'p'), "", 0, "127.0.0.5",
         "/" + std::string(300, 'p'), "http://127.0.0.5/" + std::string(300, 'p'), 80},
        {"https://127.0.0.5/x", "", 0, "127.0.0.5", "/x", "https://127.0.0.5/x", 443, true},
        {"HTTPS://127.0.0.5:8443", "", 80, "127.0.0.5", "/", "HTTPS://127.0.0.5:8443/", 8443, true},
    };
    for (const auto& c : cases) {
        TUrlParts parts{c.Url, c.HostBefore, c.PortBefore, "stale"};
        TakeUrlApart(parts);
        EXPECT_EQ(parts.Host, c.Host) << c.Url;
        EXPECT_EQ(parts.Port, c.Port) << c.Url;
        EXPECT_EQ(parts.Path, c.Path) << c.Url;
        EXPECT_EQ(parts.URL, c.UrlAfter) << c.Url;
        EXPECT_EQ(parts.Secure, c.Secure) << c.Url;
    }
}

TEST(TakeUrlApart, OnlyANamedSchemeChangesSecure) {
    for (const auto& [url, secure] : std::vector<std::pair<std::string, bool>>{
             {"/next", true}, {"127.0.0.5/next", true}, {"http://127.0.0.5/", false}}) {
        TUrlParts parts{url, "127.0.0.5", 443, "", true};
        TakeUrlApart(parts);
        EXPECT_EQ(parts.Secure, secure) << url;
    }
}

TEST(TakeUrlApart, RejectsEmptyUrlsAndBadPorts) {
    struct TCase {
        std::string Url;
        std::string Message;
    };
    const std::vector<TCase> cases = {
        {"", "Empty URL"},
        {"http://127.0.0.5:abc/x", "'abc' is not a valid integer value"},
        {"http://127.0.0.5:/x", "'' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        TUrlParts parts{c.Url, "before", 0, ""};
        try {
            TakeUrlApart(parts);
            ADD_FAILURE() << "no exception for " << c.Url;
        } catch (const platform::Exception& error) {
            EXPECT_EQ(std::string(error.what()), c.Message) << c.Url;
        }
        EXPECT_EQ(parts.Host, "before") << c.Url;
    }
    TUrlParts bad{"http://127.0.0.5:abc/x", "", 0, ""};
    EXPECT_THROW(TakeUrlApart(bad), platform::EConvertError);
}

TRequestInput GetOf(const std::string& url) {
    TRequestInput input;
    input.Url.URL = url;
    TakeUrlApart(input.Url);
    return input;
}

std::vector<std::string> Lines(const TRequestInput& input) {
    TExStringList list;
    list.Add("left over from before");
    BuildRequestLines(input, list);
    return list.Items();
}

const std::string Accept1 = "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff";
const std::string Accept2 =
    "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript";
const std::string FormType = "Content-type: application/x-www-form-urlencoded";

TEST(BuildRequest, PlainGetAndProxyForm) {
    EXPECT_EQ(Lines(GetOf("http://127.0.0.5/dir/file.zip")),
              (std::vector<std::string>{"GET /dir/file.zip HTTP/1.0", "Host: 127.0.0.5", Accept1,
                                        Accept2, FormType}));
    TRequestInput proxied = GetOf("http://127.0.0.5/dir/file.zip");
    proxied.Proxy = "127.0.0.7";
    EXPECT_EQ(Lines(proxied),
              (std::vector<std::string>{"GET http://127.0.0.5/dir/file.zip HTTP/1.0",
                                        "Proxy-Connection: Keep-Alive", "Host: 127.0.0.5", Accept1,
                                        Accept2, FormType}));
    TRequestInput noHost = GetOf("/x");
    EXPECT_EQ(Lines(noHost),
              (std::vector<std::string>{"GET /x HTTP/1.0", Accept1, Accept2, FormType}));
    noHost.Proxy = "127.0.0.7";
    EXPECT_EQ(Lines(noHost),
              (std::vector<std::string>{"GET /x HTTP/1.0", "Proxy-Connection: Keep-Alive", Accept1,
                                        Accept2, FormType}));
}

TEST(BuildRequest, OptionalLinesInTheirOrder) {
    TRequestInput input = GetOf("http://127.0.0.5/");
    input.Info.LocalProgram = "Quillbatch";
    input.Info.LocalMailAddress = "me@127.0.0.1";
    input.Info.Cookie = "id=7";
    input.Info.Referer = "http://127.0.0.5/index.html";
    input.Info.UserId = "user";
    input.Info.Password = "secret";
    EXPECT_EQ(Lines(input),
              (std::vector<std::string>{"GET / HTTP/1.0", "Host: 127.0.0.5", Accept1, Accept2,
                                        "User-Agent: Quillbatch", "From: me@127.0.0.1",
                                        "Cookie: id=7", "Referer: http://127.0.0.5/index.html",
                                        "Authorization: Basic dXNlcjpzZWNyZXQ=", FormType}));

    input.Info.Password.clear();
    for (const auto& line : Lines(input)) EXPECT_NE(line.rfind("Authorization", 0), 0u) << line;
    input.Info.Password = "secret";
    input.SendCredentials = false;
    for (const auto& line : Lines(input)) EXPECT_NE(line.rfind("Authorization", 0), 0u) << line;
}

TEST(BuildRequest, TakenCookieGoesOnlyToItsHost) {
    TRequestInput input = GetOf("http://LOCALHOST/");
    input.Info.Cookie = "s=1";
    input.TakenCookie = "s=1";
    input.TakenCookieHost = "localhost";
    EXPECT_EQ(Lines(input)[4], "Cookie: s=1");
    input.Url.Host = "127.0.0.2";
    EXPECT_EQ(Lines(input)[4], FormType);
    // Taken from an https answer, it never goes back over plain http, not even to its host.
    input.Url.Host = "localhost";
    input.TakenCookieSecure = true;
    EXPECT_EQ(Lines(input)[4], FormType);
    input.Url.Secure = true;
    EXPECT_EQ(Lines(input)[4], "Cookie: s=1");
    // A cookie the user set himself goes everywhere.
    input.Info.Cookie = "mine=2";
    EXPECT_EQ(Lines(input)[4], "Cookie: mine=2");
}

TEST(BuildRequest, VerbsBodiesAndLengths) {
    struct TCase {
        CmdType Cmd;
        std::string First;
        std::string Extra; // the line after Content-type, "" for none
        bool HasLength;
    };
    const std::vector<TCase> cases = {
        {CmdGet, "GET /p HTTP/1.0", "", false},
        {CmdOptions, "OPTIONS /p HTTP/1.0", "", false},
        {CmdHead, "HEAD /p HTTP/1.0", "", false},
        {CmdPost, "POST /p HTTP/1.0", "", true},
        {CmdPut, "PUT /p HTTP/1.0", "", true},
        {CmdPatch, "PATCH /p HTTP/1.0", "", true},
        {CmdCopy, "COPY /p HTTP/1.0", "URI-header: /target", false},
        {CmdMove, "MOVE /p HTTP/1.0", "URI-header: /target", false},
        {CmdDelete, "DELETE /p HTTP/1.0", "", false},
        {CmdLink, "LINK /p HTTP/1.0", "Link: /target", true},
        {CmdUnlink, "UNLINK /p HTTP/1.0", "Link: /target", true},
        {CmdTrace, "TRACE /p HTTP/1.0", "", true},
        {CmdBodyOnly, "POST /p HTTP/1.0", "", true},
    };
    for (const auto& c : cases) {
        TRequestInput input = GetOf("http://127.0.0.5/p");
        input.Cmd = c.Cmd;
        input.LinkValue = "/target";
        input.SendData = c.Cmd == CmdLink || c.Cmd == CmdUnlink ? "Send.dat" : "a+b%26c";
        std::vector<std::string> expected{c.First, "Host: 127.0.0.5", Accept1, Accept2, FormType};
        if (!c.Extra.empty()) expected.push_back(c.Extra);
        if (c.HasLength) {
            const bool withBody = c.Cmd != CmdLink && c.Cmd != CmdUnlink;
            expected.push_back(withBody ? "Content-Length: 7" : "Content-Length: 0");
            EXPECT_EQ(SendsBody(c.Cmd), withBody) << c.First;
        } else {
            EXPECT_FALSE(SendsBody(c.Cmd)) << c.First;
        }
        EXPECT_EQ(Lines(input), expected) << c.First;
    }
}

TEST(BuildRequest, LengthOfABodyFile) {
    const auto file = std::filesystem::temp_directory_path() / "qb_http_body_length.bin";
    platform::WriteFileBytes(file.string(), std::string(12345, 'b'));
    TRequestInput input = GetOf("http://127.0.0.5/p");
    input.Cmd = CmdPut;
    input.OutputFileMode = true;
    input.SendData = file.string();
    EXPECT_EQ(Lines(input).back(), "Content-Length: 12345");
    std::filesystem::remove(file);
    EXPECT_THROW(Lines(input), platform::EFOpenError);
}

} // namespace
