#include "sock/sock_errors.h"

#include <array>
#include <string_view>

#include "platform/winsock.h"

namespace {

// Fixed records searched from the first row to the last; the texts are shown to the user as
// they stand, so they must not be "corrected".
struct TSocketErrorRow {
    int32_t Number;
    // Views of string literals, which live as long as the program, so the table allocates nothing.
    std::string_view Message;
};

// The array size must follow the rows: one row too many does not compile, while one too few leaves
// a final record with number 0 and an empty message.
constexpr std::array<TSocketErrorRow, 50> SocketErrorTable{{
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Wrong protocol type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection or reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references, can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to Host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network subsystem is unavailable"},
    {10092, "Incompatible version of WINSOCK.DLL"},
    {10093, "Successful WSAStartup not yet performed"},
    {11001, "Host not found"},
    {11002, "Non-Authoritative Host not found"},
    {11003, "Non-Recoverable error: FORMERR, REFUSED, NOTIMP"},
    {11004, "Valid name, no data record of requested type"},
}};

// Each record holds at most 51 characters of message.
static_assert([] {
    // Runs at compile time, so a message of 52 characters stops the build instead of failing at
    // run time.
    for (const auto& row : SocketErrorTable)
        if (row.Message.size() > 51) return false;
    return true;
}());

} // namespace

std::string SocketErrorText(uint16_t errorNumber) {
    // Zero means no error and gets an empty text rather than the unknown-number one.
    if (errorNumber == 0) return {};
    // The first matching row wins, so a second row with the same number would never be used; the
    // rows need not be sorted.
    for (const auto& row : SocketErrorTable) {
        if (row.Number == errorNumber)
            return std::to_string(errorNumber) + ":" + std::string(row.Message);
    }
    // A number between the table's entries ends here too: 10005 gives "Unknown Error No. 10005".
    return "Unknown Error No. " + std::to_string(errorNumber);
}

platform::TFailureKind SocketErrorKind(int errorNumber) {
    switch (errorNumber) {
    case platform::WSAECONNREFUSED:
        return platform::TFailureKind::Refused;
    case platform::WSAENETRESET:
    case platform::WSAECONNABORTED:
    case platform::WSAECONNRESET:
        return platform::TFailureKind::ConnectionLost;
    default:
        return platform::TFailureKind::SocketError;
    }
}

std::string ProxyLoginNote(bool loginSent) {
    return loginSent ? " (the proxy refused the login)"
                     : " (the proxy asks for a login: http://USER:PASSWORD@HOST:PORT)";
}
