// The texts of Winsock's error numbers.
#include <gtest/gtest.h>

#include "sock/sock_errors.h"

namespace {

struct TErrorTextCase {
    uint16_t Number;
    const char* Text;
};

class ErrorTextTest : public ::testing::TestWithParam<TErrorTextCase> {};

TEST_P(ErrorTextTest, NumberColonMessage) {
    EXPECT_EQ(SocketErrorText(GetParam().Number), GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorTextTest,
    ::testing::Values(TErrorTextCase{10061, "10061:Connection refused"},
                      TErrorTextCase{10004, "10004:Interrupted system call"},
                      TErrorTextCase{10049, "10049:Can't assign requested address"},
                      TErrorTextCase{10093, "10093:Successful WSAStartup not yet performed"},
                      TErrorTextCase{11003,
                                     "11003:Non-Recoverable error: FORMERR, REFUSED, NOTIMP"},
                      TErrorTextCase{11004, "11004:Valid name, no data record of requested type"},
                      TErrorTextCase{10100, "Unknown Error No. 10100"},
                      TErrorTextCase{10072, "Unknown Error No. 10072"}, TErrorTextCase{0, ""}));

} // namespace
