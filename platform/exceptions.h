// The runtime library's exception family. Texts are the runtime's own, byte for byte,
// because the window shows them to the user as they stand.
#pragma once

#include <exception>
#include <string>

namespace platform {

// The general exception: carries only its message text.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    const std::string& message() const noexcept { return Message; }

private:
    std::string Message;
};

// "'%s' is not a valid integer value"
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// "Range check error"
class ERangeError : public Exception {
public:
    ERangeError();
};

// Stream and file errors: "Cannot open file %s", "Cannot create file %s",
// "Stream write error", "Stream read error".
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EFOpenError : public EStreamError {
public:
    explicit EFOpenError(const std::string& fileName);
};
class EFCreateError : public EStreamError {
public:
    explicit EFCreateError(const std::string& fileName);
};
class EWriteError : public EStreamError {
public:
    EWriteError();
};
class EReadError : public EStreamError {
public:
    EReadError();
};

} // namespace platform
