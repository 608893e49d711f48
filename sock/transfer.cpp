// Sending and receiving over the connected socket. Every operation polls the non-blocking
// socket (the platform waits briefly for readiness before it reports "would block", so the
// loops do not spin), moves its bytes through the one transfer buffer, and stops when Canceled
// is set by Cancel, Abort or the time-out.
#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/exceptions.h"
#include "platform/messages.h"
#include "sock/tcp_client.h"

namespace {

// Disarms the time-out at the end of an operation, however it ends.
class TTimerScope {
public:
    explicit TTimerScope(TTcpClient& client) : Client(client) { Client.TimerOn(); }
    ~TTimerScope() {
        try {
            Client.TimerOff();
        } catch (...) {
        }
    }
    TTimerScope(const TTimerScope&) = delete;
    TTimerScope& operator=(const TTimerScope&) = delete;

private:
    TTcpClient& Client;
};

} // namespace

void TTcpClient::SendBuffer(const char* data, uint16_t length) {
    ReportStatus(4, "Sending Buffer");
    TTimerScope timer(*this);
    if (!Canceled) {
        // Length 0 means "up to the first zero byte"; one call sends at most 65,535 bytes.
        size_t count = length != 0 ? length : strnlen(data, TransferBufferData);
        if (count >= TransferBufferData) throw platform::ERangeError();
        size_t remaining = count;
        while (remaining > 0 && !Canceled) {
            int sent = platform::send(SocketHandle, data + (count - remaining),
                                      static_cast<int>(remaining), 0);
            if (sent == 0) break;
            if (sent < 0) {
                CheckSocketError(platform::WSAEWOULDBLOCK);
                continue;
            }
            remaining -= static_cast<size_t>(sent);
            TimerRestart();
        }
    }
    if (Canceled) {
        Canceled = false;
        throw EAbortError("Socket send aborted");
    }
}

void TTcpClient::Write(const std::string& Text) {
    ReportStatus(8, "Write");
    size_t length = std::min<size_t>(Text.size(), TransferBufferData);
    std::memcpy(TransferBuffer, Text.data(), length);
    TransferBuffer[length] = 0;
    SendBuffer(TransferBuffer, 0);
}

void TTcpClient::Writeln(const std::string& Text) {
    ReportStatus(8, "Writeln");
    Write(Text + "\r\n");
}

void TTcpClient::ReadLn(std::string& Line) {
    ReportStatus(8, "ReadLn");
    Line.clear();
    TTimerScope timer(*this);
    // The line is assembled by peeking into the buffer and taking off only what has been seen,
    // so every byte after the line feed stays in the socket for whoever reads next.
    int32_t taken = 0;
    int32_t lineFeed = -1;
    bool notConnected = false;
    for (;;) {
        int32_t room = TransferBufferSize - taken;
        if (room <= 0) throw platform::ERangeError();
        int peeked = platform::recv(SocketHandle, TransferBuffer + taken, room, platform::MSG_PEEK);
        if (peeked == 0) {
            // The peer closed: no line, and a partial line taken before is dropped.
            Line.clear();
            return;
        }
        if (peeked > 0) {
            const void* found =
                std::memchr(TransferBuffer + taken, '\n', static_cast<size_t>(peeked));
            if (found != nullptr) {
                lineFeed = static_cast<int32_t>(static_cast<const char*>(found) - TransferBuffer);
                break;
            }
            Line.resize(static_cast<size_t>(taken + peeked));
            int got = platform::recv(SocketHandle, Line.data() + taken, peeked, 0);
            taken += std::max(got, 0);
            TimerRestart();
            Line.resize(static_cast<size_t>(taken));
        } else {
            LastErrorCode = platform::WSAGetLastError();
            if (LastErrorCode == platform::WSAENOTCONN) {
                notConnected = true;
                break;
            }
            CheckSocketError(platform::WSAEWOULDBLOCK);
        }
        platform::ProcessMessages();
        if (Canceled) break;
    }
    if (Canceled) {
        Canceled = false;
        throw EAbortError("Socket readln aborted");
    }
    if (notConnected) {
        // The socket was closed under us (the peer's close was handled with nothing left to
        // read): that is the end of the data, as a close by the peer is.
        Line.clear();
        return;
    }
    Line.resize(static_cast<size_t>(lineFeed + 1));
    int rest = lineFeed + 1 - taken;
    int got = platform::recv(SocketHandle, Line.data() + taken, rest, 0);
    Line.resize(static_cast<size_t>(taken + std::max(got, 0)));
}

void TTcpClient::Transaction(const std::string& Command, std::string& Reply) {
    ReportStatus(8, "Transaction");
    ReplyNumber = 0;
    Writeln(Command);
    ReadLn(LastReply);
    if (!LastReply.empty()) {
        ReportStatus(1, LastReply);
        int64_t number = 0;
        size_t digits = 0;
        while (digits < LastReply.size() && digits < 10 && LastReply[digits] >= '0' &&
               LastReply[digits] <= '9') {
            number = number * 10 + (LastReply[digits] - '0');
            ++digits;
        }
        // A number too large for the 16-bit field reads as the largest it can hold rather than
        // as a wrapped, possibly negative, value.
        if (digits > 0)
            ReplyNumber = static_cast<int16_t>(
                std::min<int64_t>(number, std::numeric_limits<int16_t>::max()));
    }
    Reply = LastReply;
}

void TTcpClient::SendFile(const std::string& FileName) {
    ReportStatus(8, "SendFile");
    platform::TFileStream file(FileName, platform::TFileMode::fmOpenRead);
    const int64_t size = file.Size();
    int64_t position = 0;
    while (position < size && !Canceled) {
        int32_t count = file.Read(TransferBuffer, TransferBufferData);
        // A file that shrank under us ends the transfer instead of looping for ever.
        if (count <= 0) break;
        position += count;
        int32_t remaining = count;
        do {
            int sent =
                platform::send(SocketHandle, TransferBuffer + (count - remaining), remaining, 0);
            if (sent == 0) break;
            if (sent < 0) {
                CheckSocketError(platform::WSAEWOULDBLOCK);
            } else {
                remaining -= sent;
                BytesSent += sent;
                if (OnPacketSent) OnPacketSent(this);
            }
            platform::ProcessMessages();
        } while (remaining > 0 && !Canceled);
    }
    if (Canceled) {
        Canceled = false;
        throw EAbortError("Socket send aborted");
    }
}

void TTcpClient::CaptureFile(const std::string& FileName) {
    ReportStatus(8, "CaptureFile");
    BytesReceived = 0;
    TTimerScope timer(*this);
    platform::TFileStream file(FileName, platform::TFileMode::fmCreate);
    CaptureInto(&file, nullptr, -1, "Socket send aborted");
}

void TTcpClient::CaptureString(std::string& Text, int32_t Limit) {
    ReportStatus(8, "Capture String");
    BytesReceived = 0;
    TTimerScope timer(*this);
    Text.clear();
    CaptureInto(nullptr, &Text, Limit, "Socket capture aborted");
}

// Receives until the end of the connection: the peer's close (recv returns 0) or a socket that
// is no longer connected (the close was handled on the window's thread with nothing left to
// read, and the socket replaced). This is the hot path of every download: one recv straight
// into the buffer, one write straight to the file, nothing allocated.
void TTcpClient::CaptureInto(platform::TStream* file, std::string* text, int32_t limit,
                             const char* abortText) {
    while (!Canceled) {
        if (text != nullptr && limit != -1 && static_cast<int64_t>(text->size()) >= limit) break;
        int received = platform::recv(SocketHandle, TransferBuffer, TransferBufferData, 0);
        if (received > 0) {
            if (file != nullptr)
                file->WriteBuffer(TransferBuffer, received);
            else
                text->append(TransferBuffer, static_cast<size_t>(received));
            BytesReceived += received;
            TimerRestart();
            if (OnPacketRecvd) OnPacketRecvd(this);
        } else if (received < 0) {
            LastErrorCode = platform::WSAGetLastError();
            if (LastErrorCode == platform::WSAENOTCONN) break;
            CheckSocketError(platform::WSAEWOULDBLOCK);
        } else {
            break;
        }
        platform::ProcessMessages();
    }
    if (Canceled) {
        Canceled = false;
        throw EAbortError(abortText);
    }
}
