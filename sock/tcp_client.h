// TTcpClient: a TCP client component over the Winsock-shaped platform API.
//
// One component owns one non-blocking socket at a time (while Connect tries a host's addresses,
// one more for each attempt under way), a hidden notification window to which
// socket notifications and host-lookup replies are posted, a time-out timer and one transfer
// buffer inside the object. The component is created on a thread that pumps messages (the
// window's thread); its operations normally run on another thread, which learns of
// notifications only through the atomic flags below, polled by its waits.
//
// Threads: Cancel and Abort may be called from any thread. Everything else runs on the thread
// doing the transfer, except what the window's thread does when it handles a notification:
// setting Connected, NotifyOK and LookupDone, making the attempt that connected first the
// component's socket, firing OnConnect and OnDataArrival, and closing the socket (with
// OnDisconnect) when the peer has closed and nothing is left to read, or when a kept connection
// has stayed unused too long.
//
// The component is the face of three parts, each with a job of its own: the connection
// (connection.h: lookup, connect race, TLS, closing), the connection kept between requests
// (kept_connection.h) and the moving of bytes (transfer.h). Its operations forward to them; the
// component itself keeps the notification window and what each notification does, the status
// reports, the error texts and the time-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/classes.h"
#include "platform/messages.h"
#include "platform/winsock.h"
#include "sock/connection.h"
#include "sock/kept_connection.h"
#include "sock/rate_limiter.h"
#include "sock/sock_errors.h"
#include "sock/thread_timer.h"
#include "sock/tls_channel.h"
#include "sock/transfer.h"

// Socket notifications (wParam = the socket, lParam = event and error) and host-lookup replies
// (wParam = the lookup's handle, lParam = buffer length and error) posted to the window.
constexpr uint32_t WM_SOCKETNOTIFY = platform::WM_USER + 101; // 1125
constexpr uint32_t WM_LOOKUPREPLY = platform::WM_USER + 102;  // 1126

// The transfer buffer: 65,536 data bytes and one for a terminating zero.
constexpr int32_t TransferBufferData = 65536;
constexpr int32_t TransferBufferSize = TransferBufferData + 1;
// The answer of a host lookup: room for the name and a few dozen addresses of either family.
constexpr int32_t HostEntryBufferSize = 4096;
// The most one receive moves straight from the socket into a file.
constexpr int32_t DirectChunkLength = 1 << 20;
// How long a connection kept for a further request waits unused before it is closed: long
// enough for the next entry of a queue, well short of the time after which servers commonly
// close an idle connection themselves (a request sent just as the server closes is lost).
constexpr int32_t DefaultKeepAliveTimeOut = 4000;

using TOnHostResolved = std::function<void(platform::TComponent* Sender)>;
using TOnStatus = std::function<void(platform::TComponent* Sender, std::string Status)>;
using THandlerEvent = std::function<void(bool& Handled)>;
using TOnSocketError = std::function<void(platform::TComponent* Sender, uint16_t ErrorNumber,
                                          const std::string& Message)>;

// A window message as the notification handler sees it.
struct TSocketMessage {
    uint32_t Msg = 0;
    platform::WPARAM WParam = 0;
    platform::LPARAM LParam = 0;
    platform::LRESULT Result = 0;
};

class TTcpClient : public platform::TComponent {
public:
    // Must run on a thread that pumps messages. Raises ESockError "Initializaton of windows
    // sockets failed" when Winsock or the first socket cannot be started, and ESockError when
    // the notification window cannot be made.
    explicit TTcpClient(platform::TComponent* AOwner);
    ~TTcpClient() override;

    // --- Properties (set them before an operation, on the thread that runs it) ---
    std::string Host;        // host name, dotted IPv4 or IPv6 address (without brackets)
    int32_t Port = 0;        // only the low 16 bits are used
    std::string Proxy;       // when not empty, connect here instead of Host
    int32_t ProxyPort = 0;   // only the low 16 bits are used
    int32_t TimeOut = 0;     // milliseconds of silence that end a wait; 0 = none; negative fails
    int32_t ReportLevel = 0; // highest status level delivered to OnStatus (1, 2, 4, 8)
    // The value of a Proxy-Authorization line ("Basic ..."): sent with CONNECT, and by the HTTP
    // client with each plain request through the proxy; never to Host. Empty sends none.
    std::string ProxyAuthorization;
    // TLS after the connect, to Host (through a CONNECT tunnel when Proxy is set); the
    // certificate is always verified against the default trust store and Host.
    bool Secure = false;
    std::string CaFile; // a further trusted CA certificate file (PEM) for private servers
    // The TLS handshake offers HTTP/2 (ALPN "h2") before HTTP/1.1; what the server chose is
    // Protocol() once connected.
    bool OfferHttp2 = false;
    // When set, the captures receive no faster than it allows; one limiter may be shared by
    // the components of several threads, which then keep to its rate together.
    std::shared_ptr<TRateLimiter> RateLimit;
    // Milliseconds a kept connection may stay unused before it is closed; 0 keeps none.
    int32_t KeepAliveTimeOut = DefaultKeepAliveTimeOut;

    // --- Events (fired only when set) ---
    platform::TNotifyEvent OnDisconnect; // thread that closed the socket; not while destroying
    platform::TNotifyEvent OnConnect;    // window's thread
    THandlerEvent OnInvalidHost;         // Connect's thread; Handled = true retries once
    TOnHostResolved OnHostResolved;      // Connect's thread, after a lookup by name
    TOnStatus OnStatus;                  // thread that reported the status
    platform::TNotifyEvent OnConnectionFailed; // Connect's thread, just before its exception
    platform::TNotifyEvent OnPacketRecvd;      // after each chunk a capture receives
    platform::TNotifyEvent OnPacketSent;       // after each send call of SendFile
    platform::TNotifyEvent OnDataArrival;      // window's thread, hook for descendants
    TOnSocketError OnSocketError;              // just before a Winsock error is raised

    // --- State shared between the transfer thread and the window's thread ---
    std::atomic<bool> Canceled{false}; // set by Cancel; every wait tests it
    // The countdown expired since the last TimerOn; stays set after the failed operation, so the
    // front end can tell a time-out from a user's abort.
    std::atomic<bool> TimedOut{false};
    std::atomic<bool> LookupDone{false};   // the lookup wait may end
    std::atomic<bool> NotifyOK{false};     // the last notification or lookup reply had no error
    std::atomic<bool> Connected{false};    // from the connect notification to the next close
    std::atomic<bool> ShuttingDown{false}; // the destructor runs: no fresh socket after closing
    std::atomic<platform::SOCKET> SocketHandle{platform::INVALID_SOCKET};
    std::atomic<platform::HANDLE> LookupHandle{0}; // the lookup in progress; 0 = none started
    std::atomic<int32_t> LastErrorCode{0};

    // Counters. BytesReceived is set to 0 when a capture starts and grows by each chunk before
    // OnPacketRecvd; BytesExpected is the announced body length, written by the HTTP client.
    // They are atomic so that the front end may read them from any thread.
    // 64 bits: files over 2 GiB are common.
    std::atomic<int64_t> BytesReceived{0};
    std::atomic<int64_t> BytesExpected{0};
    std::atomic<int32_t> BytesSent{0}; // grows with each send call of SendFile; never reset
    // The last capture ended at the end of a TLS stream that came without the peer's closing
    // alert: the connection was cut, and the data may be incomplete.
    bool StreamCut = false;
    std::string LastReply;   // reply line of the last Transaction
    int16_t ReplyNumber = 0; // Transaction's reply number; the HTTP client's status code
    // The peer of the last Connect: the address that connected, or else the first one tried;
    // family 0 when the lookup failed.
    platform::SOCKADDR_INET RemoteAddress{};

    // --- Operations ---
    virtual void Accept(); // this component never listens: raises ESockError
    // Resolves Host (or Proxy) and connects; returns when connected, raises ESockError
    // otherwise ("Already connected", "Null Remote Address", "Host Lookup Timed Out",
    // "Host Lookup Canceled", "Connection Timed out", "Connection Canceled",
    // "Connection Failed", or a Winsock error text). A secure connection then runs the TLS
    // handshake ("TLS Handshake Timed out", "TLS Handshake Canceled", "TLS: <reason>"; through
    // a proxy first "Proxy refused the tunnel: <status line>", a 401 or 407 with ProxyLoginNote).
    virtual void Connect() {
        FConnection.Connect();
        FKeptConnection.Made();
    }
    // Closes the socket (connected or not, saying goodbye to a TLS peer) and puts a fresh one
    // in its place.
    virtual void Disconnect() {
        ReportStatus(8, "Disconnecting");
        FKeptConnection.Forget();
        FConnection.Close();
    }

    // --- Kept connections ---
    // Keeps the connection open for a further request to the same place; it is closed once it
    // has stayed unused for KeepAliveTimeOut ms (at once when that is 0). The window's thread
    // closes it then, so that thread must go on pumping messages.
    void KeepConnection() { FKeptConnection.Keep(); }
    // Whether the kept connection may carry the next operation: it leads where Host, Port,
    // Proxy, ProxyPort, ProxyAuthorization, Secure and CaFile point now, the peer has not closed
    // it, and nothing unasked waits on it. True leaves it connected and no longer kept; a kept
    // connection that may not serve is closed. False without a kept connection.
    bool TakeKeptConnection() { return FKeptConnection.Take(); }
    // Closes the kept connection, if there is one. Any thread, between operations.
    void CloseKeptConnection() { FKeptConnection.Close(); }
    // A connection is kept for a further request.
    bool ConnectionKept() const { return FKeptConnection.Kept(); }
    // The TLS session of the last secure connection was resumed from an earlier connection to
    // the same host and port, without a full handshake.
    bool SessionResumed() const { return FConnection.SessionResumed(); }
    // Writeln(command), ReadLn(reply); ReplyNumber from the reply's leading digits
    // (clamped to 32767 when they do not fit).
    virtual void Transaction(const std::string& Command, std::string& Reply) {
        FTransfer.Transaction(Command, Reply);
    }
    // Ends the wait in progress: status "Abort", then Cancel. Any thread.
    virtual void Abort();
    void Cancel(); // status "Canceling", Canceled := true. Any thread.
    // Why a wait that saw Canceled stopped: the time-out's silence, or an abort.
    platform::TFailureKind StopKind() const {
        return TimedOut ? platform::TFailureKind::TimedOut : platform::TFailureKind::Aborted;
    }

    // Sends `length` bytes (0 = up to the first zero byte); 65,536 or more raises
    // platform::ERangeError before anything is sent. EAbortError "Socket send aborted" when
    // canceled.
    void SendBuffer(const char* data, uint16_t length) { FTransfer.SendBuffer(data, length); }
    // Sends the text up to its first zero byte, through the transfer buffer.
    void Write(const std::string& Text) { FTransfer.Write(Text); }
    // Text followed by CR LF.
    void Writeln(const std::string& Text) { FTransfer.Writeln(Text); }
    // The next line with its line feed (and carriage return, if any); every byte after the line
    // feed stays in the socket. Empty when the peer has closed (a partial line is dropped) or
    // the socket is no longer connected. A line longer than the buffer raises
    // platform::ERangeError; canceled: EAbortError "Socket readln aborted".
    void ReadLn(std::string& Line) { FTransfer.ReadLn(Line); }
    // Lines as ReadLn reads them, each handed to `take` until it returns false or a line is
    // empty (the data ended); every byte after that line stays in the socket. Lines that are
    // already waiting are taken off the socket together, not one call each.
    void ReadLines(const std::function<bool(const std::string& Line)>& take) {
        FTransfer.ReadLines(take);
    }
    // Sends a whole file (platform::EFOpenError when it cannot be opened). No time-out.
    void SendFile(const std::string& FileName) { FTransfer.SendFile(FileName); }
    // Receives until the peer closes into a new (or truncated) file, or with Append after the
    // end of the file (created when missing); the file keeps what arrived before an error. A
    // symbolic link under the name is not followed: the file cannot be opened then.
    // Canceled: EAbortError "Socket send aborted".
    void CaptureFile(const std::string& FileName, bool Append = false) {
        FTransfer.CaptureFile(FileName, Append);
    }
    // Receives until the peer closes into a file the caller opened and keeps, at its position.
    // Canceled: EAbortError "Socket send aborted".
    void CaptureStream(platform::TStream& Stream) { FTransfer.CaptureStream(Stream); }
    // Receives until the peer closes and keeps nothing; BytesReceived still counts.
    // Canceled: EAbortError "Socket capture aborted".
    void CaptureNothing() { FTransfer.CaptureNothing(); }
    // Receives until the peer closes, or until Text has reached Limit bytes (-1 = no limit).
    // Canceled: EAbortError "Socket capture aborted".
    void CaptureString(std::string& Text, int32_t Limit = -1) {
        FTransfer.CaptureString(Text, Limit);
    }
    // For a protocol that frames its own data (HTTP/2): the bytes that have arrived, at most
    // `size`, after waiting briefly for them. Returns their count, 0 when none came meanwhile,
    // -1 once the data has ended (StreamCut tells a TLS stream cut without its end). A
    // socket error raises ESockError; canceled: EAbortError "Socket receive aborted".
    int32_t ReceiveSome(char* buffer, int32_t size) { return FTransfer.ReceiveSome(buffer, size); }
    // What the server chose in the TLS handshake's ALPN ("h2", "http/1.1"); empty for a plain
    // connection or when it chose nothing.
    std::string Protocol() const;

    // Delivers a status to OnStatus when level <= ReportLevel. Any thread.
    void ReportStatus(uint8_t Level, std::string_view Text);
    std::string LastStatus() const; // text of the last status within ReportLevel
    // Raises ESockError for the last Winsock error unless it is `tolerated` or 10000 or below.
    void CheckSocketError(uint16_t Tolerated);
    std::string LookupErrorMessage(uint16_t ErrorNumber);
    // Whether at least one received byte waits in the socket (peeked, never taken).
    bool DataAvailable();

    // Time-out of the current wait. TimerOn starts a fresh countdown; TimerRestart, called
    // whenever data moves, starts it over without touching TimedOut, so a wait is cut only
    // after TimeOut ms in which nothing arrived or left.
    void TimerOn();
    void TimerOff();
    void TimerRestart();
    void TimerTriggered(platform::TComponent* Sender);
    // An operation under the time-out. Arming and disarming the window timer wakes the window's
    // thread, so a run of operations (an exchange's request, header lines and body) shares one
    // countdown: the outermost operation arms it, an inner one only starts it over.
    void BeginTimedOperation();
    void EndTimedOperation();

    // Acts on one notification or lookup reply; runs on the window's thread.
    void HandleSocketMessage(TSocketMessage& Message);

    platform::HWND NotifyWindow() const { return FNotifyWindow; }
    TThreadTimer* TimeOutTimer() const { return FTimeOutTimer; }
    // The six lines of the Winsock start-up; empty for every component but the first.
    const platform::TStringList& WinsockInfo() const { return FWinsockInfo; }
    const platform::WSADATA& WinsockData() const { return FWinsockData; }
    // Components that have Winsock started (the unit-wide count).
    static int32_t WinsockUsers();

protected:
    // Looks up Host (or Proxy), or takes it as an address of either family, and sets the
    // addresses to connect to (none when the lookup failed) and RemoteAddress.
    void ResolveHost() { FConnection.ResolveHost(); }
    // Hands one received chunk to the capture's destination (the file, the text, or neither)
    // and returns how many bytes of content it held, which is what BytesReceived counts. A
    // descendant that decodes a transfer coding overrides it.
    virtual int32_t DeliverReceived(const char* data, int32_t count, platform::TStream* file,
                                    std::string* text) {
        return TTransfer::Deliver(data, count, file, text);
    }
    // Whether DeliverReceived passes the bytes on as they came, so that they may go straight
    // from the socket to a file instead; a descendant that decodes them says no.
    virtual bool DeliversUnchanged() const { return true; }
    // How many more bytes belong to what a capture receives; -1 while only the peer's close can
    // tell. A capture takes no more than that and ends when it is 0, so that bytes past the end
    // of the data are never taken for it (and a peer that keeps the connection open does not
    // keep the capture waiting). A descendant that knows where its data ends says so.
    virtual int64_t DataRemaining() const { return -1; }
    void RequestCloseSocket() { FConnection.RequestCloseSocket(); }

    // The buffer of every transfer; also holds the host name during a lookup.
    char TransferBuffer[TransferBufferSize];

private:
    // The parts work on the component's state and its hooks for descendants.
    friend class TConnection;
    friend class TKeptConnection;
    friend class TTransfer;

    void InitializeWinsock();
    static platform::HWND CreateSocketWindow(TTcpClient* client);
    static platform::LRESULT SocketWindowProc(platform::HWND window, uint32_t message,
                                              platform::WPARAM wParam, platform::LPARAM lParam);

    platform::HWND FNotifyWindow = 0;
    TThreadTimer* FTimeOutTimer = nullptr; // owned (owner = this)
    char* HostEntryBuffer = nullptr;       // owned, HostEntryBufferSize bytes
    platform::TStringList FWinsockInfo;
    platform::WSADATA FWinsockData;
    // The time-out armed by the last TimerOn and the tick of the last data moved: the expiry
    // runs on the window's thread and reads these, never TimeOut itself.
    std::atomic<uint32_t> FArmedTimeOut{0};
    std::atomic<uint32_t> FLastActivity{0};
    int FTimedOperations = 0;       // timed operations in progress; the transfer thread's own
    mutable std::mutex FStatusLock; // held only to copy LastStatus
    std::string FLastStatus;
    TConnection FConnection{*this};
    TKeptConnection FKeptConnection{*this, FConnection};
    TTransfer FTransfer{*this, FConnection};
};
