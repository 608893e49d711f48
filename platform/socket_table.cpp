/*
 * Issues handles for open descriptors and finds or removes the shared entry behind each, under one
 * table lock. An entry owns its descriptor, which its destructor closes. Handle numbers only rise,
 * so a closed handle can still be told from one never issued.
 */
#include "platform/socket_table.h"

#include "platform/posix_net.h"

namespace platform::detail {

TSocket::TSocket(int fd, SOCKET handle, int family) : Fd(fd), Handle(handle), Family(family) {}

TSocket::~TSocket() {
    posix::CloseDescriptor(Fd);
}

TSocketTable& TSocketTable::Instance() {
    static TSocketTable* table = new TSocketTable;
    return *table;
}

SOCKET TSocketTable::Add(int fd, int family) {
    std::lock_guard lock(FMutex);
    const SOCKET handle = FNextSocket++;
    FSockets.emplace(handle, std::make_shared<TSocket>(fd, handle, family));
    return handle;
}

std::shared_ptr<TSocket> TSocketTable::Find(SOCKET s) const {
    std::lock_guard lock(FMutex);
    auto found = FSockets.find(s);
    return found == FSockets.end() ? nullptr : found->second;
}

std::shared_ptr<TSocket> TSocketTable::Take(SOCKET s) {
    std::lock_guard lock(FMutex);
    auto found = FSockets.find(s);
    if (found == FSockets.end()) return nullptr;
    std::shared_ptr<TSocket> socket = std::move(found->second);
    FSockets.erase(found);
    return socket;
}

int TSocketTable::MissingSocketError(SOCKET s) const {
    std::lock_guard lock(FMutex);
    // With 512 and 513 issued and 512 taken out, 512 gives WSAENOTCONN but 514 gives WSAENOTSOCK.
    return (s >= FirstSocket && s < FNextSocket) ? WSAENOTCONN : WSAENOTSOCK;
}

} // namespace platform::detail
