// Checksum lists read as the digest tools write them, and digests computed piece by piece.
#include <gtest/gtest.h>

#include <string>

#include "http/checksum_list.h"
#include "http/file_download.h" // the reason a mismatch gives
#include "platform/exceptions.h"

namespace {

const std::string Md5Abc = "900150983cd24fb0d6963f7d28e17f72";
const std::string Sha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string Sha512Abc = "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";

TEST(ChecksumList, LinesOfTheDigestTools) {
    const TChecksumList list = TChecksumList::Parse(
        "# made by the nightly build\r\n"
        "\n" +
        Sha256Abc + "  a.txt\r\n" + Md5Abc + " *b.bin\n" + Sha512Abc + "  ./c d.txt\n" + "\\" +
        Md5Abc + "  odd\\\\name\\n\n" +
        "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD  upper");
    EXPECT_EQ(list.Size(), 5u);
    const struct {
        std::string Name;
        TDigestKind Kind;
        std::string Hex;
    } found[] = {
        {"a.txt", TDigestKind::Sha256, Sha256Abc},   {"b.bin", TDigestKind::Md5, Md5Abc},
        {"c d.txt", TDigestKind::Sha512, Sha512Abc}, {"odd\\name\n", TDigestKind::Md5, Md5Abc},
        {"upper", TDigestKind::Sha256, Sha256Abc},
    };
    for (const auto& f : found) {
        const TListedDigest* listed = list.Find(f.Name);
        ASSERT_NE(listed, nullptr) << f.Name;
        EXPECT_EQ(listed->Kind, f.Kind) << f.Name;
        EXPECT_EQ(listed->Hex, f.Hex) << f.Name;
    }
    for (const char* name : {"A.TXT", "*b.bin", "c", "d.txt", "missing"})
        EXPECT_EQ(list.Find(name), nullptr) << name;

    const struct {
        std::string Bytes, Error;
    } refused[] = {
        {Sha256Abc.substr(1) + "  a.txt", "line 1: not a checksum line"},
        {"# fine\n" + Sha256Abc + "a.txt", "line 2: not a checksum line"},
        {Sha256Abc + "  ", "line 1: not a checksum line"},
        {"z" + Sha256Abc.substr(1) + "  a.txt", "line 1: not a checksum line"},
        {Sha256Abc + "  a.txt\n" + Md5Abc + "  a.txt",
         "line 2: a second, different digest for a.txt"},
    };
    for (const auto& r : refused) {
        try {
            TChecksumList::Parse(r.Bytes);
            ADD_FAILURE() << r.Error;
        } catch (const platform::Exception& error) {
            EXPECT_EQ(error.message(), r.Error);
        }
    }
    // The same line twice says nothing new.
    EXPECT_EQ(TChecksumList::Parse(Sha256Abc + "  a\n" + Sha256Abc + " *a\n").Size(), 1u);
}

TEST(ChecksumList, DigestsOfEveryKindPieceByPiece) {
    const struct {
        TDigestKind Kind;
        std::string Hex;
    } cases[] = {{TDigestKind::Md5, Md5Abc},
                 {TDigestKind::Sha256, Sha256Abc},
                 {TDigestKind::Sha512, Sha512Abc}};
    for (const auto& c : cases) {
        TDigest digest(c.Kind);
        digest.Add("a", 1);
        digest.Add("", 0);
        digest.Add("bc", 2);
        EXPECT_EQ(digest.Hex(), c.Hex) << DigestName(c.Kind);
    }
    EXPECT_EQ(ChecksumMismatchText(TDigestKind::Sha512), "Checksum mismatch (sha512)");
}

} // namespace
