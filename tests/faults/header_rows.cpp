// Status lines and header lines: answers that are no HTTP, interim answers, lines too long or too
// many, and a header that ends with the connection.
#include <cstdint>
#include <string>
#include <vector>

#include "http/response_header.h"
#include "tests/faults/fault_rows.h"

namespace qbtest::faults {

namespace {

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

} // namespace

std::vector<TFaultRow> HeaderRows() {
    const std::string longLine =
        "HTTP/1.0 200 OK\r\nX-Long: " + std::string(70000, 'x') + "\r\n\r\n";
    // The longest line that still fits: its line feed is the buffer's last byte.
    const std::string fittingLine = "X-Fits: " + std::string(65537 - 10, 'f') + "\r\n";
    const std::string endlessLines = ManyLines(11000, 10);
    const std::string endlessBytes = ManyLines(1100, 1000);
    const std::string oddBytes = "HTTP/1.0 200 OK\r\nX-Nul: a" + std::string(1, '\0') +
                                 "b\r\nX-Cr: c\rd\r\nX-Crs: e\r\r\n\r\n";
    const std::string moved = "HTTP/1.0 -302 Found\r\nLocation: /x\r\n\r\n";
    const std::string wrapped = "HTTP/1.0 65838 Found\r\nLocation: /x\r\n\r\n";
    const std::string hundred = "HTTP/1.0 " + std::string(100, '9') + " OK\r\n\r\n";
    auto notHttp = [](const std::string& name, const std::string& answer) {
        const std::string firstLine = answer.substr(0, answer.find('\n') + 1);
        return TFaultRow(
                   name, {Answer(answer)},
                   Fails("Not an HTTP answer", Failure::BadFraming, 0, Absent(), Holds(firstLine)))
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
                  Fails("HTTP 404", Failure::HttpStatus, 404, Holds("error page"),
                        Holds("HTTP/1.0 404\r\n\r\n"))),
        TFaultRow("StatusWithReasonPhrase", {Answer("HTTP/1.1 404 Not Found\r\n\r\nerror page")},
                  Fails("HTTP 404 Not Found", Failure::HttpStatus, 404, Holds("error page"),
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
                  Fails("Empty reply from server", Failure::CutShort, 0, Absent(), Holds(""))),
        TFaultRow("HeaderLineOverTheBuffer", {{ExpectRequest, Send(longLine), Close}},
                  Raises("Header line too long", Failure::BadFraming, 200, Absent(),
                         Holds("HTTP/1.0 200 OK\r\n"))),
        TFaultRow("HeaderLineFillingTheBuffer",
                  {Answer("HTTP/1.0 200 OK\r\n" + fittingLine + "\r\nok")},
                  Success(200, "HTTP/1.0 200 OK\r\n" + fittingLine + "\r\n", "ok")),
        TFaultRow("EndlessHeaderLines", {{ExpectRequest, Send(endlessLines), Silent}},
                  Raises("Too many header lines", Failure::BadFraming, 200, Absent(),
                         Holds(LeadingLines(endlessLines, TResponseHeaderParser::MaxHeaderLines,
                                            SIZE_MAX)))),
        TFaultRow("EndlessHeaderBytes", {{ExpectRequest, Send(endlessBytes), Silent}},
                  Raises("Response header too large", Failure::BadFraming, 200, Absent(),
                         Holds(LeadingLines(endlessBytes, SIZE_MAX,
                                            TResponseHeaderParser::MaxHeaderBytes)))),
        // A header that ends with the connection is a cut answer.
        TFaultRow("HeaderWithoutEmptyLine", {Answer("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n")},
                  Fails("Answer cut off in its header", Failure::CutShort, 200, Absent(),
                        Holds("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n"))
                      .Lengths(5, 0)),
        TFaultRow("PartialHeaderLineAtClose", {Answer("HTTP/1.0 200 OK\r\nX-Cut")},
                  Fails("Answer cut off in its header", Failure::CutShort, 200, Absent(),
                        Holds("HTTP/1.0 200 OK\r\n"))),
        // NULs and lone CRs end no line and are kept byte for byte.
        TFaultRow("NulAndBareCrInHeaderLines", {Answer(oddBytes + "body")},
                  Success(200, oddBytes, "body")),
    };
}

} // namespace qbtest::faults
