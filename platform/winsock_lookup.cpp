// Host look-ups and address texts of the Winsock-shaped API.
//
// A look-up runs getaddrinfo on a short-lived thread of its own and posts its reply to the
// caller's window, as the platform's asynchronous look-ups do; the answer is written into the
// caller's buffer on the window's own thread.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/message_queue.h"
#include "platform/posix_net.h"
#include "platform/winsock.h"
#include "platform/winsock_internal.h"

namespace platform {

using detail::Fail;
using detail::Started;

namespace {

constexpr size_t kMaxHostName = 255;
constexpr size_t kMaxLabel = 63;

// Process-wide. Never destroyed: lookup threads may outlive main().
struct TLookups {
    std::mutex Mutex; // guards the lookup handles and who owns each buffer
    HANDLE NextLookup = 1;
    std::unordered_map<char*, HANDLE> NewestLookup;
    std::atomic<TResolveResult (*)(const char*)> Resolver{nullptr};
};

TLookups& Lookups() {
    static TLookups* lookups = new TLookups;
    return *lookups;
}

struct TLookupResult {
    int Error = 0;
    std::vector<posix::TIpAddress> Addresses;
};

bool HasOverlongLabel(const std::string& name) {
    size_t start = 0;
    for (;;) {
        const size_t dot = name.find('.', start);
        const size_t end = dot == std::string::npos ? name.size() : dot;
        if (end - start > kMaxLabel) return true;
        if (dot == std::string::npos) return false;
        start = dot + 1;
    }
}

bool InFamily(const posix::TIpAddress& address, posix::TFamily family) {
    return family == posix::TFamily::Any || address.V6 == (family == posix::TFamily::IPv6);
}

// The hook's answer as the resolver would give it: its addresses of the family asked for.
TLookupResult FromHook(const TResolveResult& answer, posix::TFamily family) {
    TLookupResult result;
    result.Error = answer.Error;
    if (answer.Error != 0) return result;
    if (answer.Addresses.empty()) {
        posix::TIpAddress address;
        std::memcpy(address.Bytes, &answer.Address, 4);
        result.Addresses.push_back(address);
    }
    for (const std::string& text : answer.Addresses) {
        posix::TIpAddress address;
        if (posix::ParseAddress(false, text.c_str(), address) ||
            posix::ParseAddress(true, text.c_str(), address))
            result.Addresses.push_back(address);
    }
    std::erase_if(result.Addresses, [family](const auto& a) { return !InFamily(a, family); });
    if (result.Addresses.empty()) result.Error = WSANO_DATA;
    return result;
}

TLookupResult Resolve(const std::string& name, posix::TFamily family) {
    TLookupResult result;
    // Names no resolver could answer fail here, before any query leaves the machine.
    if (name.size() > kMaxHostName || HasOverlongLabel(name)) {
        result.Error = WSAHOST_NOT_FOUND;
        return result;
    }
    if (auto resolver = Lookups().Resolver.load()) return FromHook(resolver(name.c_str()), family);
    switch (posix::Resolve(name, family, result.Addresses)) {
    case posix::TLookupOutcome::Found:
        break;
    case posix::TLookupOutcome::NotFound:
        result.Error = WSAHOST_NOT_FOUND;
        break;
    case posix::TLookupOutcome::TryAgain:
        result.Error = WSATRY_AGAIN;
        break;
    case posix::TLookupOutcome::NoData:
        result.Error = WSANO_DATA;
        break;
    case posix::TLookupOutcome::Failed:
        result.Error = WSANO_RECOVERY;
        break;
    }
    return result;
}

// The two forms an answer takes in the caller's buffer: the host entry of the old call and the
// addrinfo chain of the family-neutral one.
enum class TAnswerForm { HostEntry, AddrInfo };

size_t AlignedOffset(const char* buffer, size_t offset, size_t alignment) {
    const auto at = reinterpret_cast<uintptr_t>(buffer) + offset;
    return offset + ((alignment - at % alignment) % alignment);
}

void Store(char* buffer, size_t offset, const void* value, size_t size) {
    std::memcpy(buffer + offset, value, size);
}

// Lays out the record, an empty alias list, the address list, the addresses and the name, and
// writes them when `write` is set, every pointer pointing into the buffer. Returns the size.
size_t HostEntry(char* buffer, const std::string& name,
                 const std::vector<posix::TIpAddress>& addresses, bool write) {
    const size_t record = AlignedOffset(buffer, 0, alignof(hostent));
    const size_t aliases = record + sizeof(hostent);
    const size_t addressList = aliases + sizeof(char*);
    const size_t bytes = addressList + (addresses.size() + 1) * sizeof(char*);
    const size_t nameAt = bytes + addresses.size() * 4;
    const size_t size = nameAt + name.size() + 1;
    if (!write) return size;
    char* const nullPointer = nullptr;
    for (size_t i = 0; i < addresses.size(); ++i) {
        Store(buffer, bytes + 4 * i, addresses[i].Bytes, 4);
        char* address = buffer + bytes + 4 * i;
        Store(buffer, addressList + i * sizeof(char*), &address, sizeof address);
    }
    Store(buffer, addressList + addresses.size() * sizeof(char*), &nullPointer, sizeof nullPointer);
    Store(buffer, aliases, &nullPointer, sizeof nullPointer);
    Store(buffer, nameAt, name.c_str(), name.size() + 1);
    hostent entry{};
    entry.h_name = buffer + nameAt;
    entry.h_aliases = reinterpret_cast<char**>(buffer + aliases);
    entry.h_addrtype = static_cast<int16_t>(AF_INET);
    entry.h_length = 4;
    entry.h_addr_list = reinterpret_cast<char**>(buffer + addressList);
    Store(buffer, record, &entry, sizeof entry);
    return size;
}

// Lays out one addrinfo and its socket address per address, then the name, as HostEntry does.
size_t AddrInfoChain(char* buffer, const std::string& name,
                     const std::vector<posix::TIpAddress>& addresses, bool write) {
    constexpr size_t alignment = alignof(addrinfo);
    size_t offset = AlignedOffset(buffer, 0, alignment);
    const size_t first = offset;
    std::vector<size_t> entries;
    for (const auto& address : addresses) {
        entries.push_back(offset);
        const size_t addressSize = address.V6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        offset = AlignedOffset(buffer, offset + sizeof(addrinfo) + addressSize, alignment);
    }
    const size_t nameAt = offset;
    const size_t size = nameAt + name.size() + 1;
    if (!write) return size;
    Store(buffer, nameAt, name.c_str(), name.size() + 1);
    for (size_t i = 0; i < addresses.size(); ++i) {
        const auto& address = addresses[i];
        const size_t at = entries[i] + sizeof(addrinfo);
        addrinfo entry{};
        entry.ai_socktype = SOCK_STREAM;
        entry.ai_protocol = IPPROTO_TCP;
        if (address.V6) {
            sockaddr_in6 v6{};
            v6.sin6_family = AF_INET6;
            std::memcpy(v6.sin6_addr.s6_addr, address.Bytes, 16);
            Store(buffer, at, &v6, sizeof v6);
            entry.ai_family = AF_INET6;
            entry.ai_addrlen = sizeof v6;
        } else {
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            std::memcpy(&v4.sin_addr, address.Bytes, 4);
            Store(buffer, at, &v4, sizeof v4);
            entry.ai_family = AF_INET;
            entry.ai_addrlen = sizeof v4;
        }
        entry.ai_addr = reinterpret_cast<sockaddr*>(buffer + at);
        entry.ai_canonname = entries[i] == first ? buffer + nameAt : nullptr;
        entry.ai_next = i + 1 < addresses.size()
                            ? reinterpret_cast<addrinfo*>(buffer + entries[i + 1])
                            : nullptr;
        Store(buffer, entries[i], &entry, sizeof entry);
    }
    return size;
}

size_t Answer(TAnswerForm form, char* buffer, const std::string& name,
              const std::vector<posix::TIpAddress>& addresses, bool write) {
    return form == TAnswerForm::HostEntry ? HostEntry(buffer, name, addresses, write)
                                          : AddrInfoChain(buffer, name, addresses, write);
}

// Runs on a short-lived thread of its own. The answer is not written here but on the window's
// thread, right before the reply reaches the window procedure, and only if this is still the
// newest lookup into that buffer: the buffer belongs to the window's owner, and a reply whose
// window is gone (and with it, perhaps, the buffer) is dropped unwritten.
void RunLookup(HWND window, uint32_t message, HANDLE handle, std::string name, TAnswerForm form,
               posix::TFamily family, char* buffer, size_t bufferLength) {
    TLookupResult result = Resolve(name, family);
    if (result.Error != 0) {
        PostMessage(window, message, handle,
                    WSAMAKEASYNCREPLY(0, static_cast<uint16_t>(result.Error)));
        return;
    }
    // Keep as many addresses as the buffer holds; a buffer without room for the name and one
    // address fails the lookup with "no buffer space" and the size it would need.
    std::vector<posix::TIpAddress>& addresses = result.Addresses;
    while (addresses.size() > 1 && Answer(form, buffer, name, addresses, false) > bufferLength)
        addresses.pop_back();
    const size_t needed = Answer(form, buffer, name, addresses, false);
    const auto size = static_cast<uint16_t>(std::min<size_t>(needed, 0xFFFF));
    if (needed > bufferLength) {
        PostMessage(window, message, handle, WSAMAKEASYNCREPLY(size, WSAENOBUFS));
        return;
    }
    detail::PostMessageWithAction(
        window, message, handle, WSAMAKEASYNCREPLY(size, 0),
        [buffer, form, handle, name = std::move(name), addresses = std::move(addresses)] {
            TLookups& lookups = Lookups();
            std::lock_guard lock(lookups.Mutex);
            auto newest = lookups.NewestLookup.find(buffer);
            if (newest == lookups.NewestLookup.end() || newest->second != handle) return;
            Answer(form, buffer, name, addresses, true);
        });
}

HANDLE StartLookup(HWND window, uint32_t message, const char* name, TAnswerForm form,
                   posix::TFamily family, char* buf, int buflen, std::atomic<HANDLE>* handleOut) {
    if (!Started()) return Fail(WSANOTINITIALISED), 0;
    if (!name || !buf || buflen <= 0) return Fail(WSAEFAULT), 0;
    TLookups& lookups = Lookups();
    HANDLE handle;
    {
        std::lock_guard lock(lookups.Mutex);
        handle = lookups.NextLookup++;
        lookups.NewestLookup[buf] = handle;
    }
    // Stored before the lookup can possibly answer.
    if (handleOut) handleOut->store(handle);
    try {
        std::thread(RunLookup, window, message, handle, std::string(name), form, family, buf,
                    static_cast<size_t>(buflen))
            .detach();
    } catch (const std::system_error&) {
        return Fail(WSAENOBUFS), 0;
    }
    return handle;
}

} // namespace

HANDLE WSAAsyncGetHostByName(HWND window, uint32_t message, const char* name, char* buf, int buflen,
                             std::atomic<HANDLE>* handleOut) {
    return StartLookup(window, message, name, TAnswerForm::HostEntry, posix::TFamily::IPv4, buf,
                       buflen, handleOut);
}

HANDLE WSAAsyncGetAddrInfo(HWND window, uint32_t message, const char* name, int family, char* buf,
                           int buflen, std::atomic<HANDLE>* handleOut) {
    posix::TFamily wanted;
    switch (family) {
    case AF_UNSPEC:
        wanted = posix::TFamily::Any;
        break;
    case AF_INET:
        wanted = posix::TFamily::IPv4;
        break;
    case AF_INET6:
        wanted = posix::TFamily::IPv6;
        break;
    default:
        return Fail(WSAEAFNOSUPPORT), 0;
    }
    return StartLookup(window, message, name, TAnswerForm::AddrInfo, wanted, buf, buflen,
                       handleOut);
}

void SetResolverHook(TResolveResult (*resolver)(const char* name)) {
    Lookups().Resolver = resolver;
}

// ---------------------------------------------------------------------------------------------
// Addresses

uint32_t inet_addr(const char* text) {
    if (!text) return INADDR_NONE;
    uint8_t bytes[4];
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.') return INADDR_NONE;
        int value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 4) {
            value = value * 10 + (*p++ - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return INADDR_NONE;
        bytes[part] = static_cast<uint8_t>(value);
    }
    if (*p != '\0') return INADDR_NONE;
    uint32_t address;
    std::memcpy(&address, bytes, 4); // network order is the order of the bytes in memory
    return address;
}

int inet_pton(int family, const char* text, void* address) {
    if (family != AF_INET && family != AF_INET6) return Fail(WSAEAFNOSUPPORT);
    if (!text || !address) return Fail(WSAEFAULT);
    posix::TIpAddress parsed;
    if (!posix::ParseAddress(family == AF_INET6, text, parsed)) return 0;
    std::memcpy(address, parsed.Bytes, family == AF_INET6 ? 16 : 4);
    return 1;
}

uint16_t(htons)(uint16_t hostShort) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(hostShort >> 8),
                              static_cast<uint8_t>(hostShort & 0xFF)};
    uint16_t result;
    std::memcpy(&result, bytes, 2);
    return result;
}

} // namespace platform
