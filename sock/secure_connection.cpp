// The TLS side of a connection: the tunnel through a proxy, the handshake and the goodbye.
#include "platform/sysutils.h"
#include "sock/connection.h"
#include "sock/tcp_client.h"
#include "sock/timer_scope.h"

namespace {

// A proxy's answer to CONNECT is a status line and a few header lines; one that keeps
// talking is not opening a tunnel.
constexpr int MaxTunnelReplyLines = 100;

bool EndsReply(const std::string& line) {
    return line.empty() || line == "\r\n" || line == "\n";
}

std::string WithoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// The status code of "HTTP/1.x 200 ...", 0 when there is none.
int StatusOf(const std::string& line) {
    const auto space = line.find(' ');
    if (space == std::string::npos) return 0;
    int code = 0;
    for (size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

// The proxy's own answer to CONNECT, or its silence: another try would meet the same proxy.
[[noreturn]] void TunnelRefused(std::string text) {
    throw ESockError(platform::TFailureKind::ProxyRefused, std::move(text));
}

} // namespace

void TConnection::StartSecure() {
    TTcpClient& client = FClient;
    client.ReportStatus(8, "Starting TLS");
    if (!client.Proxy.empty()) OpenTunnel();
    FTls = std::make_unique<TTlsChannel>(client.SocketHandle, client.Host, client.Port & 0xFFFF,
                                         client.CaFile, client.OfferHttp2);
    TTimerScope timer(client);
    // Each pass that finds nothing to read has already waited briefly on the socket.
    bool done = false;
    while (!client.Canceled && !(done = FTls->Handshake())) platform::ProcessMessages();
    if (done) {
        FSessionResumed = FTls->Resumed();
        return;
    }
    if (client.TimedOut)
        throw ESockError(platform::TFailureKind::HandshakeTimedOut, "TLS Handshake Timed out");
    throw ESockError(platform::TFailureKind::Aborted, "TLS Handshake Canceled");
}

void TConnection::OpenTunnel() {
    TTcpClient& client = FClient;
    client.ReportStatus(8, "Opening Tunnel");
    const std::string& name = client.Host;
    // The target goes into the request line as it is, so nothing in it may end that line.
    for (const char ch : name)
        if (static_cast<unsigned char>(ch) <= ' ')
            throw ESockError(platform::TFailureKind::BadAddress, "Invalid host name");
    // An IPv6 address goes in its brackets, or its colons could not be told from the port's.
    const std::string host = name.find(':') == std::string::npos ? name : "[" + name + "]";
    const std::string target = host + ":" + platform::IntToStr(client.Port & 0xFFFF);
    // The login opens the tunnel and stays with the proxy: what goes through the tunnel is
    // between us and Host.
    const std::string& authorization = client.ProxyAuthorization;
    const std::string login =
        authorization.empty() ? std::string() : "Proxy-Authorization: " + authorization + "\r\n";
    client.Write("CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n" + login + "\r\n");
    std::string status;
    client.ReadLn(status);
    std::string line = status;
    for (int lines = 1; !EndsReply(line); ++lines) {
        if (lines >= MaxTunnelReplyLines) TunnelRefused("Proxy refused the tunnel: no end");
        client.ReadLn(line);
    }
    if (status.empty()) TunnelRefused("Proxy closed the connection instead of a tunnel");
    const int code = StatusOf(status);
    // Every answer to CONNECT is the proxy's own: a 401 is about its login too (some proxies
    // answer a wrong login with it, and 407 only to a missing one).
    if (code == 401 || code == 407)
        TunnelRefused("Proxy refused the tunnel: " + WithoutLineEnd(status) +
                      ProxyLoginNote(!authorization.empty()));
    if (code / 100 != 2) TunnelRefused("Proxy refused the tunnel: " + WithoutLineEnd(status));
}

void TConnection::EndSecure() {
    if (!FTls) return;
    FTls->Close();
    FTls.reset();
}
