// Fixed texts of the runtime library's exceptions. The window shows them to the user as they
// stand, so they must not change.
#include "platform/exceptions.h"

namespace platform {

ERangeError::ERangeError() : Exception("Range check error") {}

EFOpenError::EFOpenError(const std::string& fileName)
    : EStreamError("Cannot open file " + fileName) {}

EFCreateError::EFCreateError(const std::string& fileName)
    : EStreamError("Cannot create file " + fileName) {}

EWriteError::EWriteError() : EStreamError("Stream write error") {}

EReadError::EReadError() : EStreamError("Stream read error") {}

} // namespace platform
