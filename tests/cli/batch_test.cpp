// The program run from the command line against a real nginx on loopback, as a script or a
// timer would run it: queues from files, series and page scans, every entry reported on
// standard output, and the exit status.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/batch_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/full_listener.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/program.h"
#include "tests/support/scripted_peer.h"

namespace fs = std::filesystem;
using qbtest::BatchTest;
using qbtest::RunProgram;
using qbtest::SortedLines;
using qbtest::TNginxFixture;
using qbtest::TProgram;
using qbtest::UnknownHost;

namespace {

// The tests share one shape: start the servers, write the queue files or collect the addresses,
// run the program, then check the exit status, the printed lines and the destination folder.
// Servers must exist before the queue, since their addresses carry their ports. Status 0 means
// that no entry failed, 1 that at least one did, 2 that the command was refused or a page to scan
// could not be fetched, and 128 plus the number that a signal ended the run. Transfers run side by
// side, so output is mostly compared sorted. Tests that interrupt a run poll the files it writes
// before they send the signal.
TEST_F(BatchTest, QueueFileOfFilesAllArriveWithoutDisplay) {
    TNginxFixture nginx;
    // The sizes run from nothing to 3 MiB (3 << 20 is 3145728). The empty file must still arrive
    // and be reported, as 0 bytes.
    const struct {
        std::string name;
        size_t size;
    } files[] = {{"empty.bin", 0}, {"small.txt", 1000}, {"large.bin", 3 << 20}, {"d.bin", 70000}};
    std::vector<std::string> queue;
    std::vector<std::string> expectedLines;
    std::vector<std::string> shas;
    for (const auto& file : files) {
        // The last argument differs from file to file: 7, 1007, 3145735 and 70007.
        shas.push_back(nginx.WriteRandomFile("dir/" + file.name, file.size, file.size + 7));
        queue.push_back(nginx.Url("/dir/" + file.name));
        // queue.back() is the address pushed on the line before, so these two lines must keep
        // their order.
        expectedLines.push_back(OkLine(queue.back(), file.name, file.size));
    }
    // Entries may finish in any order, so both sides are compared sorted. Only the expected lines
    // are sorted here: shas stays in the order of files, which the loop at the end relies on.
    std::sort(expectedLines.begin(), expectedLines.end());

    // No display at all: the program must choose the offscreen platform by itself.
    const auto result = RunProgram(Batch({"--queue", QueueFile(queue)}), Work,
                                   {{"QT_QPA_PLATFORM", std::nullopt},
                                    {"DISPLAY", std::nullopt},
                                    {"WAYLAND_DISPLAY", std::nullopt}});

    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(SortedLines(result.Out), expectedLines);
    // Standard error is no terminal here: no progress lines.
    EXPECT_EQ(result.Err, "");
    for (size_t i = 0; i < std::size(files); ++i) {
        EXPECT_EQ(qbtest::Sha256File(Dest / files[i].name), shas[i]) << files[i].name;
    }
}

// Each slot keeps its connection for its next entry: nginx numbers its connections, and a
// queue of six files from one server, two at a time, sees at most two numbers.
// Without a display, addresses alone are downloaded and the program ends with the run, as
// other command-line downloaders do; and such a run never loads the window's libraries, so no
// widget, font or screen can be touched by it.
TEST_F(BatchTest, WithoutADisplayAddressesAloneDownloadAndNoWindowIsLoaded) {
    const qbtest::TEnvironment noDisplay = {{"QT_QPA_PLATFORM", std::nullopt},
                                            {"DISPLAY", std::nullopt},
                                            {"WAYLAND_DISPLAY", std::nullopt}};
    TNginxFixture nginx;
    const std::string sha = nginx.WriteRandomFile("a.bin", 1000, 3);
    const std::string url = nginx.Url("/a.bin");
    const auto result = RunProgram({"-d", Dest.string(), url}, Work, noDisplay);
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Out, OkLine(url, "a.bin", 1000) + "\n");
    EXPECT_EQ(qbtest::Sha256File(Dest / "a.bin"), sha);

    // A server that takes the request and never answers holds the run while its libraries are
    // looked at.
    qbtest::TScriptedPeer held({{qbtest::ExpectRequest, qbtest::Silent}});
    TProgram program({"--headless", "-d", Dest.string(), held.Url("/held.bin")}, Work);
    ASSERT_TRUE(held.Wait());
    const std::string maps =
        qbtest::ReadFileBytes("/proc/" + std::to_string(program.ProcessId()) + "/maps");
    EXPECT_NE(maps.find("libQt6Core"), std::string::npos);
    for (const char* library : {"libQt6Widgets", "libQt6Gui", "libfontconfig", "libfreetype"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
    program.Signal(SIGINT);
    EXPECT_EQ(program.Wait().Status, 130);
}

// Each slot keeps its connection for its next entry: nginx numbers its connections, and a
// queue of six files from one server, two at a time, sees at most two numbers.
TEST_F(BatchTest, EachSlotKeepsItsConnectionForItsNextEntry) {
    // nginx answers from its configuration with the connection's number as the body, so what lands
    // in the folder tells which connection carried that file.
    TNginxFixture nginx(R"(location /c/ { return 200 "$connection"; })");
    std::vector<std::string> queue;
    // Six different names, 1.txt to 6.txt, so that no entry is skipped or has to wait for another
    // of the same name.
    for (int i = 1; i <= 6; ++i) queue.push_back(nginx.Url("/c/" + std::to_string(i) + ".txt"));

    const auto result = RunProgram(Batch({"--queue", QueueFile(queue)}), Work);

    EXPECT_EQ(result.Status, 0) << result.Err;
    std::set<std::string> connections;
    for (int i = 1; i <= 6; ++i) {
        const std::string number = qbtest::ReadFileBytes(Dest / (std::to_string(i) + ".txt"));
        // Empty bodies would collapse into a single member of the set and satisfy the count below,
        // so emptiness is checked separately.
        EXPECT_FALSE(number.empty()) << i;
        connections.insert(number);
    }
    // A bound and not an equality: one slot may serve the whole queue if the other never gets an
    // entry. A fresh connection for each file would give six numbers.
    EXPECT_LE(connections.size(), 2u);
}

// Four entries fail in four different ways ahead of two good ones. The good ones must still
// arrive, and the run must still end with status 1.
TEST_F(BatchTest, FailedEntriesAreReportedAndTheOthersStillArrive) {
    TNginxFixture nginx;
    // Kept alive for the whole test, because its port number is part of the expected message.
    qbtest::TRefusedPort refused;
    const std::string goodSha = nginx.WriteRandomFile("good.bin", 200000);
    const std::string lastSha = nginx.WriteRandomFile("last.bin", 5000, 2);
    const std::string missing = nginx.Url("/missing.bin");
    const std::string refusedUrl = refused.Url("/refused.bin");
    const std::string unknownUrl = "http://" + UnknownHost + "/unknown.bin";
    // A server that announces more than it sends before it closes.
    qbtest::TScriptedPeer shortPeer(
        {{qbtest::ExpectRequest,
          qbtest::Send("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(400, 'x')),
          qbtest::Close}});
    const std::string shortUrl = shortPeer.Url("/short.bin");
    const std::string good = nginx.Url("/good.bin");
    // The same server under the name localhost, so one of the good entries depends on a host name
    // that does resolve.
    const std::string last = nginx.Url("/last.bin", "localhost");

    // Both queue files are written before the program starts. QueueFile truncates what it opens,
    // so the second needs its own name or it would replace the four failing entries. With no
    // retries a failure is final at once, and its line ends without a count of tries.
    const auto result = RunProgram(
        Batch({"--retries", "0", "--queue", QueueFile({missing, refusedUrl, unknownUrl, shortUrl}),
               "--queue", QueueFile({good, last}, "more.txt")}),
        Work);

    EXPECT_EQ(result.Status, 1) << result.Err;
    const std::vector<std::string> lines = SortedLines(result.Out);
    // One line for each of the six entries. The assertion stops the test here, because the checks
    // below mean little if the count is wrong.
    ASSERT_EQ(lines.size(), 6u) << result.Out;
    std::vector<std::string> failed;
    for (const std::string& line : lines) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test:
        // a "failed " further along does not count.
        if (line.rfind("failed ", 0) == 0) failed.push_back(line);
    }
    ASSERT_EQ(failed.size(), 4u) << result.Out;
    // Each reason says what happened, and to whom.
    for (const std::string& line : {"failed " + missing + ": HTTP 404 Not Found",
                                    "failed " + shortUrl + ": short body: 400 of 1000 bytes",
                                    "failed " + refusedUrl + ": Connection refused by 127.0.0.1:" +
                                        std::to_string(refused.Port()),
                                    "failed " + unknownUrl + ": Host not found: " + UnknownHost}) {
        // Whole lines are compared, so a reason with anything added before or after it does not
        // pass.
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << result.Out;
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), OkLine(good, "good.bin", 200000)), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), OkLine(last, "last.bin", 5000)), lines.end());
    EXPECT_EQ(qbtest::Sha256File(Dest / "good.bin"), goodSha);
    EXPECT_EQ(qbtest::Sha256File(Dest / "last.bin"), lastSha);
    // Nothing of a failure under a file's own name: no error page, and the start of the cut
    // file waits in its .part.
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"good.bin", "last.bin", "short.bin.part"}));
    // Exactly the bytes that came before the close, the same 400 that the failure line names.
    EXPECT_EQ(fs::file_size(Dest / "short.bin.part"), 400u);
    // Work is the program's working folder, and neither of these files may be left in it after the
    // run.
    EXPECT_FALSE(fs::exists(Work / "Temp1.txt") || fs::exists(Work / "Temp2.txt"));
}

// Runs the same series twice over a folder that already holds img009.jpg. The first pass must
// leave that file alone, the second must replace it.
TEST_F(BatchTest, SequenceIsAppendedToTheLoadedQueueAndSkipsFilesAlreadyThere) {
    TNginxFixture nginx;
    std::vector<std::string> shas;
    // Writes img008.jpg to img011.jpg: the extra "0" goes in only below 10, so 8 gives img008 and
    // 10 gives img010. Sizes are 1008 to 1011 bytes, and shas[0] to shas[3] stand for the numbers
    // 8 to 11.
    for (int n = 8; n <= 11; ++n) {
        shas.push_back(nginx.WriteRandomFile("pics/img0" + std::string(n < 10 ? "0" : "") +
                                                 std::to_string(n) + ".jpg",
                                             1000 + n, n));
    }
    const std::string extraSha = nginx.WriteRandomFile("extra.bin", 4321);
    // This text differs from the server's img009.jpg, so the hash at the end shows which of the
    // two the folder holds.
    const std::string kept = "already here\n";
    std::ofstream(Dest / "img009.jpg", std::ios::binary) << kept;

    // The order of the passes matters. Skipping must come first, while the local img009.jpg is
    // untouched. The images stay in the folder afterwards, so the second pass has four existing
    // files to overwrite.
    for (const bool skip : {true, false}) {
        SCOPED_TRACE(skip ? "skipping existing files" : "--no-skip-existing");
        // --sequence takes the address, the name, the first and last number and the ending as five
        // separate arguments. With --digits 3 the number 8 becomes 008 and 11 becomes 011. The
        // address has no slash at its end, yet the expected lines have one between pics and the
        // name.
        std::vector<std::string> options{"--queue",    QueueFile({nginx.Url("/extra.bin")}),
                                         "--sequence", nginx.Url("/pics"),
                                         "img",        "8",
                                         "11",         ".jpg",
                                         "--digits",   "3"};
        if (!skip) options.push_back("--no-skip-existing");
        const auto result = RunProgram(Batch(options), Work);

        EXPECT_EQ(result.Status, 0) << result.Err;
        std::vector<std::string> expected{OkLine(nginx.Url("/extra.bin"), "extra.bin", 4321)};
        for (int n : {8, 9, 10, 11}) {
            const std::string name =
                std::string(n < 10 ? "img00" : "img0") + std::to_string(n) + ".jpg";
            // A skipped entry prints no line and does not change the exit status, which stays 0.
            if (skip && n == 9) continue;
            expected.push_back(OkLine(nginx.Url("/pics/") + name, name, 1000 + n));
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(SortedLines(result.Out), expected);
        EXPECT_EQ(DestFiles(), (std::vector<std::string>{"extra.bin", "img008.jpg", "img009.jpg",
                                                         "img010.jpg", "img011.jpg"}));
        EXPECT_EQ(qbtest::Sha256File(Dest / "img008.jpg"), shas[0]);
        EXPECT_EQ(qbtest::Sha256File(Dest / "img011.jpg"), shas[3]);
        // shas[1] belongs to number 9. When skipping, the file must still hash to the local text.
        EXPECT_EQ(qbtest::Sha256File(Dest / "img009.jpg"),
                  skip ? qbtest::Sha256Hex(kept) : shas[1]);
        EXPECT_EQ(qbtest::Sha256File(Dest / "extra.bin"), extraSha);
        fs::remove(Dest / "extra.bin");
    }
}

// Scans one page in two ways: for its links, with a filter, and for its pictures, with other
// markers and another base address.
TEST_F(BatchTest, PageScanBuildsTheQueueFromTheLinksOfThePage) {
    TNginxFixture nginx;
    // Two links share a line and so do the two pictures, so a scan that took one match from a line
    // would come up short.
    nginx.WriteFile("files/index.html", "<html><body>\r\n"
                                        "<a href=\"a.zip\">a</a> <a href=\"B.zip\">B</a>\r\n"
                                        "<a href=\"thumb-c.zip\">c</a>\r\n"
                                        "<img src=\"pic1.jpg\"><img src=\"pic2.jpg\">\r\n"
                                        "</body></html>\r\n");
    const std::string aSha = nginx.WriteRandomFile("files/a.zip", 3000, 1);
    const std::string bSha = nginx.WriteRandomFile("files/B.zip", 4000, 2);
    // The file does exist on the server, so its absence from the folder can only come from the
    // filter and not from a 404.
    nginx.WriteRandomFile("files/thumb-c.zip", 5000, 3);
    // The pictures lie in images, not beside the page in files, so they can be fetched only if
    // --base replaces the page's own folder.
    const std::string pic1Sha = nginx.WriteRandomFile("images/pic1.jpg", 6000, 4);
    const std::string pic2Sha = nginx.WriteRandomFile("images/pic2.jpg", 7000, 5);
    const std::string page = nginx.Url("/files/index.html");

    // The files of a case must be listed in byte order, because their names are compared with the
    // sorted DestFiles: B.zip comes before a.zip, as capitals sort first. The filter is written
    // THUMB while the link says thumb, so it has to match without regard to case.
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::pair<std::string, std::string>> files; // name, SHA-256
    } cases[] = {
        {"links with the page's folder as base, filtered",
         {"--scan", page, "--filter", "THUMB"},
         {{"B.zip", bSha}, {"a.zip", aSha}}},
        {"pictures with another base",
         {"--scan", page, "--start", "src=\"", "--end", ".jpg", "--base", nginx.Url("/images")},
         {{"pic1.jpg", pic1Sha}, {"pic2.jpg", pic2Sha}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto result = RunProgram(Batch(row.options), Work);

        EXPECT_EQ(result.Status, 0) << result.Err;
        // Only the number of lines is checked here. Names and contents are checked through the
        // folder.
        EXPECT_EQ(SortedLines(result.Out).size(), row.files.size()) << result.Out;
        std::vector<std::string> names;
        for (const auto& [name, sha] : row.files) {
            names.push_back(name);
            EXPECT_EQ(qbtest::Sha256File(Dest / name), sha) << name;
        }
        EXPECT_EQ(DestFiles(), names);
        // Both cases download into the same folder, and what one leaves behind would spoil the
        // next one's list of files.
        for (const auto& entry : fs::directory_iterator(Dest)) fs::remove(entry.path());
    }
}

// Every name on a page stands for an address relative to the one the page came from, written
// as HTML text: a folder listing asked for without its final "/" (which the server answers with
// a redirect to the folder), and a listing that writes "&" as "&amp;" and links "./name".
TEST_F(BatchTest, PageScanQueuesTheAddressesThePageLinksTo) {
    TNginxFixture nginx("location /pub/ { autoindex on; }");
    struct TFile {
        std::string name;
        size_t size;
        std::string sha;
    };
    const auto file = [&](const std::string& folder, const std::string& name, size_t size) {
        return TFile{name, size, nginx.WriteRandomFile(folder + name, size, size)};
    };
    const std::vector<TFile> pub = {file("pub/", "a.bin", 3000), file("pub/", "b.bin", 200000)};
    nginx.WriteFile("listing/index.html", "<a href=\"../\">../</a>\r\n"
                                          "<a href=\"amp&amp;er.bin\">amp&amp;er.bin</a>\r\n"
                                          "<a href=\"./dot.bin\">dot.bin</a>\r\n");
    const std::vector<TFile> listing = {file("listing/", "amp&er.bin", 4000),
                                        file("listing/", "dot.bin", 5000)};

    const struct {
        std::string page, folder;
        const std::vector<TFile>& files;
    } cases[] = {
        {nginx.Url("/pub"), nginx.Url("/pub/"), pub},
        {nginx.Url("/listing/"), nginx.Url("/listing/"), listing},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.page);
        const auto result = RunProgram(Batch({"--scan", row.page, "--end", ".bin"}), Work);

        EXPECT_EQ(result.Status, 0) << result.Err;
        std::vector<std::string> lines;
        std::vector<std::string> names;
        for (const TFile& f : row.files) {
            lines.push_back(OkLine(row.folder + f.name, f.name, f.size));
            names.push_back(f.name);
            EXPECT_EQ(qbtest::Sha256File(Dest / f.name), f.sha) << f.name;
        }
        EXPECT_EQ(SortedLines(result.Out), lines);
        EXPECT_EQ(DestFiles(), names);
        for (const auto& entry : fs::directory_iterator(Dest)) fs::remove(entry.path());
    }
}

TEST_F(BatchTest, BadOptionsEndWithStatusTwoAndDownloadNothing) {
    TNginxFixture nginx;
    nginx.WriteRandomFile("a.bin", 1000);
    const std::string queue = QueueFile({nginx.Url("/a.bin")});
    const std::string missingFolder = (Work / "no-such-folder").string();
    const std::string seq = nginx.Url("/");

    const struct {
        std::vector<std::string> arguments;
        std::string message;
        bool window = false; // with a display, where a queue alone is not downloaded
    } cases[] = {
        {{"--dest", missingFolder, "--queue", queue, "--download", "--quit"}, "does not exist"},
        {{"--dest", queue, "--queue", queue, "--download", "--quit"}, "is not a folder"},
        {Batch({"--queue", queue, "--bogus"}), "Unknown option 'bogus'"},
        {Batch({"--queue", queue, "a\nb"}), "an address argument holds a control character"},
        {Batch({"--queue", queue, ""}), "an address argument is empty"},
        {Batch({"-i", "-", "-i", "-"}), "may be given only once"},
        {{"-d", Dest.string(), "--queue", queue, "--quiet"}, "--quiet needs --download", true},
        {{"-d", Dest.string(), "--queue", queue, "--summary"}, "--summary needs --download", true},
        {Batch({"--queue", queue, "--timeout", "-1"}), "--timeout: \"-1\" is not a whole number"},
        {Batch({"--queue", queue, "--timeout", "5s"}), "from 0 to 86400"},
        {Batch({"--queue", queue, "--retries", "101"}), "--retries: \"101\" is not a whole"},
        {Batch({"--queue", queue, "--retries", "1", "--retries", "2"}), "only once"},
        {Batch({"--queue", queue, "--digits", "3"}), "--digits belongs to --sequence"},
        {Batch({"--queue", queue, "--sequence", seq, "img", "1"}), "five values"},
        {Batch({"--sequence", seq, "img", "1", "3", ".jpg", "--digits", "10"}), "1 to 9"},
        {Batch({"--sequence", seq, "img", "x1", "3", ".jpg"}), "'x1' is not a valid integer value"},
        {Batch({"--queue", queue, "--sequence", seq, "img", "5", "3", ".jpg"}), "No files!"},
        {Batch({"--sequence", seq, "img", "1", "99999999", ".jpg"}),
         "one queue takes at most 1000000"},
        {Batch({"--queue", queue, "--filter", "thumb"}), "--filter belongs to --scan"},
        {Batch({"--queue", queue, "--limit-rate", "2G"}),
         "--limit-rate: \"2G\" is not a speed such as 500k or 2M"},
        {Batch({"--queue", queue, "--checksums", queue}), "line 1: not a checksum line"},
        {Batch({"--queue", queue, "--checksums", (Work / "none.sha256").string()}),
         "--checksums: Cannot read the checksum list"},
        {Batch({"--queue", (Work / "missing.txt").string()}), "missing.txt"},
        // A page that cannot be fetched: https asked of a plain http server.
        {Batch({"--queue", queue, "--scan", "https" + nginx.Url("/index.html").substr(4)}),
         "TLS: wrong version number"},
        // An error page is no page to scan.
        {Batch({"--queue", queue, "--scan", nginx.Url("/missing/index.html")}),
         "HTTP 404 Not Found"},
        {{"--dest", Dest.string(), "--queue", queue, "--quit"}, "--quit needs --download", true},
        // Without a window and without a queue there is nothing to do, and nobody to do it.
        {{"--headless", "--dest", Dest.string()}, "give --download and --quit"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.message);
        // The refusal comes before any window would open.
        const auto result = RunProgram(row.arguments, Work,
                                       {{"QT_QPA_PLATFORM", row.window ? "xcb" : "offscreen"}});

        EXPECT_EQ(result.Status, 2) << result.Err;
        EXPECT_NE(result.Err.find(row.message), std::string::npos) << result.Err;
        EXPECT_EQ(result.Out, "");
        EXPECT_TRUE(DestFiles().empty());
    }
}

// Neither option needs a queue or a destination, and help must also work with DISPLAY unset.
TEST_F(BatchTest, HelpAndVersion) {
    const auto help = RunProgram({"--help"}, Work, {{"DISPLAY", std::nullopt}});
    EXPECT_EQ(help.Status, 0);
    for (const char* option : {"--dest <DIR>",
                               "--queue <FILE>",
                               "--sequence <ADDRESS NAME FIRST LAST EXT>",
                               "--digits <N>",
                               "--scan <PAGE_URL>",
                               "--start <TEXT>",
                               "--end <TEXT>",
                               "--filter <TEXT>",
                               "--base <URL>",
                               "--no-skip-existing",
                               "--auto-refresh",
                               "--download",
                               "--quit",
                               "--headless",
                               "--help",
                               "--version",
                               "Usage: quillbatch [options] [URL...]",
                               "-d, --dest <DIR>",
                               "-i, --queue <FILE>",
                               "--quiet",
                               "--summary"}) {
        // A search for part of the text, so the layout and the descriptions may change freely, but
        // the option's name and its value's name may not.
        EXPECT_NE(help.Out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(help.Out.find("screenshots"), std::string::npos);

    const auto version = RunProgram({"--version"}, Work);
    EXPECT_EQ(version.Status, 0);
    // The version macro is joined to the literals around it by the compiler, so it must itself be
    // a string literal. The comparison is exact: one line and nothing else.
    EXPECT_EQ(version.Out, "quillbatch " QB_PROJECT_VERSION "\n");
}

// The habits of the other command-line downloaders: addresses as arguments, the short forms
// of the folder and the queue file, and a queue piped in on standard input.
TEST_F(BatchTest, AddressesFromArgumentsAndStandardInput) {
    TNginxFixture nginx;
    // The three arrays are matched by index, and the sizes follow from it: 1000, 2000 and 3000
    // bytes. Only expectedLines is sorted later.
    const std::vector<std::string> names{"piped.bin", "first.bin", "second.bin"};
    std::vector<std::string> shas;
    std::vector<std::string> expectedLines;
    for (size_t i = 0; i < names.size(); ++i) {
        shas.push_back(nginx.WriteRandomFile(names[i], 1000 * (i + 1), i));
        expectedLines.push_back(OkLine(nginx.Url("/" + names[i]), names[i], 1000 * (i + 1)));
    }
    std::sort(expectedLines.begin(), expectedLines.end());

    // The "-" after -i makes the program read its queue from standard input, and the last argument
    // here is that input. The options are spelled out instead of built by Batch, because Batch
    // would use the long --dest.
    const auto result = RunProgram({"-d", Dest.string(), "-i", "-", nginx.Url("/first.bin"),
                                    nginx.Url("/second.bin"), "--download", "--quit"},
                                   Work, {}, false, nginx.Url("/piped.bin") + "\r\n");

    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(SortedLines(result.Out), expectedLines);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(qbtest::Sha256File(Dest / names[i]), shas[i]) << names[i];
}

// Credentials in an address go to its server; its password never reaches the output.
TEST_F(BatchTest, PasswordsInAddressesAreNotShown) {
    TNginxFixture nginx;
    const std::string sha = nginx.WriteRandomFile("a.bin", 1000, 1);
    const std::string port = std::to_string(nginx.Port());
    // Builds the real addresses as well as the ones expected in the output, where "user:***" takes
    // the place of "user:secret". The user name stays visible.
    auto address = [&](const std::string& credentials, const std::string& path) {
        return "http://" + credentials + "@127.0.0.1:" + port + path;
    };

    // One entry succeeds and one fails, so the hiding is checked in both kinds of line.
    const auto result = RunProgram(
        Batch({address("user:secret", "/a.bin"), address("user:secret", "/missing.bin")}), Work);

    EXPECT_EQ(result.Status, 1) << result.Err;
    EXPECT_EQ(SortedLines(result.Out),
              SortedLines(OkLine(address("user:***", "/a.bin"), "a.bin", 1000) + "\nfailed " +
                          address("user:***", "/missing.bin") + ": HTTP 404 Not Found\n"));
    // Standard output and standard error are searched together, so the password may not turn up in
    // a message on either.
    EXPECT_EQ((result.Out + result.Err).find("secret"), std::string::npos);
    EXPECT_EQ(qbtest::Sha256File(Dest / "a.bin"), sha);
}

// --quiet keeps only the failures; --summary closes the output with the run's figures.
TEST_F(BatchTest, QuietAndSummary) {
    TNginxFixture nginx;
    nginx.WriteRandomFile("one.bin", 2048);
    nginx.WriteRandomFile("two.bin", 3000);
    // Five bytes against the server's 3000: the skip goes by the name alone and does not compare
    // sizes.
    std::ofstream(Dest / "two.bin") << "there";
    const std::string missing = nginx.Url("/missing.bin");
    // One address for each outcome: arrives, is skipped, fails. The expectations below use urls[0]
    // as the one that arrives.
    const std::vector<std::string> urls{nginx.Url("/one.bin"), nginx.Url("/two.bin"), missing};

    const struct {
        std::vector<std::string> options;
        bool okLine;
        bool summary;
    } rows[] = {{{"--quiet"}, false, false},
                {{"--summary"}, true, true},
                {{"--quiet", "--summary"}, false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.options.size() == 2 ? "both" : row.options[0]);
        // The addresses follow the options as plain arguments, and Batch then puts the destination
        // before them and --download --quit after them.
        std::vector<std::string> arguments = row.options;
        arguments.insert(arguments.end(), urls.begin(), urls.end());
        const auto result = RunProgram(Batch(arguments), Work);
        // The 404's error page is kept too; both would be skipped by the next row.
        fs::remove(Dest / "one.bin");
        fs::remove(Dest / "missing.bin");

        // Leaving out lines does not change the status: the missing file makes it 1 in all three
        // rows.
        EXPECT_EQ(result.Status, 1) << result.Err;
        std::vector<std::string> lines = SortedLines(result.Out);
        std::vector<std::string> rest;
        std::string summary;
        // Takes the summary out of the sorted lines, since its running time differs from run to
        // run and it cannot be compared as a whole like the others.
        for (const std::string& line : lines) {
            if (line.find(" skipped, ") != std::string::npos)
                summary = line;
            else
                rest.push_back(line);
        }
        std::vector<std::string> expected{"failed " + missing + ": HTTP 404 Not Found"};
        // The skipped two.bin has no line of its own in any row; only the summary counts it.
        if (row.okLine) expected.push_back(OkLine(urls[0], "one.bin", 2048));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rest, expected);
        if (row.summary) {
            // The 2048 bytes are one.bin alone: neither the skipped file nor the failed one adds
            // to the sum. The check stops before the time.
            EXPECT_EQ(summary.rfind("1 ok, 1 failed, 1 skipped, 2048 bytes in ", 0), 0u) << summary;
            EXPECT_EQ(summary.back(), 's');
            // It is the closing line.
            EXPECT_EQ(result.Out.substr(result.Out.size() - summary.size() - 1), summary + "\n");
        } else {
            EXPECT_EQ(summary, "");
        }
    }
}

// With a terminal on standard error the program also reports its progress there. The queue again
// has one file that arrives, one already there and one that is missing.
TEST_F(BatchTest, ProgressGoesToAnErrorTerminal) {
    TNginxFixture nginx;
    nginx.WriteRandomFile("one.bin", 2048);
    nginx.WriteRandomFile("two.bin", 3000);
    std::ofstream(Dest / "two.bin") << "there";

    // The final true asks for a terminal as standard error; the other runs go without one.
    const auto result = RunProgram(
        Batch({"--queue",
               QueueFile({nginx.Url("/one.bin"), nginx.Url("/two.bin"), nginx.Url("/three.bin")})}),
        Work, {}, true);

    EXPECT_EQ(result.Status, 1);
    // Three entries, of which two.bin is already there. The missing three.bin still counts as one
    // to download, as its absence is not known yet.
    EXPECT_NE(result.Err.find("2 files to download, 1 already there"), std::string::npos)
        << result.Err;
    // 2048 bytes are shown as 2.0 KiB, and the file by its name instead of its address and path.
    // What stands before the bracket is left open.
    EXPECT_NE(result.Err.find("] ok one.bin (2.0 KiB)"), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find("] failed three.bin: HTTP 404 Not Found"), std::string::npos)
        << result.Err;
    // The closing line differs from the one of --summary: a semicolon after the counts, and the
    // size in KiB.
    EXPECT_NE(result.Err.find("1 ok, 1 failed, 1 skipped; 2.0 KiB in "), std::string::npos)
        << result.Err;
}

// Stopping a batch aborts its transfers: the files in transfer stay only as .part files, and
// the files finished before stay.
TEST_F(BatchTest, SignalsAbortTheRunAndLeaveOnlyPartFiles) {
    // At 40 KiB a second, 8 MiB take about 205 seconds, well beyond the 60 seconds the test waits.
    // The big files therefore cannot be complete when the signal comes.
    TNginxFixture nginx("location /slow/ { limit_rate 40k; }");
    const std::string doneSha = nginx.WriteRandomFile("done.bin", 10000);
    nginx.WriteRandomFile("slow/big1.bin", 8 << 20, 1);
    nginx.WriteRandomFile("slow/big2.bin", 8 << 20, 2);
    // done.bin must come first. With two transfers at a time, big2.bin starts only when a slot is
    // free, and the slow big1.bin does not free one. So once both .part files have bytes, done.bin
    // has finished.
    const std::string queue = QueueFile(
        {nginx.Url("/done.bin"), nginx.Url("/slow/big1.bin"), nginx.Url("/slow/big2.bin")});

    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        TProgram program(Batch({"--queue", queue}), Work);
        // Wait until both slow transfers have written part of their files.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // PartSize gives -1 for a missing file, so the test for more than 0 covers both a missing
        // and an empty .part.
        while (std::chrono::steady_clock::now() < limit &&
               !(PartSize("big1.bin") > 0 && PartSize("big2.bin") > 0)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The loop also ends when its time is up, so the condition is checked once more before the
        // signal is sent.
        ASSERT_TRUE(PartSize("big1.bin") > 0 && PartSize("big2.bin") > 0);
        program.Signal(signal);
        const auto result = program.Wait(60000);

        // SIGTERM is 15 and gives 143, SIGINT is 2 and gives 130, as a shell would report them.
        EXPECT_EQ(result.Status, 128 + signal) << result.Err;
        EXPECT_EQ(DestFiles(),
                  (std::vector<std::string>{"big1.bin.part", "big2.bin.part", "done.bin"}));
        EXPECT_EQ(qbtest::Sha256File(Dest / "done.bin"), doneSha);
        EXPECT_NE(result.Out.find("ok " + nginx.Url("/done.bin")), std::string::npos) << result.Out;
        EXPECT_FALSE(fs::exists(Work / "Temp1.txt") || fs::exists(Work / "Temp2.txt"));
        // The second signal needs an empty folder: an old .part would satisfy the wait before the
        // new run had written anything, and done.bin would be skipped and not reported as ok.
        for (const char* name : {"done.bin", "big1.bin.part", "big2.bin.part"})
            fs::remove(Dest / name);
    }

    // While the page of a scan is still coming, nothing has been queued yet.
    nginx.WriteFile("slow/page.html",
                    "<a href=\"big1.bin\">\r\n" + std::string(4 << 20, 'a') + "\r\n");
    // The 4 MiB page needs about 102 seconds at this rate, so it is still arriving when the signal
    // is sent. Its only link stands at the very start, so an entry queued too early would have the
    // time to show.
    TProgram program(Batch({"--scan", nginx.Url("/slow/page.html"), "--end", ".bin"}), Work);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A growing Temp1.htm in the working folder is the sign that the page is arriving. Its
    // existence is tested first because file_size throws for a missing file.
    while (std::chrono::steady_clock::now() < limit &&
           !(fs::exists(Work / "Temp1.htm") && fs::file_size(Work / "Temp1.htm") > 0)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    program.Signal(SIGINT);
    const auto result = program.Wait(60000);
    EXPECT_EQ(result.Status, 130) << result.Err;
    EXPECT_EQ(result.Out, "");
    EXPECT_TRUE(DestFiles().empty());
}

// Two addresses with one file name never write into one file at once: the later waits for the
// earlier to end, and then the skip rule decides.
TEST_F(BatchTest, SameNamedEntriesTakeTurns) {
    TNginxFixture nginx;
    // Both files have the same name and the same size, so only the hash tells which one ended up
    // in the folder.
    const std::string v1Sha = nginx.WriteRandomFile("v1/setup.zip", 3 << 20, 1);
    const std::string v2Sha = nginx.WriteRandomFile("v2/setup.zip", 3 << 20, 2);
    const std::string v1 = nginx.Url("/v1/setup.zip");
    const std::string v2 = nginx.Url("/v2/setup.zip");
    // When skipping, the second address finds the first one's file and gets no line. Otherwise
    // both are downloaded and the later one's content stays.
    const struct {
        bool skip;
        std::vector<std::string> lines;
        std::string sha;
    } cases[] = {
        {true, {OkLine(v1, "setup.zip", 3 << 20)}, v1Sha},
        {false, {OkLine(v1, "setup.zip", 3 << 20), OkLine(v2, "setup.zip", 3 << 20)}, v2Sha},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skip);
        // Clears the result of the case before. In the first round there is nothing to remove,
        // which is no error for fs::remove.
        fs::remove(Dest / "setup.zip");
        std::vector<std::string> options{"--queue", QueueFile({v1, v2})};
        if (!c.skip) options.push_back("--no-skip-existing");
        const auto result = RunProgram(Batch(options), Work);
        EXPECT_EQ(result.Status, 0) << result.Err;
        std::string out;
        for (const std::string& line : c.lines) out += line + "\n";
        // Compared without sorting, because the order is the point here: the first address must
        // have finished before the second one is reported.
        EXPECT_EQ(result.Out, out);
        EXPECT_EQ(DestFiles(), std::vector<std::string>{"setup.zip"});
        EXPECT_EQ(qbtest::Sha256File(Dest / "setup.zip"), c.sha);
    }
}

// A run killed outright mid-transfer leaves the start of its file in the .part; the same queue
// run again goes on from there and the file ends up equal to the server's, byte for byte.
TEST_F(BatchTest, KilledRunIsResumedByTheSameQueue) {
    // The first MiB of every connection comes fast, the rest slowly: the first run is caught
    // in the slow stretch, and the rest fits in the resumed run's fast start.
    TNginxFixture nginx("location /slow/ { limit_rate_after 1m; limit_rate 40k; }");
    // 1.5 MiB, or 1572864 bytes. The last 512 KiB take about 13 seconds at 40 KiB a second, which
    // is the time in which the run can be caught.
    const size_t size = (1 << 20) + (512 << 10);
    const std::string sha = nginx.WriteRandomFile("slow/big.bin", size, 9);
    const std::string url = nginx.Url("/slow/big.bin");
    const std::string queue = QueueFile({url});

    {
        // The inner block ends this program object before the next run takes up the same .part
        // file.
        TProgram program(Batch({"--queue", queue}), Work);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits for the first full MiB on disk, which is where the slow stretch begins. A .part
        // that does not exist yet counts as -1 and keeps the loop going.
        while (std::chrono::steady_clock::now() < limit && PartSize("big.bin") < (1 << 20))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(PartSize("big.bin"), 1 << 20);
        // SIGKILL cannot be caught, so the program has no chance to tidy up or save anything: what
        // can be resumed is what it had already written.
        program.Signal(SIGKILL);
        EXPECT_EQ(program.Wait(60000).Status, 128 + SIGKILL);
    }
    // Read only after the process has ended, when the file can no longer grow. The resumed run
    // must name exactly this number.
    const int64_t kept = PartSize("big.bin");
    // A file that was already complete would leave nothing to resume, and the run below would test
    // something else.
    ASSERT_LT(kept, static_cast<int64_t>(size));
    EXPECT_EQ(DestFiles(), std::vector<std::string>{"big.bin.part"});

    const auto result = RunProgram(Batch({"--queue", queue}), Work);

    EXPECT_EQ(result.Status, 0) << result.Err;
    // Written out because OkLine closes its bracket right after the bytes. The size is that of the
    // whole file, not of the part fetched by this run.
    EXPECT_EQ(result.Out, "ok " + url + " -> " + Target("big.bin") + " (" + std::to_string(size) +
                              " bytes, resumed at " + std::to_string(kept) + ")\n");
    EXPECT_EQ(DestFiles(), std::vector<std::string>{"big.bin"});
    // The hash shows that the two parts join without a gap or an overlap, which the right size
    // alone would not prove.
    EXPECT_EQ(qbtest::Sha256File(Dest / "big.bin"), sha);

    // A run stopped between the last byte and the rename left a whole .part: the server's
    // "nothing more" completes it.
    fs::rename(Dest / "big.bin", Dest / "big.bin.part");
    const auto whole = RunProgram(Batch({"--queue", queue}), Work);
    EXPECT_EQ(whole.Status, 0) << whole.Err;
    // Both numbers are the full 1572864: the resume point is the end of the file.
    EXPECT_EQ(whole.Out, "ok " + url + " -> " + Target("big.bin") + " (" + std::to_string(size) +
                             " bytes, resumed at " + std::to_string(size) + ")\n");
    EXPECT_EQ(DestFiles(), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(qbtest::Sha256File(Dest / "big.bin"), sha);
}

// Silence ends a transfer after the set time, wherever it comes; a server that keeps sending,
// however slowly, is alive.
TEST_F(BatchTest, SilenceTimesOutAndADripDoesNot) {
    using qbtest::Pause;
    using qbtest::Send;
    // Announces 1000 bytes, of which the peer that stops sends 300, so its silence falls in the
    // middle of a body.
    const std::string header = "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n";
    qbtest::TSilentServer silent;
    qbtest::TScriptedPeer stops(
        {{qbtest::ExpectRequest, Send(header + std::string(300, 'x')), qbtest::Silent}});
    qbtest::TConn drip{qbtest::ExpectRequest, Send("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n")};
    // Four bytes, each after a pause of 600 ms: no gap reaches the 1 second limit, but the whole
    // body takes 2.4 seconds. A limit on the total time would wrongly end this transfer.
    for (const char byte : std::string("drip")) {
        drip.push_back(Pause(600));
        drip.push_back(Send(std::string(1, byte)));
    }
    drip.push_back(qbtest::Close);
    qbtest::TScriptedPeer dripping({drip});
    // A server whose accept queue is full never lets the connect through.
    qbtest::TFullListener full;
    const std::string silentUrl = silent.Url("/silent.bin");
    const std::string stopsUrl = stops.Url("/stops.bin");
    const std::string dripUrl = dripping.Url("/drip.bin");
    const std::string fullUrl = full.Url("/full.bin");

    const auto start = std::chrono::steady_clock::now();
    // No retries, so each of the three timeouts is final and its line carries no count of tries.
    const auto result = RunProgram(
        Batch({"--timeout", "1", "--retries", "0", silentUrl, stopsUrl, dripUrl, fullUrl}), Work);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);

    EXPECT_EQ(result.Status, 1) << result.Err;
    // Silence before the answer and silence within the body give the same reason. A connect that
    // never completes gets a different one, which names the address and port.
    std::vector<std::string> expected{
        "failed " + silentUrl + ": Timed out: no data for 1 s",
        "failed " + stopsUrl + ": Timed out: no data for 1 s", OkLine(dripUrl, "drip.bin", 4),
        "failed " + fullUrl + ": Timed out connecting to 127.0.0.1:" + std::to_string(full.Port())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedLines(result.Out), expected);
    // A bound against hanging, far above the few seconds the run needs.
    EXPECT_LT(seconds.count(), 30);
}

// A busy server is asked again, after the wait it asks for; a refused connection is tried the
// set number of times, and the output says how often.
TEST_F(BatchTest, TransientFailuresAreTriedAgain) {
    using qbtest::Send;
    // One script for each connection, in order: the first is told to come back after 2 seconds,
    // the second gets the file.
    qbtest::TScriptedPeer busy(
        {{qbtest::ExpectRequest,
          Send("HTTP/1.0 503 Busy\r\nRetry-After: 2\r\nContent-Length: 0\r\n\r\n"), qbtest::Close},
         {qbtest::ExpectRequest, Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"),
          qbtest::Close}});
    qbtest::TRefusedPort refused;
    const std::string busyUrl = busy.Url("/busy.bin");
    const std::string refusedUrl = refused.Url("/refused.bin");

    const auto start = std::chrono::steady_clock::now();
    // Two retries make three tries in all, the number the refused entry's line must show.
    const auto result = RunProgram(Batch({"--retries", "2", busyUrl, refusedUrl}), Work);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);

    EXPECT_EQ(result.Status, 1) << result.Err;
    // The entry that arrived on its second try is reported like one that arrived at once; only the
    // failure tells its tries.
    std::vector<std::string> expected{
        OkLine(busyUrl, "busy.bin", 5),
        "failed " + refusedUrl +
            ": Connection refused by 127.0.0.1:" + std::to_string(refused.Port()) + " (3 tries)"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedLines(result.Out), expected);
    // One connection for the 503 and one for the file, and no more after the success.
    EXPECT_EQ(busy.Accepted(), 2u);
    // The server's two seconds, where the first retry would otherwise come after one.
    EXPECT_GE(seconds.count(), 2);
}

// A signal during the wait for a retry ends the run at once, not when the wait is over.
TEST_F(BatchTest, SignalEndsTheWaitForARetry) {
    qbtest::TScriptedPeer busy(
        {{qbtest::ExpectRequest,
          qbtest::Send("HTTP/1.0 503 Busy\r\nRetry-After: 60\r\nContent-Length: 0\r\n\r\n"),
          qbtest::Close}});
    // Started without waiting for its end, since the signal has to reach it while it runs.
    TProgram program(Batch({busy.Url("/busy.bin")}), Work);
    ASSERT_TRUE(busy.Wait());
    // Once the client has closed its first connection, the 503 is dealt with and the wait for the
    // retry is what remains. A signal sent earlier might hit the transfer instead and prove
    // nothing about the wait.
    ASSERT_TRUE(busy.WaitClientClosed(0));
    const auto start = std::chrono::steady_clock::now();
    program.Signal(SIGINT);
    const auto result = program.Wait(60000);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);

    EXPECT_EQ(result.Status, 130) << result.Err;
    // An entry that was still to be retried is not reported as failed when the run is interrupted.
    EXPECT_EQ(result.Out, "");
    // Well short of the minute the server asked for.
    EXPECT_LT(seconds.count(), 30);
    // The 503 had no body, so not even a .part file may be left.
    EXPECT_TRUE(DestFiles().empty());
}

} // namespace
