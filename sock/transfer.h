// Moving the bytes of one TTcpClient over its connected socket: sending texts, blocks and files,
// reading lines, and the captures that receive until the end of the data. The component owns
// one and forwards its send, read and capture operations here.
//
// Every operation polls the non-blocking socket (the platform waits briefly for readiness
// before it reports "would block", so the loops do not spin), moves its bytes through the
// component's one transfer buffer, and stops when Canceled is set by Cancel, Abort or the
// time-out. The bytes go through the TLS session of the connection when there is one. What a
// capture does with a chunk, and where its data ends, are the component's virtual hooks
// (DeliverReceived, DeliversUnchanged, DataRemaining), asked once per chunk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/classes.h"

class TConnection;
class TRateLimiter;
class TTcpClient;

class TTransfer {
public:
    TTransfer(TTcpClient& client, TConnection& connection);
    TTransfer(const TTransfer&) = delete;
    TTransfer& operator=(const TTransfer&) = delete;

    // The operations of the same names of TTcpClient.
    void SendBuffer(const char* data, uint16_t length);
    void Write(const std::string& Text);
    void Writeln(const std::string& Text);
    void ReadLn(std::string& Line);
    void ReadLines(const std::function<bool(const std::string& Line)>& take);
    void Transaction(const std::string& Command, std::string& Reply);
    void SendFile(const std::string& FileName);
    void CaptureFile(const std::string& FileName, bool Append);
    void CaptureStream(platform::TStream& Stream);
    void CaptureNothing();
    void CaptureString(std::string& Text, int32_t Limit);
    int32_t ReceiveSome(char* buffer, int32_t size);

    // What a capture does with a chunk unless a descendant of the component decodes it: the
    // bytes go into the file, or onto the text, as they came. Returns their count.
    static int32_t Deliver(const char* data, int32_t count, platform::TStream* file,
                           std::string* text);

private:
    // recv and send of the connection: through the TLS session when there is one.
    int Receive(char* buffer, int length, int flags);
    int Send(const char* data, int length);
    // The descriptor a capture moves its bytes to without the buffer, or -1 when it cannot.
    int DirectFile(platform::TStream* file) const;
    // As Receive, at most `length` bytes straight into `file`; sets `file` to -1 when this
    // connection cannot do so (nothing is taken then, and the call reports would-block). Raises
    // platform::EWriteError when the file refuses the bytes.
    int ReceiveToFile(int& file, int length);
    // Hands the complete lines already waiting to `take`, then takes them off the socket;
    // false when not one complete line was waiting. `more` is take's last answer.
    bool TakeWaitingLines(const std::function<bool(const std::string& Line)>& take, bool& more);
    // The one receive loop of every capture: into `file` when given, otherwise onto `text`,
    // otherwise nowhere.
    void CaptureInto(platform::TStream* file, std::string* text, int32_t limit,
                     const char* abortText);
    // The length the next receive may take under the rate limit: 0 after a short pause while
    // the line is ahead of the rate (then the loop sees an abort before it asks again).
    static int64_t LimitedLength(TRateLimiter* rate, int64_t length);
    static constexpr uint32_t RatePauseMs = 10;

    TTcpClient& FClient;
    TConnection& FConnection;
};
