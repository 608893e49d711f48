// Where a body ends: the Content-Length values that frame it and those that cannot, and chunked
// bodies whole, split anywhere, malformed or cut.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/faults/fault_rows.h"

namespace qbtest::faults {

std::vector<TFaultRow> BodyRows() {
    const std::string chunked = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";
    const std::string chunkedWithLength =
        "HTTP/1.0 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunkedBadLength =
        "HTTP/1.0 200 OK\r\nContent-Length: -1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunkedTight = "HTTP/1.0 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n";
    std::string tenChunks, tenChunksContent;
    for (char c = 'a'; c < 'a' + 10; ++c) {
        tenChunks += "10\r\n" + std::string(16, c) + "\r\n";
        tenChunksContent += std::string(16, c);
    }
    // A length that frames the body (-1: none that can) and the five bytes that come.
    auto length = [](const std::string& name, const std::string& lines, int64_t expected) {
        const std::string header = "HTTP/1.0 200 OK\r\n" + lines + "\r\n";
        if (expected < 0)
            return TFaultRow(
                name, {Answer(header + "hello")},
                Fails("Invalid Content-Length", Failure::BadFraming, 200, Absent(), Holds(header)));
        TExpect expect = Success(200, header, "hello", expected);
        if (expected > 5) {
            expect.Event = "failure 0";
            expect.Reason = "short body: 5 of " + std::to_string(expected) + " bytes";
            expect.Kind = Failure::CutShort;
        }
        return TFaultRow(name, {Answer(header + "hello")}, expect);
    };
    return {
        // A length is digits alone, given once or always the same (in several lines, or listed
        // in one): anything else leaves the body without an end, and the answer fails before a
        // byte of it is kept. The name is what stands before the colon, with or without a space
        // after it.
        length("LengthMinusFive", "Content-Length: -5\r\n", -1),
        length("LengthPlusFive", "Content-Length: +5\r\n", -1),
        length("LengthDigitsThenLetters", "Content-Length: 5x\r\n", -1),
        length("LengthNotANumber", "Content-Length: abc\r\n", -1),
        length("LengthTwoToTheSixtyFifth", "Content-Length: 36893488147419103232\r\n", -1),
        length("LengthTwoToTheSixtyThird", "Content-Length: 9223372036854775808\r\n", -1),
        length("LengthTwoDifferentValues", "Content-Length: 5\r\nContent-Length: 20\r\n", -1),
        length("LengthTwoEqualValues", "Content-Length: 5\r\nContent-Length: 5\r\n", 5),
        length("LengthListOfEqualValues", "Content-Length: 5, 5\r\n", 5),
        length("LengthListBesideALine", "Content-Length: 5,5\r\nContent-Length: 5\r\n", 5),
        length("LengthListOfDifferentValues", "Content-Length: 5, 20\r\n", -1),
        length("LengthListWithAnEmptyElement", "Content-Length: 5, , 5\r\n", -1),
        length("LengthWithoutSpace", "Content-Length:100\r\n", 100),
        length("LengthWithSpaceBeforeTheColon", "Content-Length :100\r\n", 100),
        // Bytes past the length are none of the body's.
        TFaultRow("BytesPastTheLength",
                  {Answer(Ok("Content-Length: 5\r\n", "hello" + std::string(29, 'x')))},
                  Success(200, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", "hello", 5)),
        // Chunks are decoded, split anywhere; a length line beside them means nothing.
        TFaultRow("ChunkedReply", {Answer(chunked + chunks)}, Success(200, chunked, "hello")),
        TFaultRow(
            "ChunkedTrickled",
            {Trickle(chunked + "3;name=value\r\nhel\r\n2\r\nlo\r\n0\r\nX-Trailer: 1\r\n\r\n")},
            Success(200, chunked, "hello")),
        TFaultRow("ChunkedWithLength", {Answer(chunkedWithLength + "A\r\n0123456789\r\n0\r\n\r\n")},
                  Success(200, chunkedWithLength, "0123456789")),
        TFaultRow("ChunkedWithInvalidLength",
                  {Answer(chunkedBadLength + "A\r\n0123456789\r\n0\r\n\r\n")},
                  Success(200, chunkedBadLength, "0123456789")),
        TFaultRow("ChunkedWithoutSpace", {Answer(chunkedTight + chunks)},
                  Success(200, chunkedTight, "hello")),
        // Many chunks, each size read afresh; sizes in either letter case.
        TFaultRow("TenChunks", {Answer(chunked + tenChunks + "0\r\n\r\n")},
                  Success(200, chunked, tenChunksContent)),
        TFaultRow("UpperCaseChunkSizes",
                  {Answer(chunked + "F\r\n" + std::string(15, 'f') + "\r\n1F\r\n" +
                          std::string(31, 'g') + "\r\n0\r\n\r\n")},
                  Success(200, chunked, std::string(15, 'f') + std::string(31, 'g'))),
        TFaultRow("ChunkedCrWithoutLfAfterData",
                  {Answer(chunked + "5\r\nhello\r3\r\nabc\r\n0\r\n\r\n")},
                  Fails("Malformed chunked body", Failure::BadFraming, 200, Holds("hello"),
                        Holds(chunked))),
        TFaultRow("ChunkedBadSize", {Answer(chunked + "5\r\nhello\r\nzz\r\nmore\r\n0\r\n\r\n")},
                  Fails("Malformed chunked body", Failure::BadFraming, 200, Holds("hello"),
                        Holds(chunked))),
        TFaultRow("ChunkedNoLineEndAfterData",
                  {Answer(chunked + "5\r\nhelloXX3\r\nabc\r\n0\r\n\r\n")},
                  Fails("Malformed chunked body", Failure::BadFraming, 200, Holds("hello"),
                        Holds(chunked))),
        TFaultRow(
            "ChunkedSizeBeyondSixtyBits", {Answer(chunked + "1000000000000000\r\nx\r\n0\r\n\r\n")},
            Fails("Malformed chunked body", Failure::BadFraming, 200, Holds(""), Holds(chunked))),
        TFaultRow(
            "ChunkedCutInAChunk", {Answer(chunked + "a\r\nhello")},
            Fails("Chunked body cut off", Failure::CutShort, 200, Holds("hello"), Holds(chunked))),
        TFaultRow(
            "ChunkedWithoutLastChunk", {Answer(chunked + "5\r\nhello\r\n")},
            Fails("Chunked body cut off", Failure::CutShort, 200, Holds("hello"), Holds(chunked))),
    };
}

} // namespace qbtest::faults
