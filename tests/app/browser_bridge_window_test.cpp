// The browser bridge as a browser runs it: length-framed JSON messages on its standard input,
// each answered on its standard output, the good ones handed to the window of the session.
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QJsonDocument>
#include <QJsonObject>

#include <signal.h>

#include <cstdint>
#include <cstring>

#include "app/browser_bridge/native_messages.h"
#include "http/cookie_jar.h"
#include "tests/app/session_fixture.h"

namespace {

using qbtest::WaitFor;

using BridgeTest = SessionWindowTest;

// The four length bytes are copied from a uint32_t, so they stand in the machine's own byte order,
// and they count the JSON alone: "{}" makes a frame of 6 bytes whose prefix holds 2. The text is
// not checked, which lets the tests frame broken JSON too.
std::string Framed(const std::string& json) {
    const auto length = static_cast<uint32_t>(json.size());
    std::string frame(sizeof length, '\0');
    std::memcpy(frame.data(), &length, sizeof length);
    return frame + json;
}

// The replies on the bridge's standard output, in order.
std::vector<QJsonObject> Replies(const std::string& out) {
    std::vector<QJsonObject> replies;
    // A reply is read only while its four length bytes are all there, so a shorter tail is
    // ignored. A length that runs past the end gives a cut text, because substr stops at the end,
    // and then ends the loop.
    for (size_t at = 0; at + 4 <= out.size();) {
        uint32_t length = 0;
        std::memcpy(&length, out.data() + at, sizeof length);
        // Text that does not parse becomes an empty object. It still counts as a reply, and its
        // "ok" then reads as false.
        replies.push_back(
            QJsonDocument::fromJson(QByteArray::fromStdString(out.substr(at + 4, length)))
                .object());
        at += 4 + length;
    }
    return replies;
}

// Builds a JSON array: a comma goes before each entry but the first, and no entries give "[]".
// Nothing is escaped, so the addresses must hold no quotes or backslashes.
std::string UrlList(const std::vector<std::string>& urls) {
    std::string list;
    for (const std::string& url : urls) list += (list.empty() ? "\"" : ",\"") + url + "\"";
    return "[" + list + "]";
}

// All messages go through one run of the bridge, so each row also shows that the refusals before
// it left the framing intact. The order of the rows matters: the first and the last are the ones
// that are accepted.
TEST_F(BridgeTest, MessagesReachTheWindowOrAreRefusedWithAReply) {
    OpenSessionWindow();
    const std::string a = Nginx.Url("/files/a.bin");
    const std::string b = Nginx.Url("/files/b.bin");
    // A file a message names is never read: this one would add an address if it were.
    const std::filesystem::path queueFile = Dir / "queue.qbq";
    qbtest::WriteText(queueFile, Nginx.Url("/files/c.bin") + "\r\n");
    std::vector<std::string> page;
    // Exactly 10000 addresses, the largest list accepted; tooMany is the same list with one more.
    // No download is started in this test, so only the addresses count.
    for (int i = 0; i < 10000; ++i) page.push_back(Nginx.Url("/files/page" + std::to_string(i)));
    std::vector<std::string> tooMany = page;
    tooMany.push_back(a);

    // The raw strings keep \r\n as JSON escapes, so they become control characters only once the
    // message is parsed. The javascript row needs the delimiter j because its text holds a
    // parenthesis followed by a quote, which would end a plain raw string. The overlong address is
    // 17 + 9000 = 9017 bytes, over the 8192 allowed. The message of spaces is one byte over its
    // limit, and its whole body has to be passed over before the next length can be read.
    const struct {
        std::string frame;
        std::string error; // empty: taken
    } rows[] = {
        {Framed(R"({"urls": [")" + a + R"(", ")" + b +
                R"("], "referer": "http://localhost/index.html", "cookies": "id=1; theme=dark"})"),
         ""},
        {Framed(R"({"urls": [)"), "not JSON"},
        {Framed(R"([")" + a + R"("])"), "not a JSON object"},
        {Framed(R"({"url": ")" + a + R"("})"), "\"urls\" is not a list"},
        {Framed(R"({"urls": []})"), "\"urls\" is empty"},
        {Framed(R"({"urls": [")" + a + R"(", "file://)" + queueFile.string() + R"("]})"),
         "Not an http or https address: file://"},
        {Framed(R"j({"urls": ["javascript:alert(1)"]})j"), "Not an http or https address"},
        {Framed(R"({"urls": [")" + a + R"(", 7]})"), "an entry of \"urls\" is not a text"},
        {Framed(R"({"urls": [")" + a + R"("], "cookies": "id=1\r\nX-Evil: 1"})"),
         "\"cookies\" holds a control character"},
        {Framed(R"({"urls": [")" + a + R"("], "referer": "file:///etc/passwd"})"),
         "\"referer\" is not an http or https address"},
        {Framed(R"({"urls": [")" + std::string(9000, 'x').insert(0, "http://localhost/") +
                R"("]})"),
         "an address is longer than 8192 bytes"},
        {Framed(R"({"urls": )" + UrlList(tooMany) + "}"), "more than 10000 addresses"},
        {Framed(std::string(app::MostMessageBytes + 1, ' ')), "larger than"},
        // The stream stays in step after all of them.
        {Framed(R"({"urls": )" + UrlList(page) + "}"), ""},
    };
    // The frames are joined without separators; only their lengths tell where one ends.
    std::string input;
    for (const auto& row : rows) input += row.frame;
    qbtest::TProgram bridge({}, Dir, Desktop(), false, input,
                            qbtest::ProgramBeside("quillbatch-bridge"));
    const qbtest::TProgramResult result = Run(bridge);
    EXPECT_EQ(result.Status, 0) << result.Err;
    const std::vector<QJsonObject> replies = Replies(result.Out);
    // The loop below pairs replies with rows by index, so a missing or extra reply has to stop the
    // test here.
    ASSERT_EQ(replies.size(), std::size(rows));
    for (size_t i = 0; i < replies.size(); ++i) {
        SCOPED_TRACE(rows[i].error);
        const QJsonObject& reply = replies[i];
        EXPECT_EQ(reply.value("ok").toBool(), rows[i].error.empty());
        // An accepted row has an empty error, which find locates at position 0 in whatever text
        // there is, so this check bites only on the refused rows.
        EXPECT_NE(reply.value("error").toString().toStdString().find(rows[i].error),
                  std::string::npos)
            << reply.value("error").toString().toStdString();
    }
    EXPECT_EQ(replies.front().value("added").toInt(), 2);
    EXPECT_EQ(replies.back().value("added").toInt(), 10000);
    std::vector<std::string> queue = {a, b};
    queue.insert(queue.end(), page.begin(), page.end());
    // The whole queue is compared, in order: 2 + 10000 = 10002 addresses. A refused message must
    // leave nothing behind, not even a good address that stood before the bad one.
    EXPECT_EQ(Queue(), queue);
}

// The links a browser sends are asked for as the browser would ask: from their page, with its
// cookies, and those go to the links' own host only.
TEST_F(BridgeTest, TheLinksGoWithTheirPageAndTheBrowsersCookies) {
    OpenSessionWindow();
    // The server answers 403 unless both the page and the cookie arrive, so a finished download
    // proves that both were sent. The cookie test is a pattern match, so "id=1; theme=dark" passes
    // it.
    qbtest::TNginxFixture guarded(R"(
        location /guarded/ {
            if ($http_referer != "http://localhost/gallery.html") { return 403; }
            if ($http_cookie !~ "id=1") { return 403; }
        }
    )");
    Sha["g.bin"] = guarded.WriteRandomFile("guarded/g.bin", 4000, 21);
    const std::string link = guarded.Url("/guarded/g.bin");
    qbtest::TProgram bridge({}, Dir, Desktop(), false,
                            Framed(R"({"urls": [")" + link +
                                   R"("], "referer": "http://localhost/gallery.html", )"
                                   R"("cookies": "id=1; theme=dark"})"),
                            qbtest::ProgramBeside("quillbatch-bridge"));
    const qbtest::TProgramResult result = Run(bridge);
    EXPECT_EQ(result.Status, 0) << result.Err;
    ASSERT_EQ(Queue(), std::vector<std::string>{link});
    Download();
    // The outcome and the file are looked at only once the run is over.
    ASSERT_TRUE(WaitForRunOver());
    EXPECT_TRUE(Outcomes["g.bin"].Ok()) << Outcomes["g.bin"].Reason;
    EXPECT_TRUE(Arrived("g.bin"));
    // Kept for the link's host, 127.0.0.1, and for no other.
    for (const TCookie& cookie : Form->Session()->Cookies()->Cookies())
        EXPECT_EQ(cookie.Domain, "127.0.0.1") << cookie.Name;
}

// Only the bus is started here, with no session window opened on it, so the bridge has to bring
// one up itself.
TEST_F(BridgeTest, TheBridgeStartsTheWindowWhenNoneIsOpen) {
    StartBus();
    const std::filesystem::path home = Dir / "home";
    std::filesystem::create_directory(home);
    const std::string a = Nginx.Url("/files/a.bin");
    TEnvironment environment = Desktop(SameUser());
    // The window inherits this environment through the bridge, so HOME has to be set before the
    // bridge starts; what the window keeps under its home then stays in the test's folder.
    environment["HOME"] = home.string();
    qbtest::TProgram bridge({}, Dir, environment, false, Framed(R"({"urls": [")" + a + R"("]})"),
                            qbtest::ProgramBeside("quillbatch-bridge"));
    const qbtest::TProgramResult result = Run(bridge);
    EXPECT_EQ(result.Status, 0) << result.Err;
    const std::vector<QJsonObject> replies = Replies(result.Out);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].value("ok").toBool())
        << replies[0].value("error").toString().toStdString();

    // The window it started holds the name, and remembers what it was given.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(Bus->Address()), "bridge test");
    const QDBusReply<uint> owner =
        bus.interface()->servicePid(QStringLiteral("example.qb.quillbatch"));
    // Without an owner the process number would be 0, and kill with 0 signals the test's own
    // process group, so the test must stop here.
    ASSERT_TRUE(owner.isValid());
    EXPECT_TRUE(WaitFor([&] { return KeptQueue() == std::vector<std::string>{a}; }));
    // Not the test's child: it is gone once the name is.
    kill(static_cast<pid_t>(owner.value()), SIGTERM);
    EXPECT_TRUE(WaitFor([&] {
        return !bus.interface()->isServiceRegistered(QStringLiteral("example.qb.quillbatch"));
    }));
    // The connection is closed by the name it was opened under, so the two texts must match.
    QDBusConnection::disconnectFromBus("bridge test");
}

} // namespace
