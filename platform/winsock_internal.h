// What the two halves of the Winsock-shaped API share: winsock.cpp (sockets and their
// notifications) and winsock_lookup.cpp (host look-ups and address texts).
#pragma once

namespace platform::detail {

// Sets the calling thread's last error (WSAGetLastError) and returns SOCKET_ERROR.
int Fail(int error);
// WSAStartup has been called more often than WSACleanup.
bool Started();

} // namespace platform::detail
