#include "core/copied_addresses.h"

#include <gtest/gtest.h>

TEST(CopiedAddresses, OnlyAddressesOfTheListedKindsAreTaken) {
    using List = std::vector<std::string>;
    const List endings = core::CopiedEndings(core::DefaultCopiedEndings);
    const struct {
        std::string text;
        List taken;
    } rows[] = {
        {"http://a.example/pub/x.zip", {"http://a.example/pub/x.zip"}},
        {"  HTTPS://a.example/Holiday.JPG\n", {"HTTPS://a.example/Holiday.JPG"}},
        // The name is the path's: a query or a fragment after it changes nothing.
        {"http://a.example/get/x.iso?mirror=2#top", {"http://a.example/get/x.iso?mirror=2#top"}},
        {"http://a.example/x.zip http://a.example/readme.txt\nhttp://a.example/y.mkv",
         {"http://a.example/x.zip", "http://a.example/y.mkv"}},
        // A page, a folder, a host under a top-level domain that looks like a file type.
        {"http://a.example/index.html", {}},
        {"http://a.example/files.zip/", {}},
        {"http://download.zip", {}},
        {"http://a.example/x.zip?name=y.txt", {"http://a.example/x.zip?name=y.txt"}},
        {"http://a.example/.zip", {}},
        // Anything that is not an address alone: a sentence, a password, another scheme.
        {"Get it from http://a.example/x.zip today", {}},
        {"hunter2.zip", {}},
        {"ftp://a.example/x.zip", {}},
        {"", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(core::CopiedAddresses(row.text, endings), row.taken);
    }
}

TEST(CopiedAddresses, EndingsAreListedWithOrWithoutTheirDot) {
    using List = std::vector<std::string>;
    EXPECT_EQ(core::CopiedEndings(" zip, .tar.gz\t.ISO ,, . "), (List{".zip", ".tar.gz", ".ISO"}));
    EXPECT_EQ(core::CopiedEndings(""), List{});
    const List endings = core::CopiedEndings("tar.gz iso");
    EXPECT_EQ(core::CopiedAddresses("http://a/x.TAR.GZ http://a/y.gz http://a/z.iso", endings),
              (List{"http://a/x.TAR.GZ", "http://a/z.iso"}));
    EXPECT_EQ(core::CopiedAddresses("http://a/x.zip", {}), List{});
}
