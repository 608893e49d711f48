// The messages a browser extension sends the bridge and the bridge's replies, as the browsers'
// native messaging frames them: a 32-bit length in the machine's byte order, then that many
// bytes of UTF-8 JSON. A message is checked whole before anything of it goes further.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

// Enough for ten thousand long links; a browser sends nothing near it for a page's links.
constexpr uint32_t MostMessageBytes = 8u << 20;
constexpr size_t MostLinks = 10000;
// Far above any address a browser keeps, and far above a Cookie line a server accepts.
constexpr size_t MostAddressBytes = 8192;
constexpr size_t MostCookieBytes = 65536;

// {"urls": [...], "referer": "...", "cookies": "..."}: the links, the page they are on, and its
// cookies for them as a Cookie line. Other keys are passed over.
struct TBridgeMessage {
    std::vector<std::string> Urls; // http and https addresses, at least one
    std::optional<std::string> Referer;
    std::optional<std::string> Cookies;
};

struct TBridgeReading {
    std::optional<TBridgeMessage> Message;
    std::string Refusal; // why there is none
};

// The message in one frame's bytes, or why it is refused: not a JSON object, a key of the
// wrong type, a link that is no http or https address (a file, a script), a size beyond its
// bound.
TBridgeReading ReadBridgeMessage(const std::string& json);

// The replies: {"ok": true, "added": N}, or {"ok": false, "error": "..."}.
std::string AddedReply(size_t added);
std::string ErrorReply(const std::string& error);

// The frames of a stream, read from a file descriptor.
class TFrameReader {
public:
    explicit TFrameReader(int fd) : FFd(fd) {}

    enum class TKind { Message, TooLarge, End };
    struct TFrame {
        TKind Kind = TKind::End;
        std::string Bytes; // the message's, for TKind::Message
    };
    // The next frame. One larger than MostMessageBytes is read past, not kept, so that the
    // frames after it are found; the end of the stream, or of a frame cut short, is End.
    TFrame Next();

private:
    // Fills `buffer` with `count` bytes, or reads past them when `buffer` is null; false when
    // the stream ends first.
    bool ReadExactly(char* buffer, size_t count);

    int FFd;
};

// One reply as a frame.
std::string Frame(const std::string& json);

} // namespace app
