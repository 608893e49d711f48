// Failure kinds by name in the messages of failed assertions, where a number would say nothing.
#pragma once

#include <ostream>

#include "platform/outcome.h"

namespace platform {

// Gives a failure kind the name of its enumerator, which PrintTo below writes to the stream, so
// that a failed GoogleTest comparison shows "CutShort" and not a number. The names are string
// literals: a caller may keep the pointer and must not free it. The switch has no default, so a
// compiler that warns about unhandled enumerators points here when a kind is added without its
// name.
inline const char* KindName(TFailureKind kind) {
    switch (kind) {
    case TFailureKind::None:
        return "None";
    case TFailureKind::Refused:
        return "Refused";
    case TFailureKind::LookupFailed:
        return "LookupFailed";
    case TFailureKind::ConnectFailed:
        return "ConnectFailed";
    case TFailureKind::SocketError:
        return "SocketError";
    case TFailureKind::LookupTimedOut:
        return "LookupTimedOut";
    case TFailureKind::ConnectTimedOut:
        return "ConnectTimedOut";
    case TFailureKind::HandshakeTimedOut:
        return "HandshakeTimedOut";
    case TFailureKind::TimedOut:
        return "TimedOut";
    case TFailureKind::TlsUntrusted:
        return "TlsUntrusted";
    case TFailureKind::TlsWrongName:
        return "TlsWrongName";
    case TFailureKind::TlsRefused:
        return "TlsRefused";
    case TFailureKind::ProxyRefused:
        return "ProxyRefused";
    case TFailureKind::ConnectionLost:
        return "ConnectionLost";
    case TFailureKind::CutShort:
        return "CutShort";
    case TFailureKind::BadFraming:
        return "BadFraming";
    case TFailureKind::HttpStatus:
        return "HttpStatus";
    case TFailureKind::BadRedirect:
        return "BadRedirect";
    case TFailureKind::BadAddress:
        return "BadAddress";
    case TFailureKind::LocalFile:
        return "LocalFile";
    case TFailureKind::Mismatch:
        return "Mismatch";
    case TFailureKind::Aborted:
        return "Aborted";
    case TFailureKind::Other:
        return "Other";
    }
    // Reached by a value that matches no case, such as a number cast to the type; the result is
    // still a string that can be streamed, not null.
    return "?";
}

// Found by GoogleTest beside the type.
inline void PrintTo(TFailureKind kind, std::ostream* out) {
    *out << KindName(kind);
}

} // namespace platform
