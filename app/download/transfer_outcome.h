// What became of one work-queue entry that a transfer slot finished.
#pragma once

#include <cstdint>
#include <string>

struct TTransferOutcome {
    std::string URL;
    std::string TargetPath;
    // False for an HTTP status of 400 or more, a body shorter than announced, or a transfer
    // that ended with an error (unknown host, refused connection, unsupported scheme, ...).
    bool Ok = false;
    int64_t BytesReceived = 0; // the whole file's size when Ok, a resumed one's too
    int64_t BytesExpected = 0; // 0 when the answer announced no length
    // Empty when Ok; otherwise the error's text, "HTTP nnn", or "short body: N of M bytes".
    std::string Reason;
    // The bytes an earlier run had left in the partial file when this one went on from there;
    // 0 for a file fetched from its start.
    int64_t ResumedAt = 0;
    int Tries = 1; // more than 1 when a transient failure was tried again
};
