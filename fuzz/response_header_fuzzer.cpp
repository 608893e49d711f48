// Arbitrary bytes cut into lines the way ReadLn cuts them, straight into the header parser:
// many more executions per second than the target that goes through a socket.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/response_header.h"
#include "platform/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TResponseHeaderParser parser;
    std::string::size_type start = 0;
    try {
        for (;;) {
            const auto feed = bytes.find('\n', start);
            // A partial last line is dropped by ReadLn, which then reports the close as "".
            const std::string line =
                feed == std::string::npos ? std::string() : bytes.substr(start, feed + 1 - start);
            if (parser.TakeLine(line)) break;
            start = feed + 1;
        }
    } catch (const platform::Exception&) {
        return 0;
    }
    if (parser.Location.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) std::abort();
    if (parser.SetCookieValue.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        std::abort();
    if (parser.SetCookieValue.size() > MaxCookieLength) std::abort();
    if (parser.BytesExpected < 0) std::abort();
    return 0;
}
