// Host look-ups and address texts of the Winsock-shaped API.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/winsock.h"
#include "tests/platform/winsock_fixture.h"
#include "tests/support/wait.h"
#include "tests/support/window_recorder.h"

namespace platform {
namespace {

using qbtest::TRecordedMessage;
using qbtest::TWindowRecorder;
using qbtest::WaitUntil;

// Bytes are in memory order, which for an address in network order is the order of the written
// text.
struct AddressCase {
    const char* Text;
    std::array<uint8_t, 4> Bytes; // all 255 for INADDR_NONE
};

TEST(WinsockAddresses, InetAddrTakesOnlyDottedQuadsAndHtonsSwaps) {
    const AddressCase cases[] = {
        {"127.0.0.1", {127, 0, 0, 1}},
        {"127.10.2.3", {127, 10, 2, 3}},
        {"0.0.0.0", {0, 0, 0, 0}},
        {"1.2.3.255", {1, 2, 3, 255}},
        {"010.0.0.1", {10, 0, 0, 1}},
        {"255.255.255.255", {255, 255, 255, 255}},
        {"", {255, 255, 255, 255}},
        {"localhost", {255, 255, 255, 255}},
        {"1.2.3", {255, 255, 255, 255}},
        {"1.2.3.4.5", {255, 255, 255, 255}},
        {"256.1.1.1", {255, 255, 255, 255}},
        {"1.2.3.0004", {255, 255, 255, 255}},
        {"1..3.4", {255, 255, 255, 255}},
        {" 1.2.3.4", {255, 255, 255, 255}},
        {"1.2.3.4 ", {255, 255, 255, 255}},
        {"1.2.3.-4", {255, 255, 255, 255}},
        {"0x7f.0.0.1", {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const uint32_t address = inet_addr(c.Text);
        std::array<uint8_t, 4> bytes;
        // Comparing bytes in memory instead of the integer keeps the expectation independent of
        // the host's byte order.
        std::memcpy(bytes.data(), &address, 4);
        EXPECT_EQ(bytes, c.Bytes);
    }
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
    const uint16_t port = htons(0x1F90); // 8080
    uint8_t portBytes[2];
    std::memcpy(portBytes, &port, 2);
    EXPECT_EQ(portBytes[0], 0x1F);
    EXPECT_EQ(portBytes[1], 0x90);
}

// Result has three outcomes: 1 for a parsed address, 0 for a text that is not an address of the
// family, and -1 for an unsupported family.
struct PresentationCase {
    int Family;
    const char* Text;
    int Result;
    std::vector<uint8_t> Bytes; // the first bytes, when Result is 1
};

// inet_pton takes an address only in its family's own form: no brackets, no zone, no name.
TEST(WinsockAddresses, InetPtonTakesEachFamilysNumericForm) {
    const std::vector<uint8_t> loopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const PresentationCase cases[] = {
        {AF_INET6, "::1", 1, loopback6},
        {AF_INET6, "0:0:0:0:0:0:0:1", 1, loopback6},
        {AF_INET6, "fd00::a:1", 1, {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 1}},
        {AF_INET6, "::ffff:127.0.0.1", 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}},
        {AF_INET6, "[::1]", 0, {}},
        {AF_INET6, "fe80::1%eth0", 0, {}},
        {AF_INET6, "zz::1", 0, {}},
        {AF_INET6, "1::2::3", 0, {}},
        {AF_INET6, "127.0.0.1", 0, {}},
        {AF_INET6, "localhost", 0, {}},
        {AF_INET, "127.0.0.1", 1, {127, 0, 0, 1}},
        {AF_INET, "::1", 0, {}},
        {AF_UNSPEC, "::1", -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        uint8_t bytes[16] = {};
        ASSERT_EQ(inet_pton(c.Family, c.Text, bytes), c.Result);
        if (c.Result == 1) {
            // Compares 4 bytes for AF_INET and 16 for AF_INET6, the length coming from the
            // expected bytes.
            EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + c.Bytes.size()), c.Bytes);
        }
        if (c.Result == -1) {
            EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
        }
    }
}

// A resolver hook with names that answer at once, fail, or wait until the test lets them go.
struct THookState {
    // Guards both fields below. Changed signals in both directions: the resolver announces that it
    // is waiting, and the test announces the release.
    std::mutex Mutex;
    std::condition_variable Changed;
    bool SlowReleased = false;
    int SlowWaiting = 0;
};
THookState gHook;

// The result holds an error, one IPv4 address and optionally a list of address texts. Names with a
// list leave the single address 0. Any name that starts with "fast" succeeds, so tests can vary
// its length freely.
TResolveResult TestResolver(const char* name) {
    const std::string host = name;
    if (host == "slow.test") {
        std::unique_lock lock(gHook.Mutex);
        // Counted before the wait, so ReleaseSlow can tell that the look-up has really got here.
        // The wait gives up the mutex, which lets the test take it.
        ++gHook.SlowWaiting;
        gHook.Changed.notify_all();
        gHook.Changed.wait(lock, [] { return gHook.SlowReleased; });
        return {0, inet_addr("127.0.0.9")};
    }
    if (host == "again.test") return {WSATRY_AGAIN, 0};
    if (host == "dual.test") return {0, 0, {"127.0.0.1", "::1", "127.0.0.2"}};
    if (host == "v6only.test") return {0, 0, {"fd00::1"}};
    if (host.rfind("fast", 0) == 0) return {0, inet_addr("127.1.2.3")};
    return {WSAHOST_NOT_FOUND, 0};
}

// Runs look-ups that reply to the recorder window of the base fixture. A test starts one into
// Buffer, waits for the message carrying its handle, then reads Buffer in place as a hostent or an
// addrinfo chain. The 0xAA fill makes any write by a failed or outdated look-up visible.
class LookupTest : public WinsockTest {
protected:
    void SetUp() override {
        WinsockTest::SetUp();
        std::lock_guard lock(gHook.Mutex);
        // gHook outlives each test; a release left over from an earlier one would let "slow.test"
        // answer at once.
        gHook.SlowReleased = false;
        gHook.SlowWaiting = 0;
        std::memset(Buffer, 0xAA, sizeof Buffer);
    }
    // Call only after starting a look-up of "slow.test": the wait for the resolver to arrive has
    // no time limit.
    void ReleaseSlow() {
        std::unique_lock lock(gHook.Mutex);
        gHook.Changed.wait(lock, [] { return gHook.SlowWaiting > 0; });
        gHook.SlowReleased = true;
        gHook.Changed.notify_all();
    }
    // Starts a lookup into Buffer and waits for its reply; returns the reply's lParam.
    LPARAM LookUp(const char* name, int length = sizeof(Buffer)) {
        const HANDLE handle =
            WSAAsyncGetHostByName(Window(), kLookupMessage, name, Buffer, length, &Handle);
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(Handle.load(), handle);
        return WaitReply(handle);
    }
    LPARAM WaitReply(HANDLE handle) {
        // -1 marks that no reply has been seen. Recorded messages accumulate over the test, so the
        // handle picks out the right one, even if it arrived before this call.
        LPARAM reply = -1;
        EXPECT_TRUE(WaitUntil([&] {
            for (const auto& m : Recorder->Messages())
                if (m.Message == kLookupMessage && m.WParam == handle) reply = m.LParam;
            return reply != -1;
        }));
        return reply;
    }
    // Starts a family-neutral lookup into Buffer and waits for its reply's lParam.
    LPARAM LookUpAddresses(const char* name, int family, int length = sizeof(Buffer)) {
        const HANDLE handle =
            WSAAsyncGetAddrInfo(Window(), kLookupMessage, name, family, Buffer, length, &Handle);
        EXPECT_NE(handle, 0u);
        return WaitReply(handle);
    }
    // The addresses of the addrinfo chain in Buffer, as text ("127.0.0.1", "0:0:...:1").
    std::vector<std::string> Chain() const {
        std::vector<std::string> texts;
        // Valid only after a successful LookUpAddresses, because the first entry lies at the very
        // start of Buffer.
        for (auto* entry = reinterpret_cast<const addrinfo*>(Buffer); entry;
             entry = entry->ai_next) {
            // Entries and socket addresses must lie in the caller's buffer, which is the only
            // storage the caller owns.
            EXPECT_TRUE(InBuffer(entry) && InBuffer(entry->ai_addr));
            EXPECT_EQ(entry->ai_socktype, SOCK_STREAM);
            std::string text;
            if (entry->ai_family == AF_INET) {
                EXPECT_EQ(entry->ai_addrlen, sizeof(sockaddr_in));
                sockaddr_in address;
                std::memcpy(&address, entry->ai_addr, sizeof address);
                EXPECT_EQ(address.sin_family, AF_INET);
                uint8_t bytes[4];
                std::memcpy(bytes, &address.sin_addr, 4);
                for (uint8_t b : bytes) text += (text.empty() ? "" : ".") + std::to_string(b);
            } else {
                EXPECT_EQ(entry->ai_family, AF_INET6);
                EXPECT_EQ(entry->ai_addrlen, sizeof(sockaddr_in6));
                sockaddr_in6 address;
                std::memcpy(&address, entry->ai_addr, sizeof address);
                EXPECT_EQ(address.sin6_family, AF_INET6);
                char group[8];
                // Each pair of bytes becomes one hexadecimal group without leading zeros, and runs
                // of zeros are not shortened: ::1 reads "0:0:0:0:0:0:0:1". The longest piece, a
                // colon and four digits with the final NUL, takes 6 of the 8 chars.
                for (int i = 0; i < 16; i += 2) {
                    std::snprintf(group, sizeof group, "%s%x", i ? ":" : "",
                                  address.sin6_addr.s6_addr[i] << 8 |
                                      address.sin6_addr.s6_addr[i + 1]);
                    text += group;
                }
            }
            texts.push_back(text);
        }
        return texts;
    }
    // Meaningful only after a successful LookUp; before that the fields, pointers included, are
    // fill bytes.
    const hostent& Entry() const { return *reinterpret_cast<const hostent*>(Buffer); }
    // The value stays in network order, so it compares directly with what inet_addr returns.
    uint32_t FirstAddress() const {
        uint32_t address;
        std::memcpy(&address, Entry().h_addr_list[0], 4);
        return address;
    }
    bool Untouched() const {
        for (unsigned char b : Buffer)
            if (b != 0xAA) return false;
        return true;
    }
    bool InBuffer(const void* p) const {
        return p >= static_cast<const void*>(Buffer) &&
               p < static_cast<const void*>(Buffer + sizeof Buffer);
    }

    // Aligned because the replies are read in place as structures that contain pointers.
    alignas(8) char Buffer[1024];
    // Atomic because the look-up call stores the handle while a handler on the window's thread may
    // read it.
    std::atomic<HANDLE> Handle{0};
};

TEST_F(LookupTest, LocalhostResolvesIntoAHostEntryInsideTheBuffer) {
    const LPARAM reply = LookUp("localhost");
    ASSERT_EQ(WSAGETSELECTERROR(reply), 0);
    EXPECT_GT(WSAGETSELECTEVENT(reply), 0); // the length used
    EXPECT_STREQ(Entry().h_name, "localhost");
    EXPECT_EQ(Entry().h_addrtype, AF_INET);
    EXPECT_EQ(Entry().h_length, 4);
    EXPECT_EQ(Entry().h_aliases[0], nullptr);
    EXPECT_EQ(FirstAddress() & 0xFF, 127u); // 127.x.y.z in network order
    for (const void* p : {(const void*)Entry().h_name, (const void*)Entry().h_aliases,
                          (const void*)Entry().h_addr_list, (const void*)Entry().h_addr_list[0]})
        EXPECT_TRUE(InBuffer(p));
}

TEST_F(LookupTest, NamesNoResolverCouldAnswerFailFastWithHostNotFound) {
    // A DNS label holds at most 63 characters, so this one of 70 is invalid.
    const std::string longLabel = std::string(70, 'a') + ".test";
    EXPECT_EQ(WSAGETSELECTERROR(LookUp(longLabel.c_str())), WSAHOST_NOT_FOUND);

    // The hook would answer every name starting with "fast", but never sees these.
    SetResolverHook(TestResolver);
    EXPECT_EQ(WSAGETSELECTERROR(LookUp(("fast" + longLabel).c_str())), WSAHOST_NOT_FOUND);
    // Every label here is legal, so only the total length can be refused: 4 + 5 * 61 = 309
    // characters.
    std::string longName = "fast";
    for (char c : {'b', 'c', 'd', 'e', 'f'}) longName += "." + std::string(60, c);
    ASSERT_GT(longName.size(), 255u);
    EXPECT_EQ(WSAGETSELECTERROR(LookUp(longName.c_str())), WSAHOST_NOT_FOUND);
    EXPECT_TRUE(Untouched());
}

TEST_F(LookupTest, ResolverHookAnswersAndItsErrorsAreReplied) {
    SetResolverHook(TestResolver);
    EXPECT_EQ(WSAGETSELECTERROR(LookUp("fast.test")), 0);
    EXPECT_EQ(FirstAddress(), inet_addr("127.1.2.3"));
    EXPECT_EQ(Entry().h_addr_list[1], nullptr);
    EXPECT_STREQ(Entry().h_name, "fast.test");

    // The successful look-up above wrote to the buffer, so it is filled again before the failures
    // are checked.
    std::memset(Buffer, 0xAA, sizeof Buffer);
    EXPECT_EQ(WSAGETSELECTERROR(LookUp("again.test")), WSATRY_AGAIN);
    EXPECT_EQ(WSAGETSELECTERROR(LookUp("missing.test")), WSAHOST_NOT_FOUND);
    // A name that does not fit the buffer fails cleanly and leaves the buffer alone.
    const std::string longFast = "fast." + std::string(50, 'x') + "." + std::string(50, 'y');
    // The name alone has 5 + 50 + 1 + 50 = 106 characters, too many for 64 bytes. With WSAENOBUFS
    // the event half of the reply carries a size above the one offered.
    const LPARAM tooSmall = LookUp(longFast.c_str(), 64);
    EXPECT_EQ(WSAGETSELECTERROR(tooSmall), WSAENOBUFS);
    EXPECT_GT(WSAGETSELECTEVENT(tooSmall), 64);
    EXPECT_TRUE(Untouched());
}

using TTexts = std::vector<std::string>;

// The family-neutral lookup keeps the resolver's order and the family asked for; the host entry
// holds only IPv4 addresses.
TEST_F(LookupTest, AddrInfoChainHoldsTheFamiliesAskedFor) {
    SetResolverHook(TestResolver);
    ASSERT_EQ(WSAGETSELECTERROR(LookUpAddresses("dual.test", AF_UNSPEC)), 0);
    EXPECT_EQ(Chain(), (TTexts{"127.0.0.1", "0:0:0:0:0:0:0:1", "127.0.0.2"}));
    EXPECT_STREQ(reinterpret_cast<const addrinfo*>(Buffer)->ai_canonname, "dual.test");
    ASSERT_EQ(WSAGETSELECTERROR(LookUpAddresses("dual.test", AF_INET6)), 0);
    EXPECT_EQ(Chain(), (TTexts{"0:0:0:0:0:0:0:1"}));
    ASSERT_EQ(WSAGETSELECTERROR(LookUpAddresses("dual.test", AF_INET)), 0);
    EXPECT_EQ(Chain(), (TTexts{"127.0.0.1", "127.0.0.2"}));
    ASSERT_EQ(WSAGETSELECTERROR(LookUp("dual.test")), 0);
    EXPECT_EQ(FirstAddress(), inet_addr("127.0.0.1"));
    // The IPv6 address between the two IPv4 ones is skipped without leaving a gap, so the list
    // ends at index 2.
    EXPECT_EQ(Entry().h_addr_list[2], nullptr);

    // A host without an address of the family has no data for it.
    std::memset(Buffer, 0xAA, sizeof Buffer);
    EXPECT_EQ(WSAGETSELECTERROR(LookUp("v6only.test")), WSANO_DATA);
    EXPECT_EQ(WSAGETSELECTERROR(LookUpAddresses("v6only.test", AF_INET)), WSANO_DATA);
    EXPECT_TRUE(Untouched());
    // A buffer with room for fewer addresses keeps the first ones.
    ASSERT_EQ(WSAGETSELECTERROR(LookUpAddresses("dual.test", AF_UNSPEC, 100)), 0);
    // Dropping addresses for lack of room still counts as success, and the shortened chain is
    // properly ended.
    EXPECT_EQ(Chain(), (TTexts{"127.0.0.1"}));
    // An unknown family is refused by the call itself, with a zero handle and the reason in
    // WSAGetLastError, not in a reply.
    EXPECT_EQ(WSAAsyncGetAddrInfo(Window(), kLookupMessage, "dual.test", AF_INET6 + 1, Buffer,
                                  sizeof Buffer),
              0u);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
}

TEST_F(LookupTest, NumericIPv6AddressComesBackFromTheSystemResolver) {
    // No hook is installed here, so the answer does not come from TestResolver.
    ASSERT_EQ(WSAGETSELECTERROR(LookUpAddresses("::1", AF_UNSPEC)), 0);
    EXPECT_EQ(Chain(), (TTexts{"0:0:0:0:0:0:0:1"}));
}

TEST_F(LookupTest, HandleIsStoredBeforeAnyReplyArrives) {
    SetResolverHook(TestResolver);
    // Handles only grow, so a reply whose handle is above the stored one came too early.
    std::atomic<int> early{0};
    Recorder->SetOnMessage([&](const TRecordedMessage& m) {
        // If a reply overtook the store, Handle would still hold the previous look-up's smaller
        // value: with 7 stored, a reply for 8 counts as early.
        if (m.Message == kLookupMessage && m.WParam > Handle.load()) ++early;
    });
    // Repeated because a wrong order would depend on thread timing and might not show in a single
    // round.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(WSAGETSELECTERROR(LookUp("fast.test")), 0);
    // The handler refers to the local counter, so it is removed before that goes out of scope.
    Recorder->SetOnMessage(nullptr);
    EXPECT_EQ(early.load(), 0);
}

TEST_F(LookupTest, SupersededLookupWritesNothing) {
    SetResolverHook(TestResolver);
    const HANDLE slow = WSAAsyncGetHostByName(Window(), kLookupMessage, "slow.test", Buffer,
                                              sizeof Buffer, &Handle);
    // This look-up stores its own handle over the slow one in Handle, which makes the slow one
    // outdated while it is still held in the resolver.
    EXPECT_EQ(WSAGETSELECTERROR(LookUp("fast.test")), 0);
    ReleaseSlow();
    EXPECT_EQ(WSAGETSELECTERROR(WaitReply(slow)), 0);
    EXPECT_EQ(FirstAddress(), inet_addr("127.1.2.3"));
}

TEST_F(LookupTest, ReplyToADestroyedWindowWritesNothing) {
    SetResolverHook(TestResolver);
    // The window belongs to this thread, which never pumps it before destroying it.
    TWindowRecorder window;
    ASSERT_NE(WSAAsyncGetHostByName(window.Handle, kLookupMessage, "slow.test", Buffer,
                                    sizeof Buffer, &Handle),
              0u);
    ReleaseSlow();
    // Let the lookup thread post (and the post be dropped or queued), then destroy the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DestroyWindow(window.Handle);
    // Dispatches whatever is left in this thread's queue, so that a reply surviving the window
    // would show up in the two checks below.
    DispatchThreadMessages();
    EXPECT_TRUE(Untouched());
    EXPECT_TRUE(window.Messages().empty());
}

} // namespace
} // namespace platform
