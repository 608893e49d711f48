// What the download tests script and read back: one answer per connection, and a header line of
// the request a peer received.
#pragma once

#include <string>

#include "tests/support/scripted_peer.h"

namespace qbtest {

// The peer reads one request, sends these bytes and closes.
inline TConn OneAnswer(const std::string& bytes) {
    return {ExpectRequest, Send(bytes), Close};
}

// The value of the request's header line of that name; "" where it has none.
inline std::string RequestHeaderLine(const std::string& request, const std::string& name) {
    const auto start = request.find("\r\n" + name + ": ");
    if (start == std::string::npos) return {};
    const auto value = start + name.size() + 4;
    return request.substr(value, request.find("\r\n", value) - value);
}

} // namespace qbtest
