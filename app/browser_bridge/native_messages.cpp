/*
 * Turns a byte stream from a file descriptor into checked link messages, and builds the framed
 * JSON replies. TFrameReader::Next cuts one frame out of the stream, and ReadBridgeMessage parses
 * such bytes into a TBridgeMessage or a reason for refusing them. AddedReply and ErrorReply make
 * the JSON of an answer, which Frame prefixes with its length. The reader keeps no state but the
 * descriptor, so its place in the stream is right only while each frame is consumed to its last
 * byte.
 */
#include "app/browser_bridge/native_messages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/gui_thread/qt_text.h"
#include "core/address_list.h"

namespace app {

namespace {

// A refusal names the piece refused, but a whole megabyte of it helps nobody.
std::string Shown(const std::string& text) {
    // The bound counts bytes: a text of 80 is shown whole, one of 81 becomes its first 80 and
    // three dots.
    constexpr size_t MostShown = 80;
    return text.size() <= MostShown ? text : text.substr(0, MostShown) + "...";
}

// The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 there, below 0x20, and
// accented text would count as control characters.
bool HoldsControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

TBridgeReading Refused(const std::string& why) {
    return {std::nullopt, why};
}

// An optional text of the message: nullopt when it is not there, or an error in `refusal`.
std::optional<std::string> OptionalText(const QJsonObject& object, const char* key, size_t most,
                                        std::string& refusal) {
    const QJsonValue value = object.value(QLatin1String(key));
    // An explicit JSON null counts as a missing key, not as a wrong type.
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) {
        refusal = std::string("\"") + key + "\" is not a text";
        return std::nullopt;
    }
    std::string text = S(value.toString());
    if (text.size() > most) {
        refusal = std::string("\"") + key + "\" is longer than " + std::to_string(most) + " bytes";
    } else if (HoldsControlCharacter(text)) {
        refusal = std::string("\"") + key + "\" holds a control character";
    }
    // A text that is too long or holds a control character is still returned, so a caller must
    // look at `refusal` before using the result.
    return text;
}

std::string Json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

TBridgeReading ReadBridgeMessage(const std::string& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(json.data(), static_cast<qsizetype>(json.size())), &error);
    if (error.error != QJsonParseError::NoError)
        return Refused("not JSON: " + S(error.errorString()) + " at byte " +
                       std::to_string(error.offset));
    if (!document.isObject()) return Refused("the message is not a JSON object");
    const QJsonObject object = document.object();

    const QJsonValue urls = object.value(QLatin1String("urls"));
    if (!urls.isArray()) return Refused("\"urls\" is not a list of addresses");
    const QJsonArray list = urls.toArray();
    if (list.isEmpty()) return Refused("\"urls\" is empty");
    if (static_cast<size_t>(list.size()) > MostLinks)
        return Refused("more than " + std::to_string(MostLinks) + " addresses in one message");
    TBridgeMessage message;
    message.Urls.reserve(static_cast<size_t>(list.size()));
    // One bad entry refuses the whole message, including the good addresses before it. Order and
    // duplicates are kept.
    for (const QJsonValue& url : list) {
        if (!url.isString()) return Refused("an entry of \"urls\" is not a text");
        std::string address = S(url.toString());
        if (address.size() > MostAddressBytes)
            return Refused("an address is longer than " + std::to_string(MostAddressBytes) +
                           " bytes: " + Shown(address));
        // Only what the window fetches passes: a file of this machine, a script or anything
        // else a page may link to never reaches it.
        if (!core::IsWebAddress(address))
            return Refused(core::NotAWebAddressText + ": " + Shown(address));
        message.Urls.push_back(std::move(address));
    }

    std::string refusal;
    message.Referer = OptionalText(object, "referer", MostAddressBytes, refusal);
    // `refusal` is tested first because OptionalText may have returned a text it refused. An empty
    // referer passes and stays an empty string, distinct from nullopt.
    if (refusal.empty() && message.Referer && !message.Referer->empty() &&
        !core::IsWebAddress(*message.Referer))
        refusal = "\"referer\" is not an http or https address: " + Shown(*message.Referer);
    // The cookies are read only while nothing is refused, so the first problem found is the one
    // reported.
    if (refusal.empty())
        message.Cookies = OptionalText(object, "cookies", MostCookieBytes, refusal);
    if (!refusal.empty()) return Refused(refusal);
    return {std::move(message), ""};
}

std::string AddedReply(size_t added) {
    return Json(
        {{QStringLiteral("ok"), true}, {QStringLiteral("added"), static_cast<qint64>(added)}});
}

std::string ErrorReply(const std::string& error) {
    return Json({{QStringLiteral("ok"), false}, {QStringLiteral("error"), Q(error)}});
}

// A single read may deliver fewer bytes than asked for, as pipes often do, so the loop goes on
// until `count` reaches zero. A count of zero succeeds without reading.
bool TFrameReader::ReadExactly(char* buffer, size_t count) {
    char discarded[65536];
    while (count > 0) {
        char* into = buffer ? buffer : discarded;
        // Skipping goes through the fixed buffer in pieces: a frame of 9 MiB takes at least 144
        // reads of 65536 bytes and no allocation of its size.
        const size_t wanted = buffer ? count : std::min(count, sizeof discarded);
        const ssize_t got = ::read(FFd, into, wanted);
        // A signal that interrupts the read has consumed nothing, so the same read is tried again.
        if (got < 0 && errno == EINTR) continue;
        // Zero is the end of the stream and a negative result a read error; Next reports both as
        // End.
        if (got <= 0) return false;
        count -= static_cast<size_t>(got);
        if (buffer) buffer += got;
    }
    return true;
}

TFrameReader::TFrame TFrameReader::Next() {
    TFrame frame;
    uint32_t length = 0;
    if (!ReadExactly(reinterpret_cast<char*>(&length), sizeof length)) return frame;
    // Tested before the resize, so a length field claiming up to 4 GiB never sets the size of an
    // allocation. Exactly 8388608 bytes is still accepted.
    if (length > MostMessageBytes) {
        if (ReadExactly(nullptr, length)) frame.Kind = TKind::TooLarge;
        return frame;
    }
    frame.Bytes.resize(length);
    // Kind becomes Message only once all bytes are in; after a cut the frame stays End, and its
    // Bytes may be partly filled. A length of zero gives a Message with empty Bytes.
    if (ReadExactly(frame.Bytes.data(), length)) frame.Kind = TKind::Message;
    return frame;
}

// The length counts the JSON alone, not its own four bytes: 21 bytes of JSON make a frame of 25.
std::string Frame(const std::string& json) {
    const auto length = static_cast<uint32_t>(json.size());
    std::string frame(sizeof length, '\0');
    std::memcpy(frame.data(), &length, sizeof length);
    return frame + json;
}

} // namespace app
