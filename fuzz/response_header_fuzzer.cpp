// Arbitrary bytes cut into lines the way ReadLn cuts them, straight into the header parser (and
// the Content-Range parser): many more executions per second than the target that goes through
// a socket.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/http_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = qbfuzz::ResponseHeaderProblem(data, size);
    if (problem.empty()) return 0;
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
}
