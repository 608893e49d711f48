// Arbitrary bytes as what an HTTP/2 server sends after its first SETTINGS, read by the client's
// session with three streams open, in reads of every size: fast, in-process.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/h2_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = qbfuzz::H2FramesProblem(data, size);
    if (problem.empty()) return 0;
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
}
