// Sending and receiving over the connected socket.
#include "sock/transfer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/exceptions.h"
#include "platform/messages.h"
#include "platform/sysutils.h"
#include "sock/connection.h"
#include "sock/tcp_client.h"
#include "sock/timer_scope.h"

TTransfer::TTransfer(TTcpClient& client, TConnection& connection)
    : FClient(client), FConnection(connection) {}

void TTransfer::SendBuffer(const char* data, uint16_t length) {
    TTcpClient& client = FClient;
    client.ReportStatus(4, "Sending Buffer");
    TTimerScope timer(client);
    if (!client.Canceled) {
        // Length 0 means "up to the first zero byte"; one call sends at most 65,535 bytes.
        size_t count = length != 0 ? length : strnlen(data, TransferBufferData);
        if (count >= TransferBufferData) throw platform::ERangeError();
        size_t remaining = count;
        while (remaining > 0 && !client.Canceled) {
            int sent = Send(data + (count - remaining), static_cast<int>(remaining));
            if (sent == 0) break;
            if (sent < 0) {
                client.CheckSocketError(platform::WSAEWOULDBLOCK);
                continue;
            }
            remaining -= static_cast<size_t>(sent);
            client.TimerRestart();
        }
    }
    if (client.Canceled) {
        client.Canceled = false;
        throw EAbortError(client.StopKind(), "Socket send aborted");
    }
}

void TTransfer::Write(const std::string& Text) {
    FClient.ReportStatus(8, "Write");
    char* const buffer = FClient.TransferBuffer;
    size_t length = std::min<size_t>(Text.size(), TransferBufferData);
    std::memcpy(buffer, Text.data(), length);
    buffer[length] = 0;
    SendBuffer(buffer, 0);
}

void TTransfer::Writeln(const std::string& Text) {
    FClient.ReportStatus(8, "Writeln");
    Write(Text + "\r\n");
}

void TTransfer::ReadLn(std::string& Line) {
    TTcpClient& client = FClient;
    char* const buffer = client.TransferBuffer;
    client.ReportStatus(8, "ReadLn");
    Line.clear();
    TTimerScope timer(client);
    // The line is assembled by peeking into the buffer and taking off only what has been seen,
    // so every byte after the line feed stays in the socket for whoever reads next.
    int32_t taken = 0;
    int32_t lineFeed = -1;
    bool notConnected = false;
    for (;;) {
        int32_t room = TransferBufferSize - taken;
        if (room <= 0) throw platform::ERangeError();
        int peeked = Receive(buffer + taken, room, platform::MSG_PEEK);
        if (peeked == 0) {
            // The peer closed: no line, and a partial line taken before is dropped.
            Line.clear();
            return;
        }
        if (peeked > 0) {
            const void* found = std::memchr(buffer + taken, '\n', static_cast<size_t>(peeked));
            if (found != nullptr) {
                lineFeed = static_cast<int32_t>(static_cast<const char*>(found) - buffer);
                break;
            }
            Line.resize(static_cast<size_t>(taken + peeked));
            int got = Receive(Line.data() + taken, peeked, 0);
            taken += std::max(got, 0);
            client.TimerRestart();
            Line.resize(static_cast<size_t>(taken));
        } else {
            client.LastErrorCode = platform::WSAGetLastError();
            if (client.LastErrorCode == platform::WSAENOTCONN) {
                notConnected = true;
                break;
            }
            client.CheckSocketError(platform::WSAEWOULDBLOCK);
        }
        platform::ProcessMessages();
        if (client.Canceled) break;
    }
    if (client.Canceled) {
        client.Canceled = false;
        throw EAbortError(client.StopKind(), "Socket readln aborted");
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

void TTransfer::ReadLines(const std::function<bool(const std::string& Line)>& take) {
    TTimerScope timer(FClient);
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

bool TTransfer::TakeWaitingLines(const std::function<bool(const std::string& Line)>& take,
                                 bool& more) {
    char* const buffer = FClient.TransferBuffer;
    const int peeked = Receive(buffer, TransferBufferData, platform::MSG_PEEK);
    if (peeked <= 0) return false;
    int used = 0;
    while (more) {
        const void* found = std::memchr(buffer + used, '\n', static_cast<size_t>(peeked - used));
        if (found == nullptr) break;
        const int end = static_cast<int>(static_cast<const char*>(found) - buffer) + 1;
        FClient.ReportStatus(8, "ReadLn");
        const std::string line(buffer + used, static_cast<size_t>(end - used));
        used = end;
        more = take(line);
    }
    if (used == 0) return false;
    // Exactly the lines handed over leave the socket; they are there, so this does not wait.
    Receive(buffer, used, 0);
    FClient.TimerRestart();
    return true;
}

void TTransfer::Transaction(const std::string& Command, std::string& Reply) {
    TTcpClient& client = FClient;
    client.ReportStatus(8, "Transaction");
    client.ReplyNumber = 0;
    Writeln(Command);
    std::string& reply = client.LastReply;
    ReadLn(reply);
    if (!reply.empty()) {
        client.ReportStatus(1, reply);
        int64_t number = 0;
        size_t digits = 0;
        while (digits < reply.size() && digits < 10 && reply[digits] >= '0' &&
               reply[digits] <= '9') {
            number = number * 10 + (reply[digits] - '0');
            ++digits;
        }
        // A number too large for the 16-bit field reads as the largest it can hold rather than
        // as a wrapped, possibly negative, value.
        if (digits > 0)
            client.ReplyNumber = static_cast<int16_t>(
                std::min<int64_t>(number, std::numeric_limits<int16_t>::max()));
    }
    Reply = reply;
}

void TTransfer::SendFile(const std::string& FileName) {
    TTcpClient& client = FClient;
    char* const buffer = client.TransferBuffer;
    client.ReportStatus(8, "SendFile");
    platform::TFileStream file(FileName, platform::TFileMode::fmOpenRead);
    const int64_t size = file.Size();
    int64_t position = 0;
    while (position < size && !client.Canceled) {
        int32_t count = file.Read(buffer, TransferBufferData);
        // A file that shrank under us ends the transfer instead of looping for ever.
        if (count <= 0) break;
        position += count;
        int32_t remaining = count;
        do {
            int sent = Send(buffer + (count - remaining), remaining);
            if (sent == 0) break;
            if (sent < 0) {
                client.CheckSocketError(platform::WSAEWOULDBLOCK);
            } else {
                remaining -= sent;
                client.BytesSent += sent;
                if (client.OnPacketSent) client.OnPacketSent(&client);
            }
            platform::ProcessMessages();
        } while (remaining > 0 && !client.Canceled);
    }
    if (client.Canceled) {
        client.Canceled = false;
        throw EAbortError(client.StopKind(), "Socket send aborted");
    }
}

void TTransfer::CaptureFile(const std::string& FileName, bool Append) {
    FClient.BytesReceived = 0;
    const bool reopen = Append && platform::FileExists(FileName);
    // The file is the client's own: a symbolic link in its place is never followed.
    platform::TFileStream file(
        FileName, reopen ? platform::TFileMode::fmOpenWrite : platform::TFileMode::fmCreate,
        platform::TLinks::NoFollow);
    if (reopen) file.Seek(0, platform::TSeekOrigin::soEnd);
    CaptureStream(file);
}

void TTransfer::CaptureStream(platform::TStream& Stream) {
    FClient.ReportStatus(8, "CaptureFile");
    FClient.BytesReceived = 0;
    TTimerScope timer(FClient);
    CaptureInto(&Stream, nullptr, -1, "Socket send aborted");
}

void TTransfer::CaptureNothing() {
    FClient.ReportStatus(8, "CaptureNothing");
    FClient.BytesReceived = 0;
    TTimerScope timer(FClient);
    CaptureInto(nullptr, nullptr, -1, "Socket capture aborted");
}

int32_t TTransfer::Deliver(const char* data, int32_t count, platform::TStream* file,
                           std::string* text) {
    if (file != nullptr)
        file->WriteBuffer(data, count);
    else if (text != nullptr)
        text->append(data, static_cast<size_t>(count));
    return count;
}

void TTransfer::CaptureString(std::string& Text, int32_t Limit) {
    FClient.ReportStatus(8, "Capture String");
    FClient.BytesReceived = 0;
    TTimerScope timer(FClient);
    Text.clear();
    CaptureInto(nullptr, &Text, Limit, "Socket capture aborted");
}

// Receives until the end of the data (DataRemaining) or of the connection: the peer's close
// (recv returns 0) or a socket that is no longer connected (the close was handled on the
// window's thread with nothing left to read, and the socket replaced). This is the hot path of
// every download: one recv straight into the buffer, one write straight to the file, nothing
// allocated.
void TTransfer::CaptureInto(platform::TStream* file, std::string* text, int32_t limit,
                            const char* abortText) {
    TTcpClient& client = FClient;
    char* const buffer = client.TransferBuffer;
    client.StreamCut = false;
    int directFile = DirectFile(file);
    const std::shared_ptr<TRateLimiter> rate = client.RateLimit;
    while (!client.Canceled) {
        if (text != nullptr && limit != -1 && static_cast<int64_t>(text->size()) >= limit) break;
        const int64_t remaining = client.DataRemaining();
        if (remaining == 0) break;
        const bool direct = directFile >= 0;
        const int64_t most = direct ? DirectChunkLength : TransferBufferData;
        const int length = static_cast<int>(
            LimitedLength(rate.get(), remaining < 0 ? most : std::min(remaining, most)));
        if (length == 0) {
            // The line is ours to leave idle: the server is not the one that is silent.
            client.TimerRestart();
            platform::ProcessMessages();
            continue;
        }
        int received = direct ? ReceiveToFile(directFile, length) : Receive(buffer, length, 0);
        if (rate) rate->GiveBack(length - std::max(received, 0));
        if (received > 0) {
            client.BytesReceived +=
                direct ? received : client.DeliverReceived(buffer, received, file, text);
            client.TimerRestart();
            if (client.OnPacketRecvd) client.OnPacketRecvd(&client);
        } else if (received < 0) {
            client.LastErrorCode = platform::WSAGetLastError();
            if (client.LastErrorCode == platform::WSAENOTCONN) break;
            client.CheckSocketError(platform::WSAEWOULDBLOCK);
        } else {
            const TTlsChannel* session = FConnection.Session();
            client.StreamCut = session != nullptr && session->Cut();
            break;
        }
        platform::ProcessMessages();
    }
    if (client.Canceled) {
        client.Canceled = false;
        throw EAbortError(client.StopKind(), abortText);
    }
}

int32_t TTransfer::ReceiveSome(char* buffer, int32_t size) {
    TTcpClient& client = FClient;
    int received = 0;
    if (!client.Canceled) {
        const int length = static_cast<int>(LimitedLength(client.RateLimit.get(), size));
        // The line is ours to leave idle while the rate holds it: the server is not the one
        // that is silent.
        if (length == 0) client.TimerRestart();
        received = length == 0 ? -2 : Receive(buffer, length, 0);
        if (client.RateLimit) client.RateLimit->GiveBack(length - std::max(received, 0));
        if (received > 0) {
            client.TimerRestart();
            return received;
        }
        if (received == 0) {
            const TTlsChannel* session = FConnection.Session();
            client.StreamCut = session != nullptr && session->Cut();
            return -1;
        }
        if (received == -1) {
            client.LastErrorCode = platform::WSAGetLastError();
            if (client.LastErrorCode == platform::WSAENOTCONN) return -1;
            client.CheckSocketError(platform::WSAEWOULDBLOCK);
        }
        platform::ProcessMessages();
    }
    if (client.Canceled) {
        client.Canceled = false;
        throw EAbortError(client.StopKind(), "Socket receive aborted");
    }
    return 0;
}

int64_t TTransfer::LimitedLength(TRateLimiter* rate, int64_t length) {
    if (rate == nullptr) return length;
    const int64_t granted = rate->Reserve(length);
    if (granted == 0) rate->Pause(RatePauseMs);
    return granted;
}

// A large body costs the copies, not the calls: moved by the kernel from the socket to the file,
// it never passes through the buffer. A body known to fit the buffer moves in one receive and
// one write either way, and TLS and decoded bodies must pass through our hands.
int TTransfer::DirectFile(platform::TStream* file) const {
    auto* fileStream = dynamic_cast<platform::TFileStream*>(file);
    if (fileStream == nullptr || FConnection.Session() != nullptr || !FClient.DeliversUnchanged())
        return -1;
    const int64_t expected = FClient.BytesExpected;
    if (expected > 0 && expected <= TransferBufferData) return -1;
    return fileStream->Handle();
}

int TTransfer::ReceiveToFile(int& file, int length) {
    int fileError = 0;
    const int received = platform::ReceiveToFile(FClient.SocketHandle, file, length, fileError);
    if (fileError != 0) throw platform::EWriteError();
    if (received < 0 && platform::WSAGetLastError() == platform::WSAEOPNOTSUPP) {
        // This socket's data cannot go straight to the file: nothing was taken, and the next
        // round of the loop takes it through the buffer.
        file = -1;
        platform::WSASetLastError(platform::WSAEWOULDBLOCK);
    }
    return received;
}

int TTransfer::Receive(char* buffer, int length, int flags) {
    if (TTlsChannel* session = FConnection.Session())
        return session->Receive(buffer, length, flags);
    return platform::recv(FClient.SocketHandle, buffer, length, flags);
}

int TTransfer::Send(const char* data, int length) {
    if (TTlsChannel* session = FConnection.Session()) return session->Send(data, length);
    return platform::send(FClient.SocketHandle, data, length, 0);
}
