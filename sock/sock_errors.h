// The socket layer's exceptions and the texts of Winsock's error numbers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/exceptions.h"

// A failed socket operation. The text is either one of the layer's fixed texts ("Already
// connected", "Connection Failed", ...) or an error number with its table text ("10061:Connection
// refused").
class ESockError : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// A transfer stopped by Cancel, Abort or the time-out ("Socket send aborted", "Socket readln
// aborted", "Socket capture aborted").
class EAbortError : public ESockError {
public:
    using ESockError::ESockError;
};

// The text of a Winsock error number: the number, a colon and the table's message
// ("10061:Connection refused"); "Unknown Error No. <n>" for a number the table lacks; empty for 0.
// TTcpClient::LookupErrorMessage reports a status and then asks this.
std::string SocketErrorText(uint16_t errorNumber);

// What follows a proxy's refusal of a login in a failure's reason (a 407, or a 401 to CONNECT),
// so that the user knows what to do about it: give a login, or another one.
std::string ProxyLoginNote(bool loginSent);
