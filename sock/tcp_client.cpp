// The component itself: construction and destruction with the shared Winsock start-up, the
// notification window and what each notification does, status and error reporting.
#include "sock/tcp_client.h"

#include <algorithm>
#include <cstring>

#include "platform/component_window.h"
#include "platform/sysutils.h"

namespace {

constexpr char SocketWindowClass[] = "TcpClientWindowClass";
// FD_READ | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE. Writes are never announced: the send
// loops simply retry while the socket would block.
constexpr long SelectedEvents = platform::FD_READ | platform::FD_OOB | platform::FD_ACCEPT |
                                platform::FD_CONNECT | platform::FD_CLOSE;
static_assert(SelectedEvents == 0x3D);

// Components that have Winsock started. The first one starts it, the last one cleans it up;
// the lock also keeps a second component from using sockets before the first has started them.
std::mutex WinsockUsersLock;
int32_t WinsockUserCount = 0;

void ReleaseWinsock() {
    std::lock_guard lock(WinsockUsersLock);
    if (--WinsockUserCount == 0) platform::WSACleanup();
}

std::string VersionText(uint16_t version) {
    return platform::IntToStr(version & 0xFF) + "." + platform::IntToStr(version >> 8);
}

} // namespace

int32_t TTcpClient::WinsockUsers() {
    std::lock_guard lock(WinsockUsersLock);
    return WinsockUserCount;
}

TTcpClient::TTcpClient(platform::TComponent* AOwner) : platform::TComponent(AOwner) {
    ReportStatus(8, "Create");
    std::memset(TransferBuffer, 0, sizeof TransferBuffer);
    FNotifyWindow = CreateSocketWindow(this);
    // Every connect and lookup waits for a message to this window; without it nothing could
    // ever complete.
    if (FNotifyWindow == 0) throw ESockError("Cannot create the socket notification window");
    try {
        Proxy.clear();
        HostEntryBuffer = new char[HostEntryBufferSize]{};
        FTimeOutTimer = new TThreadTimer(this);
        FTimeOutTimer->SetEnabled(false);
        FTimeOutTimer->SetOnTimer([this](platform::TComponent* sender) { TimerTriggered(sender); });
        FKeepTimer = new TThreadTimer(this);
        FKeepTimer->SetEnabled(false);
        FKeepTimer->SetOnTimer([this](platform::TComponent*) { CloseKeptConnection(); });
        TimeOut = 0;
        Canceled = false;
        ShuttingDown = false;
        Connected = false;
        InitializeWinsock();
    } catch (...) {
        delete FKeepTimer;
        FKeepTimer = nullptr;
        delete FTimeOutTimer;
        FTimeOutTimer = nullptr;
        platform::DestroyWindow(FNotifyWindow);
        delete[] HostEntryBuffer;
        HostEntryBuffer = nullptr;
        throw;
    }
}

void TTcpClient::InitializeWinsock() {
    ReportStatus(8, "Initializing Winsock");
    {
        std::lock_guard lock(WinsockUsersLock);
        if (++WinsockUserCount == 1) {
            // A failed start-up is not tested here: the first socket below fails instead.
            platform::WSAStartup(platform::MAKEWORD(1, 1), &FWinsockData);
            FWinsockInfo.Add("Version= " + VersionText(FWinsockData.wVersion));
            FWinsockInfo.Add("High Version= " + VersionText(FWinsockData.wHighVersion));
            FWinsockInfo.Add(std::string("Description= ") + FWinsockData.szDescription);
            FWinsockInfo.Add(std::string("System= ") + FWinsockData.szSystemStatus);
            FWinsockInfo.Add("Max Sockets= " + platform::IntToStr(FWinsockData.iMaxSockets));
            FWinsockInfo.Add("Max Udp pack size= " + platform::IntToStr(FWinsockData.iMaxUdpDg));
        }
    }
    try {
        // The first socket lingers with a zero time-out, so closing it resets at once.
        OpenSocket(true);
        if (SocketHandle == platform::INVALID_SOCKET) {
            CheckSocketError(platform::WSAEWOULDBLOCK);
            throw ESockError("no socket");
        }
    } catch (...) {
        ReleaseWinsock();
        throw ESockError("Initializaton of windows sockets failed");
    }
}

// A fresh socket registered with the window for every notification but writes. Nagle's
// algorithm would hold a small write back until the one before it is acknowledged, and a peer
// that delays its acknowledgements would then stall a request sent in more than one piece: every
// socket sends at once. INVALID_SOCKET, with the error set, when none can be made.
platform::SOCKET TTcpClient::NewSocket(int family, bool lingerOff) {
    platform::SOCKET handle =
        platform::socket(family, platform::SOCK_STREAM, lingerOff ? platform::IPPROTO_TCP : 0);
    if (handle == platform::INVALID_SOCKET) return handle;
    if (lingerOff) {
        platform::linger option{1, 0};
        platform::setsockopt(handle, platform::SOL_SOCKET, platform::SO_LINGER, &option,
                             sizeof option);
    }
    const int noDelay = 1;
    platform::setsockopt(handle, platform::IPPROTO_TCP, platform::TCP_NODELAY, &noDelay,
                         sizeof noDelay);
    platform::WSAAsyncSelect(handle, FNotifyWindow, WM_SOCKETNOTIFY, NotificationEvents());
    return handle;
}

// Between connections the component holds an IPv4 socket, the family most hosts answer on.
void TTcpClient::OpenSocket(bool lingerOff) {
    SocketHandle = NewSocket(platform::AF_INET, lingerOff);
    FSocketFamily = platform::AF_INET;
}

// FD_READ does nothing but call OnDataArrival, and while data streams in it comes after every
// chunk a reader takes, waking the window's thread each time. So it is asked for only while
// someone listens; the other notifications are always selected.
long TTcpClient::NotificationEvents() const {
    return OnDataArrival ? SelectedEvents : SelectedEvents & ~platform::FD_READ;
}

TTcpClient::~TTcpClient() {
    BeginDestroy();
    ReportStatus(8, "Destroy");
    try {
        Abort();
        Cancel();
    } catch (...) {
    }
    delete FKeepTimer;
    FKeepTimer = nullptr;
    delete FTimeOutTimer;
    FTimeOutTimer = nullptr;
    // The window goes before the host-entry block, so no lookup reply can reach a component
    // whose block is gone.
    platform::DestroyWindow(FNotifyWindow);
    ShuttingDown = true;
    try {
        RequestCloseSocket();
    } catch (...) {
        // A failed close must not keep the component, or Winsock, alive.
    }
    delete[] HostEntryBuffer;
    HostEntryBuffer = nullptr;
    ReleaseWinsock();
}

void TTcpClient::Accept() {
    // This component only ever makes outgoing connections; its sockets never listen.
    throw ESockError("Accept is not supported: this client makes outgoing connections only");
}

platform::HWND TTcpClient::CreateSocketWindow(TTcpClient* client) {
    return platform::CreateComponentWindow(SocketWindowClass, &TTcpClient::SocketWindowProc,
                                           client);
}

platform::LRESULT TTcpClient::SocketWindowProc(platform::HWND window, uint32_t message,
                                               platform::WPARAM wParam, platform::LPARAM lParam) {
    auto* client = reinterpret_cast<TTcpClient*>(platform::GetWindowLongA(window, 0));
    if (client == nullptr || message < WM_SOCKETNOTIFY)
        return platform::DefWindowProcA(window, message, wParam, lParam);
    TSocketMessage socketMessage{message, wParam, lParam, 0};
    client->HandleSocketMessage(socketMessage);
    return 0;
}

void TTcpClient::HandleSocketMessage(TSocketMessage& Message) {
    try {
        if (Message.Msg == WM_SOCKETNOTIFY) {
            uint16_t event;
            bool connected = false;
            {
                // Checked and acted on under the close lock: a Disconnect on the transfer thread
                // must not slip in between, or a late connect notification would mark the fresh
                // socket connected.
                std::lock_guard lock(FCloseLock);
                event = platform::WSAGETSELECTEVENT(Message.LParam);
                const bool ok = platform::WSAGETSELECTERROR(Message.LParam) == 0;
                if (event == platform::FD_CONNECT) {
                    // Only the attempts of the Connect in progress connect anything, and only
                    // the first of them to succeed; the others are closed by Connect.
                    const auto attempt =
                        std::find_if(FAttempts.begin(), FAttempts.end(),
                                     [&](const TAttempt& a) { return a.Socket == Message.WParam; });
                    if (attempt == FAttempts.end() || FWinner != platform::INVALID_SOCKET) return;
                    NotifyOK = ok;
                    if (ok) {
                        FWinner = attempt->Socket;
                        SocketHandle = attempt->Socket;
                        FSocketFamily = attempt->Family;
                        Connected = true;
                        connected = true;
                    } else {
                        // Kept, so that a failed connect can tell a refusal from a host out of
                        // reach.
                        LastErrorCode = platform::WSAGETSELECTERROR(Message.LParam);
                        ++FAttemptsFailed;
                    }
                } else {
                    // A notification about a socket that has since been closed and replaced
                    // belongs to a finished connection. Acting on it would close the fresh
                    // socket that the next Connect is already using.
                    if (Message.WParam != SocketHandle) return;
                    NotifyOK = ok;
                }
            }
            switch (event) {
            case platform::FD_READ:
                if (OnDataArrival) {
                    try {
                        OnDataArrival(this);
                    } catch (...) {
                    }
                }
                break;
            case platform::FD_CONNECT:
                if (connected && OnConnect) OnConnect(this);
                break;
            case platform::FD_CLOSE:
                // Data still waiting is the reader's: it meets the end of the data itself. So is
                // a reset: closing the socket here would let the reader take the abortive end
                // of a transfer for its normal end, and a cut-off file for a whole one.
                if (platform::WSAGETSELECTERROR(Message.LParam) == 0 && !DataAvailable())
                    CloseSocketIfCurrent(Message.WParam);
                break;
            default:
                break;
            }
        } else if (Message.Msg == WM_LOOKUPREPLY) {
            // Only the reply of the lookup in progress counts; a late reply of an abandoned
            // lookup carries another handle.
            if (Message.WParam == 0 || Message.WParam != LookupHandle) return;
            NotifyOK = platform::WSAGETSELECTERROR(Message.LParam) == 0;
            FLookupAnswered = true;
            LookupDone = true;
        }
    } catch (...) {
        // Nothing raised while handling a notification may reach the message loop; the flags
        // set before it stay.
    }
    WakeWaiter();
}

void TTcpClient::ReportStatus(uint8_t Level, std::string_view Text) {
    // This runs several times per received chunk, so the level test comes before anything else.
    if (Level > ReportLevel) return;
    std::string text(Text);
    {
        std::lock_guard lock(FStatusLock);
        FLastStatus = text;
    }
    if (Destroying() || !OnStatus) return;
    try {
        OnStatus(this, std::move(text));
    } catch (...) {
        // A status handler must not disturb the operation that reported the status.
    }
}

std::string TTcpClient::LastStatus() const {
    std::lock_guard lock(FStatusLock);
    return FLastStatus;
}

void TTcpClient::CheckSocketError(uint16_t Tolerated) {
    int error = platform::WSAGetLastError();
    LastErrorCode = error;
    if (error == Tolerated || error <= 10000) return;
    std::string text = LookupErrorMessage(static_cast<uint16_t>(error));
    if (OnSocketError) OnSocketError(this, static_cast<uint16_t>(error), text);
    throw ESockError(text);
}

std::string TTcpClient::LookupErrorMessage(uint16_t ErrorNumber) {
    ReportStatus(8, "Looking Up Error Message");
    return SocketErrorText(ErrorNumber);
}

bool TTcpClient::DataAvailable() {
    ReportStatus(8, "Data Available");
    // A byte of its own: another thread may be using the transfer buffer right now.
    char scratch;
    return platform::recv(SocketHandle, &scratch, 1, platform::MSG_PEEK) > 0;
}
