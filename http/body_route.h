// Where the body of an answer goes, as its receiver says once the answer's header is known.
#pragma once

#include <cstdint>

#include "platform/classes.h"

struct TBodyRoute {
    enum class TWhere : uint8_t {
        // Into Stream, from its position. A reader of the network may move the bytes straight
        // from its socket into the file when Stream is a platform::TFileStream.
        Into,
        // Read to its end and kept nowhere: the body is not wanted, the connection still is.
        Discard,
        // Not read at all: the body is not wanted, and the exchange ends after the header.
        Leave,
    };
    TWhere Where = TWhere::Discard;
    platform::TStream* Stream = nullptr; // Into only; it stays its owner's
};
