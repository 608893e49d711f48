// Sending and receiving over the connected socket. Every operation polls the non-blocking
// socket (the platform waits briefly for readiness before it reports "would block", so the
// loops do not spin), moves its bytes through the one transfer buffer, and stops when Canceled
// is set by Cancel, Abort or the time-out.
#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/exceptions.h"
#include "platform/messages.h"
#include "platform/sysutils.h"
#include "sock/tcp_client.h"
#include "sock/timer_scope.h"

void TTcpClient::SendBuffer(const char* data, uint16_t length) {
    ReportStatus(4, "Sending Buffer");
    TTimerScope timer(*this);
    if (!Canceled) {
        // Length 0 means "up to the first zero byte"; one call sends at most 65,535 bytes.
        size_t count = length != 0 ? length : strnlen(data, TransferBufferData);
        if (count >= TransferBufferData) throw platform::ERangeError();
        size_t remaining = count;
        while (remaining > 0 && !Canceled) {
            int sent = Send(data + (count - remaining), static_cast<int>(remaining));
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
        int peeked = Receive(TransferBuffer + taken, room, platform::MSG_PEEK);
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
            int got = Receive(Line.data() + taken, peeked, 0);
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
    int got = Receive(Line.data() + taken, rest, 0);
    Line.resize(static_cast<size_t>(taken + std::max(got, 0)));
}

void TTcpClient::ReadLines(const std::function<bool(const std::string& Line)>& take) {
    TTimerScope timer(*this);
    bool more = true;
    while (more) {
        if (TakeWaitingLines(take, more)) continue;
        // Nothing whole is waiting: ReadLn waits for the next line, and meets the end of the
        // data, an abort, or a line too long for the buffer as it always does.
        std::string line;
        ReadLn(line);
        more = take(line) && !line.empty();
    }
}

bool TTcpClient::TakeWaitingLines(const std::function<bool(const std::string& Line)>& take,
                                  bool& more) {
    const int peeked = Receive(TransferBuffer, TransferBufferData, platform::MSG_PEEK);
    if (peeked <= 0) return false;
    int used = 0;
    while (more) {
        const void* found =
            std::memchr(TransferBuffer + used, '\n', static_cast<size_t>(peeked - used));
        if (found == nullptr) break;
        const int end = static_cast<int>(static_cast<const char*>(found) - TransferBuffer) + 1;
        ReportStatus(8, "ReadLn");
        const std::string line(TransferBuffer + used, static_cast<size_t>(end - used));
        used = end;
        more = take(line);
    }
    if (used == 0) return false;
    // Exactly the lines handed over leave the socket; they are there, so this does not wait.
    Receive(TransferBuffer, used, 0);
    TimerRestart();
    return true;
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
            int sent = Send(TransferBuffer + (count - remaining), remaining);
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

void TTcpClient::CaptureFile(const std::string& FileName, bool Append) {
    BytesReceived = 0;
    const bool reopen = Append && platform::FileExists(FileName);
    // The file is the client's own: a symbolic link in its place is never followed.
    platform::TFileStream file(
        FileName, reopen ? platform::TFileMode::fmOpenWrite : platform::TFileMode::fmCreate,
        platform::TLinks::NoFollow);
    if (reopen) file.Seek(0, platform::TSeekOrigin::soEnd);
    CaptureStream(file);
}

void TTcpClient::CaptureStream(platform::TStream& Stream) {
    ReportStatus(8, "CaptureFile");
    BytesReceived = 0;
    TTimerScope timer(*this);
    CaptureInto(&Stream, nullptr, -1, "Socket send aborted");
}

void TTcpClient::CaptureNothing() {
    ReportStatus(8, "CaptureNothing");
    BytesReceived = 0;
    TTimerScope timer(*this);
    CaptureInto(nullptr, nullptr, -1, "Socket capture aborted");
}

int32_t TTcpClient::DeliverReceived(const char* data, int32_t count, platform::TStream* file,
                                    std::string* text) {
    if (file != nullptr)
        file->WriteBuffer(data, count);
    else if (text != nullptr)
        text->append(data, static_cast<size_t>(count));
    return count;
}

void TTcpClient::CaptureString(std::string& Text, int32_t Limit) {
    ReportStatus(8, "Capture String");
    BytesReceived = 0;
    TTimerScope timer(*this);
    Text.clear();
    CaptureInto(nullptr, &Text, Limit, "Socket capture aborted");
}

// Receives until the end of the data (DataRemaining) or of the connection: the peer's close
// (recv returns 0) or a socket that is no longer connected (the close was handled on the
// window's thread with nothing left to read, and the socket replaced). This is the hot path of
// every download: one recv straight into the buffer, one write straight to the file, nothing
// allocated.
void TTcpClient::CaptureInto(platform::TStream* file, std::string* text, int32_t limit,
                             const char* abortText) {
    StreamCut = false;
    int directFile = DirectFile(file);
    const std::shared_ptr<TRateLimiter> rate = RateLimit;
    while (!Canceled) {
        if (text != nullptr && limit != -1 && static_cast<int64_t>(text->size()) >= limit) break;
        const int64_t remaining = DataRemaining();
        if (remaining == 0) break;
        const bool direct = directFile >= 0;
        const int64_t most = direct ? DirectChunkLength : TransferBufferData;
        const int length = static_cast<int>(
            LimitedLength(rate.get(), remaining < 0 ? most : std::min(remaining, most)));
        if (length == 0) {
            // The line is ours to leave idle: the server is not the one that is silent.
            TimerRestart();
            platform::ProcessMessages();
            continue;
        }
        int received =
            direct ? ReceiveToFile(directFile, length) : Receive(TransferBuffer, length, 0);
        if (rate) rate->GiveBack(length - std::max(received, 0));
        if (received > 0) {
            BytesReceived +=
                direct ? received : DeliverReceived(TransferBuffer, received, file, text);
            TimerRestart();
            if (OnPacketRecvd) OnPacketRecvd(this);
        } else if (received < 0) {
            LastErrorCode = platform::WSAGetLastError();
            if (LastErrorCode == platform::WSAENOTCONN) break;
            CheckSocketError(platform::WSAEWOULDBLOCK);
        } else {
            StreamCut = FTls != nullptr && FTls->Cut();
            break;
        }
        platform::ProcessMessages();
    }
    if (Canceled) {
        Canceled = false;
        throw EAbortError(abortText);
    }
}

int64_t TTcpClient::LimitedLength(TRateLimiter* rate, int64_t length) {
    if (rate == nullptr) return length;
    const int64_t granted = rate->Reserve(length);
    if (granted == 0) rate->Pause(RatePauseMs);
    return granted;
}

// A large body costs the copies, not the calls: moved by the kernel from the socket to the file,
// it never passes through the buffer. A body known to fit the buffer moves in one receive and
// one write either way, and TLS and decoded bodies must pass through our hands.
int TTcpClient::DirectFile(platform::TStream* file) const {
    auto* fileStream = dynamic_cast<platform::TFileStream*>(file);
    if (fileStream == nullptr || FTls != nullptr || !DeliversUnchanged()) return -1;
    const int64_t expected = BytesExpected;
    if (expected > 0 && expected <= TransferBufferData) return -1;
    return fileStream->Handle();
}

int TTcpClient::ReceiveToFile(int& file, int length) {
    int fileError = 0;
    const int received = platform::ReceiveToFile(SocketHandle, file, length, fileError);
    if (fileError != 0) throw platform::EWriteError();
    if (received < 0 && platform::WSAGetLastError() == platform::WSAEOPNOTSUPP) {
        // This socket's data cannot go straight to the file: nothing was taken, and the next
        // round of the loop takes it through the buffer.
        file = -1;
        platform::WSASetLastError(platform::WSAEWOULDBLOCK);
    }
    return received;
}

int TTcpClient::Receive(char* buffer, int length, int flags) {
    if (FTls) return FTls->Receive(buffer, length, flags);
    return platform::recv(SocketHandle, buffer, length, flags);
}

int TTcpClient::Send(const char* data, int length) {
    if (FTls) return FTls->Send(data, length);
    return platform::send(SocketHandle, data, length, 0);
}
