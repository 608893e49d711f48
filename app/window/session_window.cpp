#include "app/window/session_window.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "app/gui_thread/qt_text.h"
#include <algorithm>
#include <set>
#include <utility>

#include "app/window/form1.h"
#include "core/site_settings.h"
#include "http/address.h"
#include "http/cookie_jar.h"
#include "http/response_header.h"
#include "http/url_request.h"
#include "platform/sysutils.h"

namespace app {

void BringToFront(QWidget* window) {
    window->show();
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

std::string TSessionWindow::Refuse(const std::string& why) {
    FForm.Status().ShowNote(FNote, why, true);
    return why;
}

std::string TSessionWindow::TakeDestination(const std::string& folder) {
    const QFileInfo given(Q(folder));
    if (!given.isAbsolute() || !given.isDir())
        return Refuse("The destination folder " + folder + " does not exist");
    const QString wanted = QDir::cleanPath(given.absoluteFilePath());
    const QString current = FForm.Configuration().DestinationFolder->text();
    if (wanted == QDir::cleanPath(current)) return "";
    // The entries of the run would land in two folders, and its own ones where the user did
    // not send them.
    if (FForm.RunGoing())
        return Refuse("A run is going on: its files go to " + S(current) + " until it ends");
    FForm.Configuration().DestinationFolder->setText(wanted);
    return "";
}

std::string TSessionWindow::AddAddresses(const std::vector<std::string>& addresses,
                                         const TAddOptions& options) {
    // Any program on the session bus may call, not the bridge alone: a Referer goes into the
    // requests' lines, so it keeps to what the Sites page takes.
    if (options.Referer) {
        if (const std::string why = core::RefererProblem(*options.Referer); !why.empty())
            return Refuse(why);
    }
    if (options.Destination) {
        const std::string refusal = TakeDestination(*options.Destination);
        if (!refusal.empty()) return refusal;
    }
    if (addresses.empty()) return "";
    std::string text;
    for (const std::string& address : addresses) text += address + "\n";
    // The links go with the page the browser found them on, as it would ask for them.
    const std::string refusal = FForm.Queue().AppendAddresses(text, options.Referer.value_or(""));
    if (!refusal.empty()) return refusal;
    if (options.Cookies) TakeCookies(addresses, *options.Cookies);
    FForm.ShowPage(0);
    return "";
}

void TSessionWindow::TakeCookies(const std::vector<std::string>& addresses,
                                 const std::string& line) {
    core::TRunSession* session = FForm.Session();
    if (session == nullptr) return;
    // A Cookie line names no site and no path: each cookie goes to the links' own hosts only,
    // and to an https host only over https.
    std::set<std::pair<std::string, bool>> hosts;
    for (const std::string& address : addresses) {
        TUrlParts parts;
        parts.URL = address;
        try {
            TakeUrlApart(parts);
        } catch (const std::exception&) {
            continue;
        }
        hosts.insert({platform::LowerCase(parts.Host), parts.Secure});
    }
    for (size_t start = 0; start <= line.size();) {
        const size_t end = std::min(line.find(';', start), line.size());
        const std::string pair = line.substr(start, end - start);
        start = end + 1;
        const auto equals = pair.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = TrimmedText(pair.substr(0, equals));
        const std::string value = TrimmedText(pair.substr(equals + 1));
        if (name.empty()) continue;
        for (const auto& [host, secure] : hosts) {
            TCookie cookie;
            cookie.Name = name;
            cookie.Value = value;
            cookie.Domain = host;
            cookie.Secure = secure;
            session->Cookies()->Add(cookie);
        }
    }
}

std::string TSessionWindow::AddQueueFile(const std::string& path) {
    // A folder of the caller's is no folder of the window's.
    if (!QFileInfo(Q(path)).isAbsolute())
        return Refuse("Not a queue file (one http or https address a line): " + path);
    const std::string refusal = FForm.Queue().AddQueueFile(path);
    if (refusal.empty()) FForm.ShowPage(0);
    return refusal;
}

std::string TSessionWindow::Download() {
    // The addresses have joined the run already.
    if (FForm.RunGoing()) return "";
    if (!FForm.Queue().Button3->isEnabled())
        return Refuse("Download cannot be pressed now: the window is busy");
    // Pressed once the call has been answered: what Download asks (a folder to create, a
    // checksum list that cannot be read) is for the person at the window, and the caller
    // need not wait for it.
    QTimer::singleShot(0, &FForm, [form = &FForm] {
        if (form->Queue().Button3->isEnabled()) form->Queue().Button3->click();
    });
    return "";
}

std::string TSessionWindow::Show() {
    BringToFront(&FForm);
    return "";
}

} // namespace app
