// The socket layer's exceptions and the texts of Winsock's error numbers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/outcome.h"

// A failed socket operation. The text is either one of the layer's fixed texts ("Already
// connected", "Connection Failed", ...) or an error number with its table text ("10061:Connection
// refused"). Each carries the kind of failure it is, and the Winsock error number it came with:
// the number of its text, or for "Connection Failed" the error the connect notification brought
// (0 where there is none).
class ESockError : public platform::EFailure {
public:
    ESockError(platform::TFailureKind kind, std::string message, int errorNumber = 0)
        : EFailure(kind, std::move(message)), FErrorNumber(errorNumber) {}
    int ErrorNumber() const noexcept { return FErrorNumber; }

private:
    int FErrorNumber;
};

// A transfer stopped by Cancel, Abort or the time-out ("Socket send aborted", "Socket readln
// aborted", "Socket capture aborted"): Aborted, or TimedOut when the time-out stopped it.
class EAbortError : public ESockError {
public:
    EAbortError(platform::TFailureKind kind, std::string message)
        : ESockError(kind, std::move(message)) {}
};

// The kind of failure a Winsock error number stands for when a socket call fails with it: a
// refusal, a connection that broke (reset, aborted, dropped), or any other failed call.
platform::TFailureKind SocketErrorKind(int errorNumber);

// The text of a Winsock error number: the number, a colon and the table's message
// ("10061:Connection refused"); "Unknown Error No. <n>" for a number the table lacks; empty for 0.
// TTcpClient::LookupErrorMessage reports a status and then asks this.
std::string SocketErrorText(uint16_t errorNumber);

// What follows a proxy's refusal of a login in a failure's reason (a 407, or a 401 to CONNECT),
// so that the user knows what to do about it: give a login, or another one.
std::string ProxyLoginNote(bool loginSent);
