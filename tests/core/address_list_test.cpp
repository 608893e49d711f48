/*
 * Runs a table of pasted texts through core::AddressesIn and compares both the addresses found and
 * the text refused.
 */
#include "core/address_list.h"

#include <gtest/gtest.h>

TEST(AddressList, PastedTextIsTakenWholeOrNotAtAll) {
    using List = std::vector<std::string>;
    const struct {
        std::string text;
        List addresses;
        std::string refused;
    } rows[] = {
        {"http://a.example/x.zip", {"http://a.example/x.zip"}, ""},
        {"  http://a/1\r\nHTTPS://b/2\t http://c:8080/3 \n\n",
         {"http://a/1", "HTTPS://b/2", "http://c:8080/3"},
         ""},
        {"", {}, ""},
        {" \n ", {}, ""},
        {"http://a/1 ftp://b/2 http://c/3", {}, "ftp://b/2"},
        {"www.example.com/x.zip", {}, "www.example.com/x.zip"},
        {"http://", {}, "http://"},
        {"http:///x.zip", {}, "http:///x.zip"},
        {"http:/a/x", {}, "http:/a/x"},
        {"http://a/\x1b[2Jx", {}, "http://a/\x1b[2Jx"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const core::TAddressList list = core::AddressesIn(row.text);
        EXPECT_EQ(list.Addresses, row.addresses);
        EXPECT_EQ(list.Refused, row.refused);
    }
}
