// A loopback server for the answer fuzzer: answers every connection with the current answer
// bytes and closes. Kept apart from the client's headers, whose socket names are the
// platform's and clash with the system's socket macros.
#pragma once

#include <cstdint>
#include <string>

// Starts listening on 127.0.0.1 (a port the system picks) and serving on a thread of its own.
uint16_t StartAnswerServer();
void SetAnswer(std::string answer);
