// The component itself: construction and destruction with the shared Winsock start-up, the
// notification window and what each notification does, status and error reporting, and the
// cancel and abort that end any wait.
#include "sock/tcp_client.h"

#include "sock/tls_channel.h"

#include <cstring>

#include "platform/component_window.h"
#include "platform/sysutils.h"

namespace {

constexpr char SocketWindowClass[] = "TcpClientWindowClass";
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
    if (FNotifyWindow == 0)
        throw ESockError(platform::TFailureKind::Other,
                         "Cannot create the socket notification window");
    try {
        Proxy.clear();
        HostEntryBuffer = new char[HostEntryBufferSize]{};
        FTimeOutTimer = new TThreadTimer(this);
        FTimeOutTimer->SetEnabled(false);
        FTimeOutTimer->SetOnTimer([this](platform::TComponent* sender) { TimerTriggered(sender); });
        FKeptConnection.CreateTimer();
        TimeOut = 0;
        Canceled = false;
        ShuttingDown = false;
        Connected = false;
        InitializeWinsock();
    } catch (...) {
        FKeptConnection.DestroyTimer();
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
        FConnection.OpenSocket(true);
        if (SocketHandle == platform::INVALID_SOCKET) {
            CheckSocketError(platform::WSAEWOULDBLOCK);
            throw ESockError(platform::TFailureKind::Other, "no socket");
        }
    } catch (...) {
        ReleaseWinsock();
        throw ESockError(platform::TFailureKind::Other, "Initializaton of windows sockets failed");
    }
}

TTcpClient::~TTcpClient() {
    BeginDestroy();
    ReportStatus(8, "Destroy");
    try {
        Abort();
        Cancel();
    } catch (...) {
    }
    FKeptConnection.DestroyTimer();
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
    throw ESockError(platform::TFailureKind::Other,
                     "Accept is not supported: this client makes outgoing connections only");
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
        const uint16_t error = platform::WSAGETSELECTERROR(Message.LParam);
        if (Message.Msg == WM_SOCKETNOTIFY) {
            const uint16_t event = platform::WSAGETSELECTEVENT(Message.LParam);
            bool connected = false;
            if (!FConnection.TakeNotification(Message.WParam, event, error, connected)) return;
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
                if (error == 0 && !DataAvailable())
                    FConnection.CloseSocketIfCurrent(Message.WParam);
                break;
            default:
                break;
            }
        } else if (Message.Msg == WM_LOOKUPREPLY) {
            if (!FConnection.TakeLookupReply(Message.WParam, error)) return;
        }
    } catch (...) {
        // Nothing raised while handling a notification may reach the message loop; the flags
        // set before it stay.
    }
    FConnection.WakeWaiter();
}

void TTcpClient::Cancel() {
    ReportStatus(8, "Canceling");
    Canceled = true;
    FConnection.WakeWaiter();
}

void TTcpClient::Abort() {
    ReportStatus(8, "Abort");
    Cancel();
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
    throw ESockError(SocketErrorKind(error), text, error);
}

std::string TTcpClient::LookupErrorMessage(uint16_t ErrorNumber) {
    ReportStatus(8, "Looking Up Error Message");
    return SocketErrorText(ErrorNumber);
}

std::string TTcpClient::Protocol() const {
    const TTlsChannel* session = FConnection.Session();
    return session ? session->Protocol() : std::string();
}

bool TTcpClient::DataAvailable() {
    ReportStatus(8, "Data Available");
    // A byte of its own: another thread may be using the transfer buffer right now.
    char scratch;
    return platform::recv(SocketHandle, &scratch, 1, platform::MSG_PEEK) > 0;
}
