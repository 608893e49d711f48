/*
 * Turns the program's arguments into a filled TCommandLine or into a help, version or error
 * outcome, and answers later questions about that result, such as whether a window is needed.
 * ParseCommandLine folds the five values of --sequence into one, lets Qt's parser sort the
 * arguments, then runs five Read... functions over one shared TCommandLine and stops at the first
 * that returns a text. Their order counts: the switches can be settled once it is known whether a
 * queue is being built. The helpers return an empty optional and write their reason into a shared
 * error string, so callers must look at that string before going on. Parsing also looks at the
 * disk and the environment, so the same arguments can end differently on another machine.
 */
#include "app/command_line/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "app/gui_thread/qt_text.h"
#include "core/connection_settings.h"
#include "core/download_scheduler.h"
#include "core/host_pace.h"
#include "core/rate_text.h"
#include "core/site_settings.h"
#include "core/url_glob.h"
#include "http/netrc.h"
#include "http/user_header.h"

namespace app {

namespace {

const QString ProgramName = QStringLiteral("quillbatch");
// GatherSequenceValues compares with its own literal "--sequence" and does not use this name, so
// renaming the option means changing both. With one of them changed, the values would no longer be
// gathered before Qt reads them.
const QString SequenceName = QStringLiteral("sequence");
// Used on both sides of the parser: gathering stops after this many values, and the check after
// parsing wants exactly this many parts.
constexpr int SequenceValueCount = 5;
// A day of silence is as good as none, and a hundred tries of one file are plenty; larger
// values are more likely a slip than a wish.
constexpr int MostTimeOutSeconds = 86400;
constexpr int MostRetries = 100;
// Joins the five values of --sequence into the one value Qt's parser allows an option. No
// argument of a command line can hold it by accident: it is a control character.
const QChar SequenceJoint = QChar(0x1f);

// The help output puts this text above the option list. It makes promises about line formats and
// exit statuses that are kept by other code, so a change there has to be repeated here. "The order
// of this list" is the order in which AddTo registers the options.
QString Description() {
    return QStringLiteral(
        "A batch downloader. Without options it opens its window. The options fill the window\n"
        "and press its buttons in the order of this list, as a person would: a queue is built\n"
        "from queue files, a numbered series and a page scan (each one appended), then\n"
        "downloaded into the destination folder, two files at a time.\n"
        "\n"
        "Addresses given as arguments are queued after the queue files. An address may hold\n"
        "patterns, each making one address for every value: [001-300] (numbers, leading zeros\n"
        "kept), [a-z] (letters), [1-100:5] (a step), {one,two} (words); a backslash before a\n"
        "bracket or a brace, or --no-glob, keeps it as it is.\n"
        "A start that only adds to the queue (addresses, queue files, --dest, --download)\n"
        "hands them to the window that is open already, unless --new-instance is given.\n"
        "\n"
        "With --quit every finished entry prints one line on standard output (--quiet\n"
        "leaves out the ok and unchanged lines):\n"
        "  ok URL -> PATH (N bytes)\n"
        "  ok URL -> PATH (N bytes, resumed at M)\n"
        "  unchanged URL (PATH)\n"
        "  failed URL: REASON\n"
        "(a control character in them is written as \\xNN). --summary ends the run with\n"
        "  N ok, N failed, N skipped, BYTES bytes in SECONDS s\n"
        "Exit status: 0 every entry arrived, 1 an entry failed, 2 a bad option or value\n"
        "(nothing is downloaded then), 130 or 143 stopped by SIGINT or SIGTERM (the transfers\n"
        "are aborted; what they received stays in NAME.part, and the same queue run again\n"
        "resumes it).");
}

// Qt's parser takes one value per option; the five values of --sequence are gathered into
// one before it sees them. A value never starts with "--" (a negative number may start with
// "-"), so a forgotten value is reported instead of swallowing the next option.
QStringList GatherSequenceValues(const QStringList& arguments) {
    // Copies the arguments and puts one joined value behind each --sequence. For example
    // "--sequence URL img 1 3 .jpg --quit" becomes three arguments: --sequence, the five values
    // with the joint between them, and --quit.
    QStringList gathered;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        gathered << argument;
        // Qt takes whatever follows a bare "--" as positional. The rest is therefore copied
        // untouched, and a "--sequence" in it stays an address argument instead of collecting
        // values.
        if (argument == QStringLiteral("--")) {
            gathered << arguments.mid(i + 1);
            break;
        }
        // Only this exact spelling gathers values. Written as "--sequence=X" or "-sequence X", the
        // option reaches the parser with X as its single value, and the count check in
        // ReadQueueBuilders refuses it unless X already holds the joints.
        if (argument != QStringLiteral("--sequence")) continue;
        QStringList values;
        // Stops at five values, at the end of the arguments or at the next "--" word, whichever
        // comes first. A sixth word is thus left for the outer loop and becomes an address, while
        // "-5" is accepted as a value.
        while (values.size() < SequenceValueCount && i + 1 < arguments.size() &&
               !arguments[i + 1].startsWith(QStringLiteral("--"))) {
            // Advancing the outer index here consumes the value; otherwise the outer loop would
            // copy it a second time as an argument of its own.
            values << arguments[++i];
        }
        // Too few values still make one, which the check after parsing refuses.
        gathered << values.join(SequenceJoint);
    }
    return gathered;
}

// The options with their help texts. One that has a value name, such as DIR, takes a value; the
// others are plain switches. Where an option has two names the long one must come last, because
// the error messages take names().constLast() and put "--" before it. A new option also has to be
// listed in AddTo and read by one of the Read... functions.
struct TOptions {
    QCommandLineOption Help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Shows this help and ends.")};
    QCommandLineOption Version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Shows the version and ends.")};
    QCommandLineOption Dest{{QStringLiteral("d"), QStringLiteral("dest")},
                            QStringLiteral("Saves the files into DIR, which must exist (by "
                                           "default the folder the program starts in)."),
                            QStringLiteral("DIR")};
    QCommandLineOption Queue{{QStringLiteral("i"), QStringLiteral("queue")},
                             QStringLiteral("Loads the queue file FILE (one address per line) "
                                            "as Load does; - reads it from standard input. "
                                            "Repeatable: later files are appended."),
                             QStringLiteral("FILE")};
    // Qt sees an option with a single value here. The five words in the value name are there for
    // the help output; GatherSequenceValues is what makes them fit.
    QCommandLineOption Sequence{
        SequenceName,
        QStringLiteral("Appends the numbered series ADDRESS/NAME<FIRST..LAST>EXT, as Build on "
                       "the Sequential Files page does (five values)."),
        QStringLiteral("ADDRESS NAME FIRST LAST EXT")};
    QCommandLineOption Digits{QStringLiteral("digits"),
                              QStringLiteral("Writes the numbers of --sequence with leading "
                                             "zeros up to N digits (1 to 9)."),
                              QStringLiteral("N")};
    QCommandLineOption Scan{QStringLiteral("scan"),
                            QStringLiteral("Downloads the page PAGE_URL, lists the names found "
                                           "on it and appends base address + name for each, "
                                           "as the Page Scanner does."),
                            QStringLiteral("PAGE_URL")};
    QCommandLineOption Start{QStringLiteral("start"),
                             QStringLiteral("The text before a name on the page (default: "
                                            "href=\")."),
                             QStringLiteral("TEXT")};
    QCommandLineOption End{QStringLiteral("end"),
                           QStringLiteral("The text that ends a name, kept in the name "
                                          "(default: .zip)."),
                           QStringLiteral("TEXT")};
    QCommandLineOption Filter{QStringLiteral("filter"),
                              QStringLiteral("Leaves out the names that contain TEXT, "
                                             "regardless of case."),
                              QStringLiteral("TEXT")};
    QCommandLineOption Base{QStringLiteral("base"),
                            QStringLiteral("Puts URL in front of the names instead of the "
                                           "page's own folder."),
                            QStringLiteral("URL")};
    QCommandLineOption NoSkipExisting{
        QStringLiteral("no-skip-existing"),
        QStringLiteral("Downloads files that already exist in the folder again.")};
    QCommandLineOption AutoRefresh{
        QStringLiteral("auto-refresh"),
        QStringLiteral("Keeps only the entries not yet started in the visible queue.")};
    QCommandLineOption Download{QStringLiteral("download"),
                                QStringLiteral("Presses Download once the queue is built.")};
    QCommandLineOption Quit{QStringLiteral("quit"),
                            QStringLiteral("Ends the program when the download is over "
                                           "(needs --download).")};
    QCommandLineOption Headless{QStringLiteral("headless"),
                                QStringLiteral("Runs without showing the window (needs "
                                               "--download and --quit); implied when there "
                                               "is no display.")};
    QCommandLineOption NewInstance{
        QStringLiteral("new-instance"),
        QStringLiteral("Opens a window of its own even when one is open already, instead of "
                       "handing the addresses to it; that window remembers nothing.")};
    QCommandLineOption Quiet{QStringLiteral("quiet"),
                             QStringLiteral("Leaves out the ok and unchanged lines; failures "
                                            "still print (needs --download).")};
    QCommandLineOption Summary{QStringLiteral("summary"),
                               QStringLiteral("Ends the run with one line of figures on "
                                              "standard output (needs --download).")};
    QCommandLineOption TimeOut{QStringLiteral("timeout"),
                               QStringLiteral("Fails a transfer that receives nothing for "
                                              "SECONDS (0 = never; default 60)."),
                               QStringLiteral("SECONDS")};
    QCommandLineOption Retries{QStringLiteral("retries"),
                               QStringLiteral("Tries a transient failure (no connection, "
                                              "silence, a cut body, 5xx, 408, 429) up to N "
                                              "more times (default 2)."),
                               QStringLiteral("N")};
    // The range in this text is written out by hand, while ReadFigures checks against
    // core::MaxSlotCount. Changing that constant means changing the text too.
    QCommandLineOption Parallel{{QStringLiteral("j"), QStringLiteral("parallel")},
                                QStringLiteral("Downloads N files at once (1 to 8; default 2)."),
                                QStringLiteral("N")};
    QCommandLineOption PerHost{QStringLiteral("per-host"),
                               QStringLiteral("Sends at most N of them to one server at once "
                                              "(default 2)."),
                               QStringLiteral("N")};
    QCommandLineOption Wait{QStringLiteral("wait"),
                            QStringLiteral("Starts a request to a server no sooner than SECONDS "
                                           "after the last one to it began (0.5 for half a "
                                           "second; default 0)."),
                            QStringLiteral("SECONDS")};
    QCommandLineOption RandomWait{QStringLiteral("random-wait"),
                                  QStringLiteral("Draws each wait of --wait anew between half "
                                                 "and one and a half times it.")};
    QCommandLineOption NoGlob{QStringLiteral("no-glob"),
                              QStringLiteral("Takes [ ] { } in the address arguments as they "
                                             "are, not as patterns.")};
    QCommandLineOption CaFile{QStringLiteral("ca-file"),
                              QStringLiteral("Trusts the certificate authority in FILE (PEM) "
                                             "too, for a private https server."),
                              QStringLiteral("FILE")};
    QCommandLineOption Proxy{QStringLiteral("proxy"),
                             QStringLiteral("Sends every transfer through the HTTP proxy at "
                                            "HOST:PORT (by default http_proxy, https_proxy and "
                                            "no_proxy decide)."),
                             QStringLiteral("HOST:PORT")};
    QCommandLineOption Newer{{QStringLiteral("N"), QStringLiteral("newer")},
                             QStringLiteral("Fetches a file that is already in the folder again "
                                            "when the server's copy is newer (asking the "
                                            "server, which sends nothing when it is not).")};
    QCommandLineOption Checksums{QStringLiteral("checksums"),
                                 QStringLiteral("Checks each file listed in the checksum list "
                                                "FILE (as sha256sum, sha512sum or md5sum write "
                                                "it) before it takes its name; a file that "
                                                "does not match is fetched once more, then "
                                                "fails."),
                                 QStringLiteral("FILE")};
    QCommandLineOption LimitRate{QStringLiteral("limit-rate"),
                                 QStringLiteral("Receives at most RATE bytes per second, all "
                                                "transfers together (k and M for KiB and MiB: "
                                                "500k, 2M)."),
                                 QStringLiteral("RATE")};
    QCommandLineOption ContentDisposition{
        QStringLiteral("content-disposition"),
        QStringLiteral("Saves a file under the name the server gives it (Content-Disposition) "
                       "instead of the name in its address.")};
    QCommandLineOption Http11{QStringLiteral("http1.1"),
                              QStringLiteral("Speaks HTTP/1.1 to every server (by default an "
                                             "https server that offers HTTP/2 is asked over it, "
                                             "many files at once on one connection).")};
    // As with --parallel, the upper bound in the text has to be kept in step by hand with
    // core::MostStreamsPerConnection, which ReadFigures applies.
    QCommandLineOption Streams{QStringLiteral("streams"),
                               QStringLiteral("Keeps at most N requests in flight on one HTTP/2 "
                                              "connection (1 to 1000; default 100; the server's "
                                              "own limit holds below it)."),
                               QStringLiteral("N")};
    QCommandLineOption LoadCookies{QStringLiteral("load-cookies"),
                                   QStringLiteral("Sends the cookies of FILE (cookies.txt, as a "
                                                  "browser's export writes it) to their sites."),
                                   QStringLiteral("FILE")};
    QCommandLineOption SaveCookies{QStringLiteral("save-cookies"),
                                   QStringLiteral("Writes the run's cookies to FILE (cookies.txt, "
                                                  "yours alone) when it ends."),
                                   QStringLiteral("FILE")};
    QCommandLineOption Referer{QStringLiteral("referer"),
                               QStringLiteral("Sends URL as the Referer of every request whose "
                                              "entry has none of its own (a scanned page's "
                                              "entries have the page)."),
                               QStringLiteral("URL")};
    QCommandLineOption UserAgent{{QStringLiteral("U"), QStringLiteral("user-agent")},
                                 QStringLiteral("Sends TEXT as the User-Agent (default "
                                                "Quillbatch/VERSION)."),
                                 QStringLiteral("TEXT")};
    QCommandLineOption Header{QStringLiteral("header"),
                              QStringLiteral("Sends the line 'Name: value' with every request; "
                                             "an empty value leaves the program's own line of "
                                             "that name out. Repeatable."),
                              QStringLiteral("LINE")};
    QCommandLineOption Netrc{QStringLiteral("netrc"),
                             QStringLiteral("Sends the logins of ~/.netrc to their hosts.")};
    QCommandLineOption NetrcFile{QStringLiteral("netrc-file"),
                                 QStringLiteral("Sends the logins of FILE (as ~/.netrc) to their "
                                                "hosts."),
                                 QStringLiteral("FILE")};
    QCommandLineOption Screenshots{QStringLiteral("screenshots"), QString(),
                                   QStringLiteral("FOLDER")};

    // The parser accepts the hidden option like the others, but helpText leaves it out. The flag
    // is set in the constructor because addOption stores a copy, so setting it after AddTo would
    // have no effect on the help.
    TOptions() { Screenshots.setFlags(QCommandLineOption::HiddenFromHelp); }

    // Registers the options in the order in which the help lists them; the split into several
    // loops has no other effect. An option declared above but missing here would be rejected by
    // the parser as unknown. The parser keeps copies, so it does not depend on this object's
    // lifetime.
    void AddTo(QCommandLineParser& parser) const {
        for (const QCommandLineOption* option :
             {&Help,  &Version,  &Dest,   &Queue,   &Sequence,       &Digits,      &Scan,
              &Start, &End,      &Filter, &Base,    &NoSkipExisting, &AutoRefresh, &Download,
              &Quit,  &Headless, &Quiet,  &Summary, &TimeOut,        &Retries,     &Screenshots}) {
            parser.addOption(*option);
        }
        for (const QCommandLineOption* option :
             {&Parallel, &PerHost, &CaFile, &Proxy, &Newer, &Checksums, &LimitRate,
              &ContentDisposition, &Http11, &Streams, &NewInstance})
            parser.addOption(*option);
        for (const QCommandLineOption* option : {&Wait, &RandomWait, &NoGlob})
            parser.addOption(*option);
        for (const QCommandLineOption* option :
             {&LoadCookies, &SaveCookies, &Referer, &UserAgent, &Header, &Netrc, &NetrcFile})
            parser.addOption(*option);
        // This serves the help output alone: the parser collects positional arguments whether or
        // not they are described.
        parser.addPositionalArgument(
            QStringLiteral("URL"),
            QStringLiteral("Addresses to queue, each pattern standing for its series; a file: "
                           "address or the name of a file is loaded as a queue file."),
            QStringLiteral("[URL...]"));
    }
};

// Builds the result from scratch, so options that were read before the error do not reach the
// caller. The text carries no program name and no line end; UsageErrorText adds both.
TParsedCommandLine Error(const std::string& text) {
    TParsedCommandLine parsed;
    parsed.Outcome = TParsedCommandLine::TOutcome::Error;
    parsed.Text = text;
    return parsed;
}

// The one value of an option that may be given once.
std::optional<std::string> SingleValue(const QCommandLineParser& parser,
                                       const QCommandLineOption& option, std::string& error) {
    // An empty result has two meanings: the option is absent, or it was given more than once, and
    // then `error` is set. An option given with an empty value is neither and yields an empty
    // string. `error` is not cleared here, so a message from an earlier call survives a successful
    // one. For example "-d a -d b" gives "--dest may be given only once", whichever name was
    // typed.
    const QStringList values = parser.values(option);
    if (values.isEmpty()) return std::nullopt;
    if (values.size() > 1) {
        error = "--" + S(option.names().constLast()) + " may be given only once";
        return std::nullopt;
    }
    return S(values.constFirst());
}

// An existing folder, made absolute so that the printed paths say where the files went.
std::optional<std::string> DestinationFolder(const std::string& given, std::string& error) {
    // Checks existence, kind and permission in that order, so that the message names the first
    // thing that is wrong. A relative name is resolved against the current folder and then
    // cleaned: started in /data, "out/../files/" becomes "/data/files".
    const QFileInfo folder(QString::fromUtf8(given.data(), static_cast<qsizetype>(given.size())));
    if (given.empty() || !folder.exists()) {
        error = "--dest: the folder \"" + given + "\" does not exist";
        return std::nullopt;
    }
    if (!folder.isDir()) {
        error = "--dest: \"" + given + "\" is not a folder";
        return std::nullopt;
    }
    const std::string path = S(QDir::cleanPath(folder.absoluteFilePath()));
    // Creating a file in a folder takes both the write and the search permission, so both are
    // asked for. Finding out now stops the run before a transfer would fail on it.
    if (access(path.c_str(), W_OK | X_OK) != 0) {
        error = "--dest: the folder \"" + given + "\" cannot be written to";
        return std::nullopt;
    }
    return path;
}

// A file the transfers can read, made absolute like --dest's folder.
std::optional<std::string> CaFilePath(const std::string& given, std::string& error) {
    // Tests that the name is a regular file (or a link to one) and that this process may read it.
    // The content is not looked at here, so a file that is not PEM passes this step.
    const QFileInfo file(QString::fromUtf8(given.data(), static_cast<qsizetype>(given.size())));
    if (given.empty() || !file.isFile()) {
        error = "--ca-file: \"" + given + "\" is not a file";
        return std::nullopt;
    }
    const std::string path = S(file.absoluteFilePath());
    if (access(path.c_str(), R_OK) != 0) {
        error = "--ca-file: \"" + given + "\" cannot be read";
        return std::nullopt;
    }
    return path;
}

// A checksum list that can be read and holds nothing but checksum lines, made absolute.
std::optional<std::string> ChecksumsPath(const std::string& given, std::string& error) {
    const QFileInfo file(QString::fromUtf8(given.data(), static_cast<qsizetype>(given.size())));
    // The problem functions of core and http used in this code share one convention: an empty text
    // means that nothing is wrong, anything else is the reason, without the option's name. The
    // caller puts the option in front.
    const std::string why = core::ChecksumListProblem(S(file.absoluteFilePath()));
    if (!why.empty()) {
        error = "--checksums: " + why;
        return std::nullopt;
    }
    return S(file.absoluteFilePath());
}

// The parsed number serves as a check and is thrown away: "500k" is returned as "500k". Whoever
// uses LimitRate has to parse the text again.
std::optional<std::string> RateText(const std::string& given, std::string& error) {
    if (core::ParseRate(given)) return given;
    error = "--limit-rate: \"" + given + "\" is not a speed such as 500k or 2M";
    return std::nullopt;
}

// Like RateText, it hands the text back unchanged once it has passed.
std::optional<std::string> ProxyText(const std::string& given, std::string& error) {
    const std::string why = core::ProxyAddressError(given);
    if (why.empty()) return given;
    error = "--proxy: " + why;
    return std::nullopt;
}

// A whole number from 0 to `most`, digits only: a sign, a space or a unit is refused rather
// than read as something the user did not mean.
std::optional<int> WholeNumber(const std::string& option, const std::string& text, int least,
                               int most, std::string& error) {
    // The limit of nine characters keeps std::stoi from throwing, since 999999999 still fits a
    // 32-bit int. It counts characters, not value: "007" is read as 7, but "0000000060" is refused
    // for its ten digits. The && below makes sure that std::stoi is not reached with anything but
    // digits.
    const bool digits = !text.empty() && text.size() <= 9 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (digits && std::stoi(text) >= least && std::stoi(text) <= most) return std::stoi(text);
    error = "--" + option + ": \"" + text + "\" is not a whole number from " +
            std::to_string(least) + " to " + std::to_string(most);
    return std::nullopt;
}

// An address is queued as it is, but a control character in it would make it several queue
// lines, or a line that a terminal acts on.
bool HoldsControlCharacter(const std::string& text) {
    // The cast is needed where char is signed: the bytes of UTF-8 letters, such as 0xC3, would be
    // negative there and count as below 0x20. 0x7f is the delete character, the one control
    // character above that range.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The queue file an argument names, as a file manager or a desktop hands one over: a local
// `file:` address, or the name of a file that is there. Anything else is an address.
std::optional<std::string> QueueFileArgument(const QString& argument) {
    // A local file: address is taken as a queue file without looking whether the file exists, so a
    // missing one is not silently queued as an address. The scheme is matched in any case, "FILE:"
    // included.
    if (argument.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        // A file on another host ("file://server/...") is none of this machine's.
        const QUrl url(argument);
        const bool here = url.host().isEmpty() || url.host() == QStringLiteral("localhost");
        if (url.isValid() && url.isLocalFile() && here) return S(url.toLocalFile());
        return std::nullopt;
    }
    // Anything with "://" is an address before the disk is asked, so a local file cannot shadow a
    // web address. A bare name counts as a queue file only while such a file exists: "list.txt" is
    // loaded if it is there and queued as an address if not.
    if (argument.contains(QStringLiteral("://")) || !QFileInfo(argument).isFile())
        return std::nullopt;
    return S(argument);
}

// Takes exactly one character, so "10" and "05" are refused along with "0".
std::optional<int> DigitCount(const std::string& text, std::string& error) {
    if (text.size() == 1 && text[0] >= '1' && text[0] <= '9') return text[0] - '0';
    error = "--digits: \"" + text + "\" is not a number of digits from 1 to 9";
    return std::nullopt;
}

// The addresses, queue files, sequence and scan: what builds the queue. Each Read... below
// fills its part of `line` and returns the first error, or an empty text.
std::string ReadQueueBuilders(const QCommandLineParser& parser, const TOptions& options,
                              TCommandLine& line) {
    // Read before the loop, which decides by it whether an address is checked for patterns.
    line.NoGlob = parser.isSet(options.NoGlob);
    // Kept apart until the --queue files are in, so that files named as bare arguments come after
    // them wherever they stood: "b.txt -i a.txt" loads a.txt, then b.txt.
    std::vector<std::string> argumentQueues;
    for (const QString& address : parser.positionalArguments()) {
        if (const auto queue = QueueFileArgument(address)) {
            argumentQueues.push_back(*queue);
            continue;
        }
        line.Addresses.push_back(S(address));
        if (line.Addresses.back().empty()) return "an address argument is empty";
        // Not shown: printing it would hand the control character to the terminal.
        if (HoldsControlCharacter(line.Addresses.back()))
            return "an address argument holds a control character";
        if (line.NoGlob) continue;
        // Parsed for its error message alone; the result is dropped and ArgumentAddresses parses
        // the same text again when the addresses are needed. The check for control characters has
        // to come first, because the message below prints the address.
        core::TUrlGlob glob;
        if (const std::string problem = core::TUrlGlob::Parse(line.Addresses.back(), glob);
            !problem.empty())
            return line.Addresses.back() + ": " + problem;
    }
    std::string error;
    // The pattern of this and the following functions: SingleValue may set `error` itself, or the
    // conversion may set it and leave the field empty. One look at `error` afterwards covers both.
    if (const auto dest = SingleValue(parser, options.Dest, error)) {
        line.Dest = DestinationFolder(*dest, error);
    }
    if (!error.empty()) return error;
    // The names are taken as given, in command line order; whether the files can be opened is not
    // tested here.
    for (const QString& queue : parser.values(options.Queue)) line.Queues.push_back(S(queue));
    line.Queues.insert(line.Queues.end(), argumentQueues.begin(), argumentQueues.end());
    // Standard input ends after the first reading; a second one would quietly add nothing.
    if (std::count(line.Queues.begin(), line.Queues.end(), StandardInputName) > 1)
        return "--queue - (standard input) may be given only once";

    // Undoes the joining done by GatherSequenceValues. split keeps empty parts, so an empty EXT
    // still counts: four joints always give five parts. A --sequence without values arrives as an
    // empty text, splits into one part and is refused.
    if (const auto sequence = SingleValue(parser, options.Sequence, error)) {
        const QStringList values =
            QString::fromUtf8(sequence->data(), static_cast<qsizetype>(sequence->size()))
                .split(SequenceJoint);
        if (values.size() != SequenceValueCount) {
            return "--sequence needs five values: ADDRESS NAME FIRST LAST EXT";
        }
        // FIRST and LAST stay text here; this function checks the number of values, not whether
        // they are numbers.
        line.Sequence =
            TSequenceOption{S(values[0]), S(values[1]), S(values[2]), S(values[3]), S(values[4])};
    }
    if (!error.empty()) return error;
    // Has to follow the reading of --sequence, since it asks whether line.Sequence was filled.
    if (const auto digits = SingleValue(parser, options.Digits, error)) {
        if (!line.Sequence) return "--digits belongs to --sequence";
        line.Digits = DigitCount(*digits, error);
    }
    if (!error.empty()) return error;

    // The four companions of --scan are read only when --scan is present. One that was not given
    // stays empty, which is distinct from one given as an empty text. The tests of `error` stop at
    // the first duplicate, so its message is the one returned.
    if (const auto page = SingleValue(parser, options.Scan, error)) {
        TScanOption scan;
        scan.PageAddress = *page;
        scan.StartingStr = SingleValue(parser, options.Start, error);
        if (error.empty()) scan.EndingStr = SingleValue(parser, options.End, error);
        if (error.empty()) scan.Filter = SingleValue(parser, options.Filter, error);
        if (error.empty()) scan.Base = SingleValue(parser, options.Base, error);
        line.Scan = scan;
    }
    // Handles two cases at once: after an error it returns the message, and after a good --scan it
    // returns the empty text. The loop below is therefore reached only without --scan, where any
    // of the four companions is a mistake.
    if (!error.empty() || line.Scan) return error;
    for (const QCommandLineOption* option :
         {&options.Start, &options.End, &options.Filter, &options.Base}) {
        if (parser.isSet(*option))
            return "--" + S(option->names().constLast()) + " belongs to --scan";
    }
    return "";
}

std::string ReadSwitches(const QCommandLineParser& parser, const TOptions& options,
                         TCommandLine& line) {
    // Needs ReadQueueBuilders to have run on the same `line`, because BuildsQueue looks at the
    // fields filled there. Headless must also be set before RunsHeadless is asked below.
    line.NoSkipExisting = parser.isSet(options.NoSkipExisting);
    line.AutoRefresh = parser.isSet(options.AutoRefresh);
    line.Download = parser.isSet(options.Download);
    line.Quit = parser.isSet(options.Quit);
    line.Headless = parser.isSet(options.Headless);
    line.NewInstance = parser.isSet(options.NewInstance);
    line.Quiet = parser.isSet(options.Quiet);
    line.Summary = parser.isSet(options.Summary);
    line.Newer = parser.isSet(options.Newer);
    line.ContentDisposition = parser.isSet(options.ContentDisposition);
    line.Http11 = parser.isSet(options.Http11);
    // Without a window nothing else could end the program: the queue it is given is
    // downloaded, and the program ends with the run, as other command-line downloaders do.
    if (RunsHeadless(line) && !parser.isSet(options.Screenshots) &&
        (line.BuildsQueue() || line.Download)) {
        // Set before the checks below, so their outcome depends on the display. "--quiet URL"
        // passes without one, because Download is switched on here; with a display and no
        // --headless the same arguments end in "--quiet needs --download".
        line.Download = true;
        line.Quit = true;
    }
    // Without a download there is no run whose end could end the program or be reported.
    if (line.Quit && !line.Download) return "--quit needs --download";
    if (line.Quiet && !line.Download) return "--quiet needs --download";
    if (line.Summary && !line.Download) return "--summary needs --download";
    return "";
}

// The figures of the Configuration page.
std::string ReadFigures(const QCommandLineParser& parser, const TOptions& options,
                        TCommandLine& line) {
    std::string error;
    // Reads one figure and checks its range. It shares `error` with the calls around it: once that
    // is set, later calls return nothing, so a single look at `error` after all five is enough.
    const auto number = [&](const QCommandLineOption& option, int least,
                            int most) -> std::optional<int> {
        const auto text = SingleValue(parser, option, error);
        if (!text || !error.empty()) return std::nullopt;
        return WholeNumber(S(option.names().constLast()), *text, least, most, error);
    };
    if (const auto seconds = number(options.TimeOut, 0, MostTimeOutSeconds))
        line.TimeOutSeconds = *seconds;
    if (const auto retries = number(options.Retries, 0, MostRetries)) line.Retries = *retries;
    // These three are assigned even when the option is absent and then hold no value, so "not
    // given" stays distinct from any number. The time limit and the retries above are instead left
    // as TCommandLine initialised them.
    line.Parallel = number(options.Parallel, 1, core::MaxSlotCount);
    line.PerHost = number(options.PerHost, 1, core::MaxSlotCount);
    line.Streams = number(options.Streams, 1, core::MostStreamsPerConnection);
    if (!error.empty()) return error;
    // Kept apart from the whole numbers above because fractions are allowed: "0.5" is valid here
    // and would fail WholeNumber. The field is tested for being empty, not for being zero, so a
    // wait of 0 counts as given.
    if (const auto wait = SingleValue(parser, options.Wait, error)) {
        line.WaitMs = core::ParseWaitSeconds(*wait);
        if (!line.WaitMs)
            error = "--wait: \"" + *wait + "\" is not a number of seconds from 0 to " +
                    std::to_string(core::MostWaitSeconds) + " (such as 2 or 0.5)";
    }
    line.RandomWait = parser.isSet(options.RandomWait);
    // The test of error.empty() keeps the more exact message: a malformed --wait also leaves
    // WaitMs empty, and "--random-wait needs --wait" would then hide the real cause.
    if (error.empty() && line.RandomWait && !line.WaitMs) error = "--random-wait needs --wait";
    return error;
}

// How transfers reach their servers, and the hidden option of the pictures.
std::string ReadConnection(const QCommandLineParser& parser, const TOptions& options,
                           TCommandLine& line) {
    // `error` is looked at after each option here, because a later SingleValue that finds a
    // duplicate would overwrite an earlier message. Files are tested at once, so a wrong name ends
    // the start before any transfer.
    std::string error;
    if (const auto caFile = SingleValue(parser, options.CaFile, error))
        line.CaFile = CaFilePath(*caFile, error);
    if (!error.empty()) return error;
    if (const auto proxy = SingleValue(parser, options.Proxy, error))
        line.Proxy = ProxyText(*proxy, error);
    if (!error.empty()) return error;
    if (const auto checksums = SingleValue(parser, options.Checksums, error))
        line.ChecksumsFile = ChecksumsPath(*checksums, error);
    if (!error.empty()) return error;
    if (const auto rate = SingleValue(parser, options.LimitRate, error))
        line.LimitRate = RateText(*rate, error);
    if (!error.empty()) return error;
    line.Screenshots = SingleValue(parser, options.Screenshots, error);
    return error;
}

// A file that exists and can be read, made absolute.
std::optional<std::string> ReadableFile(const std::string& option, const std::string& given,
                                        std::string& error) {
    // access follows isFile because a folder can be readable too. The byte array made by toUtf8 is
    // a temporary that lives until the whole condition has been evaluated, long enough for the
    // call.
    const QFileInfo file(QString::fromUtf8(given.data(), static_cast<qsizetype>(given.size())));
    if (given.empty() || !file.isFile() || access(file.absoluteFilePath().toUtf8(), R_OK) != 0) {
        error = "--" + option + ": \"" + given + "\" is not a file that can be read";
        return std::nullopt;
    }
    return S(file.absoluteFilePath());
}

// A file that can be written in an existing folder, made absolute.
std::optional<std::string> WritableFile(const std::string& option, const std::string& given,
                                        std::string& error) {
    // The file itself may be missing; what must exist is its folder, with the permission to create
    // entries in it. "out/cookies.txt" is refused when there is no folder "out". Nothing is
    // created or opened here.
    const QFileInfo file(QString::fromUtf8(given.data(), static_cast<qsizetype>(given.size())));
    const QFileInfo folder(file.absolutePath());
    if (given.empty() || file.isDir() || !folder.isDir() ||
        access(folder.absoluteFilePath().toUtf8(), W_OK | X_OK) != 0) {
        error = "--" + option + ": \"" + given + "\" cannot be written";
        return std::nullopt;
    }
    return S(file.absoluteFilePath());
}

// What sites want beyond an address: cookies, a Referer, a User-Agent, lines and logins.
std::string ReadSiteOptions(const QCommandLineParser& parser, const TOptions& options,
                            TCommandLine& line) {
    std::string error;
    if (const auto file = SingleValue(parser, options.LoadCookies, error))
        line.LoadCookies = ReadableFile("load-cookies", *file, error);
    if (!error.empty()) return error;
    if (const auto file = SingleValue(parser, options.SaveCookies, error))
        line.SaveCookies = WritableFile("save-cookies", *file, error);
    if (!error.empty()) return error;
    // The text is stored once core::RefererProblem has nothing against it, and the User-Agent
    // below is treated the same way. Both return directly with their own prefix instead of going
    // through `error`.
    if (const auto referer = SingleValue(parser, options.Referer, error)) {
        if (const std::string why = core::RefererProblem(*referer); !why.empty())
            return "--referer: " + why;
        line.Referer = referer;
    }
    if (!error.empty()) return error;
    if (const auto agent = SingleValue(parser, options.UserAgent, error)) {
        if (const std::string why = core::UserAgentProblem(*agent); !why.empty())
            return "--user-agent: " + why;
        line.UserAgent = agent;
    }
    if (!error.empty()) return error;
    // Each line is parsed to find mistakes, but the line as typed is what gets stored, in the
    // order given. The first bad line ends the reading.
    for (const QString& value : parser.values(options.Header)) {
        TUserHeader header;
        if (const std::string why = ReadUserHeader(S(value), header); !why.empty())
            return "--header: " + why;
        line.Headers.push_back(S(value));
    }
    // Refusing both together also lets the code below tell from --netrc alone which option the
    // path came from.
    if (parser.isSet(options.Netrc) && parser.isSet(options.NetrcFile))
        return "--netrc and --netrc-file name two logins files; give one";
    std::optional<std::string> netrc = SingleValue(parser, options.NetrcFile, error);
    if (!error.empty()) return error;
    if (parser.isSet(options.Netrc)) {
        // The assignment always fills the optional, so the -> on the next line has a value to look
        // at; an empty path is how a missing home folder shows.
        netrc = DefaultNetrcFile();
        if (netrc->empty()) return "--netrc: there is no home folder (HOME)";
    }
    if (netrc) {
        // `logins` is dropped at the end of this block and only the absolute path is kept, so the
        // file has to be read again when the logins are used.
        const std::string option = parser.isSet(options.Netrc) ? "--netrc: " : "--netrc-file: ";
        const std::string path = S(QFileInfo(Q(*netrc)).absoluteFilePath());
        TNetrc logins;
        // Read now, so that a file open to others is refused before anything is fetched.
        if (const std::string why = LoadNetrcFile(path, logins); !why.empty()) return option + why;
        line.NetrcFile = path;
    }
    return "";
}

} // namespace

// True when at least one source of entries was named. --dest or --download alone do not count.
// Each source is filled by ReadQueueBuilders, so the answer means nothing before that has run.
bool TCommandLine::BuildsQueue() const {
    return !Queues.empty() || !Addresses.empty() || Sequence || Scan;
}

// Makes the final list from the address arguments, in the order given and with repeats kept.
// "f[01-03].zip" adds f01.zip, f02.zip and f03.zip in its place; with --no-glob the text itself is
// added once.
std::vector<std::string> ArgumentAddresses(const TCommandLine& options) {
    std::vector<std::string> addresses;
    for (const std::string& given : options.Addresses) {
        core::TUrlGlob glob;
        // The patterns were read with the options, and refused there when they could not be.
        if (options.NoGlob || !core::TUrlGlob::Parse(given, glob).empty()) {
            addresses.push_back(given);
            continue;
        }
        // The whole series is built in memory, so a pattern with many values makes an equally long
        // list. Two patterns of ten and five values end in fifteen entries.
        addresses.reserve(addresses.size() + glob.Count());
        for (uint64_t index = 0; index < glob.Count(); ++index) addresses.push_back(glob.At(index));
    }
    return addresses;
}

// Tells whether everything asked for can be handed to a window that is already open. "--dest DIR
// URL" qualifies, since nothing is left after the clearing below; "--download --quiet URL" does
// not, because Quiet remains. Without a display an address does not qualify either, as
// ReadSwitches has set Quit. A start with no options at all gives true.
bool TCommandLine::JoinsSessionWindow() const {
    // Compared whole, so that an option added later asks for a window of its own until it is
    // handed over as well, rather than being dropped on the way.
    TCommandLine rest = *this;
    // These four fields are the ones that can be handed over. Clearing another one here without
    // also passing it on would lose that option without a word.
    rest.Dest.reset();
    rest.Queues.clear();
    rest.Addresses.clear();
    rest.Download = false;
    return rest == TCommandLine{};
}

// Tells whether the options fill in or press something in the window. Wider than BuildsQueue, it
// also counts the folder, the two queue switches and the download, but not settings such as
// --timeout or --proxy. The list is kept by hand, so an option added later is not counted until it
// is named here.
bool TCommandLine::ActsOnWindow() const {
    return Dest || !Queues.empty() || !Addresses.empty() || Sequence || Scan || NoSkipExisting ||
           AutoRefresh || Download;
}

TParsedCommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(Description());
    // A single dash before a word means the same as two, so "-quit" is --quit. The price is that
    // short options cannot be run together with their value: "-j 4" works, while "-j4" is looked
    // up as an option of that name.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const TOptions options;
    options.AddTo(parser);
    // parse, unlike process, neither prints nor ends the program, so the caller decides what to do
    // with the error. It skips the first argument, which must therefore be the program's name. An
    // unknown option is reported here, ahead of a --help beside it.
    if (!parser.parse(GatherSequenceValues(arguments))) return Error(S(parser.errorText()));

    TParsedCommandLine parsed;
    // Help and version are answered before any value is checked, so "--help --digits x" still
    // shows the help. If both are given, the help wins.
    if (parser.isSet(options.Help)) {
        parsed.Outcome = TParsedCommandLine::TOutcome::Help;
        // Without an application object the parser cannot know the program's name.
        parsed.Text =
            S(parser.helpText().replace(QStringLiteral("<executable_name>"), ProgramName));
        return parsed;
    }
    if (parser.isSet(options.Version)) {
        parsed.Outcome = TParsedCommandLine::TOutcome::Version;
        // The number comes from the version set on QCoreApplication, so it has to be set before
        // this call.
        parsed.Text = S(ProgramName) + " " + S(QCoreApplication::applicationVersion()) + "\n";
        return parsed;
    }
    // The order is part of the logic: ReadSwitches depends on what ReadQueueBuilders found. It
    // also decides which mistake is reported when there are several. Each function writes straight
    // into parsed.Options; on an error that half-filled result is given up for a fresh one.
    for (const auto read :
         {ReadQueueBuilders, ReadSwitches, ReadFigures, ReadConnection, ReadSiteOptions}) {
        const std::string error = read(parser, options, parsed.Options);
        if (!error.empty()) return Error(error);
    }
    return parsed;
}

// Wraps a bare message in two lines: "--quit needs --download" becomes "quillbatch: --quit needs
// --download" followed by "Try 'quillbatch --help' for more information."
std::string UsageErrorText(const std::string& error) {
    return S(ProgramName) + ": " + error + "\nTry '" + S(ProgramName) +
           " --help' for more information.\n";
}

// Decides in three steps, the first that applies winning: the --headless switch, then the platform
// named for Qt, then the presence of a display. It reads the environment on each call.
bool RunsHeadless(const TCommandLine& options) {
    if (options.Headless) return true;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // A platform that is named settles the matter alone: "offscreen" means no window even with a
    // display, and "xcb" means a window even if DISPLAY is unset. An empty variable counts as
    // unset, here and in the test of the displays below.
    if (platform && *platform) return std::string(platform) == "offscreen";
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return !(x11 && *x11) && !(wayland && *wayland);
}

// Reads until the input ends, so it waits when the input is a terminal or a pipe still being
// written. The bytes are kept as they come, zero bytes included, and a second call in the same run
// would normally find nothing left.
std::string ReadStandardInput() {
    std::string bytes;
    char buffer[65536];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) bytes.append(buffer, count);
    // fread returns 0 at the end of the input and on an error alike; this tells them apart.
    // Throwing keeps a queue that was cut short from passing for a complete one.
    if (std::ferror(stdin)) throw std::runtime_error("cannot read standard input");
    return bytes;
}

// Writes the text by its length, so zero bytes do not cut it short, and adds no line end: the
// caller supplies that.
void Print(FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    // A script reading the lines, or a terminal, sees each one as it happens, also when the
    // program is stopped later.
    std::fflush(stream);
}

} // namespace app
