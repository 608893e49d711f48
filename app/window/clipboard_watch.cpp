/*
 * Each clipboard change passes a chain of checks, from the switch on the configuration page to the
 * kind of data, before its text goes to core::CopiedAddresses. What comes back is compared with
 * the queue and with the addresses taken earlier, and the remainder goes to the queue page as one
 * text, an address to a line. Additions are announced only when AppendAddresses returns an empty
 * result.
 */
#include "app/window/clipboard_watch.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <vector>

#include "app/gui_thread/gui_bridge.h"
#include "app/gui_thread/qt_text.h"
#include "app/window/configuration_page.h"
#include "app/window/download_queue_page.h"
#include "app/window/page_host.h"
#include "app/window/status_area.h"
#include "core/copied_addresses.h"
#include "http/address.h"

namespace app {

namespace {

// The mark password managers put beside what they copy.
const QString PasswordManagerHint = QStringLiteral("x-kde-passwordManagerHint");

} // namespace

// The queue page is the QObject parent, so it deletes the watch, and the connection ends with it.
TClipboardWatch::TClipboardWatch(TPageHost& host, TDownloadQueuePage& queue,
                                 TConfigurationPage& configuration)
    : QObject(&queue), FHost(host), FQueue(queue), FConfiguration(configuration) {
    // The clipboard alone: what is merely selected was not copied.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            [this] { RunGuarded([this] { ClipboardChanged(); }); });
}

void TClipboardWatch::ClipboardChanged() {
    if (!FConfiguration.AddCopiedcb->isChecked()) return;
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // "Copy address" of the queue's own entries.
    if (clipboard->ownsClipboard()) return;
    const QMimeData* data = clipboard->mimeData();
    if (data == nullptr || data->hasFormat(PasswordManagerHint) || !data->hasText()) return;
    const std::vector<std::string> found = core::CopiedAddresses(
        S(data->text()), core::CopiedEndings(S(FConfiguration.CopiedEndings->text())));
    std::unordered_set<std::string> queued;
    for (const std::string& item : FQueue.ListBox3->Items()) queued.insert(item);
    std::vector<std::string> added;
    std::string text;
    for (const std::string& address : found) {
        // The queue is asked first, so an address already waiting there is not entered in FTaken.
        // The insert also drops an address found twice in one text.
        if (queued.count(address) > 0 || !FTaken.insert(address).second) continue;
        added.push_back(address);
        text += address + "\n";
    }
    if (added.empty() || !FQueue.AppendAddresses(text).empty()) return;
    FHost.Status().ShowStatus("Added from the clipboard: " +
                              (added.size() == 1 ? RedactedAddress(added.front())
                                                 : std::to_string(added.size()) + " addresses"));
}

} // namespace app
