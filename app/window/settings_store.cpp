#include "app/window/settings_store.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QSettings>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "app/window/form1.h"
#include "app/window/outcome_marks.h"
#include "core/kept_queue.h"
#include "core/target_path.h"
#include "http/address.h"
#include "http/part_file.h"
#include "http/proxy_address.h"
#include "platform/classes.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace app {

namespace {

// Each change starts the timer afresh, so a burst ends in one write: changes at 0, 100 and 250 ms
// save the settings once, at 550 ms.
constexpr int SettingsDelayMs = 300;
constexpr int QueueDelayMs = 500;

// A base folder of the XDG rules: the variable when it holds an absolute path, else the
// default under the home folder.
std::string BaseFolder(const char* variable, const char* underHome) {
    // An unset, empty or relative value falls through to the default. With HOME unset too, the
    // result starts at the root, as in "/.config".
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/" + underHome;
}

const char* const ProxyKey = "Configuration/Proxy";
const char* const RefererKey = "Sites/Referer";
const char* const SeriesRefererKey = "SequentialFiles/Referer";
// The site table, one group per site; never a cookie, only the file that holds them.
const char* const SitesKey = "SiteTable";
const char* const SiteKeys[] = {"Site", "Referer", "UserAgent", "Headers", "CookiesFile"};

// The settings may name servers and users: other users of the machine never read them.
// QSettings writes a new file and puts it in the old one's place with the old one's
// permissions, but one it makes where there was none gets the umask's: so the file is made
// the owner's alone before the first write (and one that an earlier version left open to
// others is closed before the next).
void MakeOwnerOnly(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        (info.st_mode & 07777) != (S_IRUSR | S_IWUSR))
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
}

// The controls whose values are kept, in the order they are put back: a switch goes before
// the fields it changes (multi-page mode rewrites the page address and the append box).
std::vector<std::pair<const char*, QWidget*>> KeptControls(TForm1& f) {
    return {
        {"Configuration/DestinationFolder", f.Configuration().DestinationFolder},
        {"Configuration/AutoRefresh", f.Configuration().AutoRefreshcb},
        {"Configuration/SkipExisting", f.Configuration().SkipExistingcb},
        {"Configuration/AdvancedMode", f.Configuration().SimpleModecb},
        {"Configuration/TimeOut", f.Configuration().TimeOutEdit},
        {"Configuration/Retries", f.Configuration().RetriesEdit},
        {"Configuration/FilesAtATime", f.Configuration().FilesAtATime},
        {"Configuration/PerHost", f.Configuration().PerHostEdit},
        {ProxyKey, f.Configuration().ProxyAddress},
        {"Configuration/CaFile", f.Configuration().TrustedCaFile},
        {"Configuration/FetchNewer", f.Configuration().Newercb},
        {"Configuration/ServerNames", f.Configuration().ServerNamescb},
        {"Configuration/RateLimit", f.Configuration().RateLimitEdit},
        {"Configuration/Wait", f.Configuration().WaitEdit},
        {"Configuration/RandomWait", f.Configuration().RandomWaitcb},
        {"Configuration/Checksums", f.Configuration().ChecksumsFile},
        {RefererKey, f.Sites().RefererEdit},
        {"Sites/UserAgent", f.Sites().UserAgentEdit},
        {"Sites/CookiesFile", f.Sites().CookiesFile},
        {"Sites/Headers", f.Sites().HeadersEdit},
        {"Sites/Netrc", f.Sites().Netrccb},
        {"Sites/Http2", f.Sites().Http2cb},
        {"Sites/StreamsPerConnection", f.Sites().StreamsEdit},
        {"Sites/ConnectionsPerFile", f.Sites().ConnectionsEdit},
        {"Configuration/AddCopiedAddresses", f.Configuration().AddCopiedcb},
        {"Configuration/CopiedEndings", f.Configuration().CopiedEndings},
        {"SequentialFiles/Address", f.Sequential().Edit1},
        {"SequentialFiles/FileName", f.Sequential().Edit2},
        {"SequentialFiles/First", f.Sequential().NumEdit1},
        {"SequentialFiles/Last", f.Sequential().NumEdit2},
        {"SequentialFiles/Extension", f.Sequential().Edit3},
        {"SequentialFiles/Digits", f.Sequential().SpinEdit1},
        {"SequentialFiles/ConstantDigits", f.Sequential().CheckBox1},
        {SeriesRefererKey, f.Sequential().SeriesReferer},
        {"PageScanner/MultiPage", f.Scanner().MultiPagecb},
        {"PageScanner/PageAddress", f.Scanner().PageAddress},
        {"PageScanner/StartingString", f.Scanner().StartingStr},
        {"PageScanner/EndingString", f.Scanner().EndingStr},
        {"PageScanner/IncludeStart", f.Scanner().Include1},
        {"PageScanner/IncludeEnd", f.Scanner().Include2},
        {"PageScanner/Filter", f.Scanner().ExclusionFilter},
        {"PageScanner/Append", f.Scanner().Appendcb},
        {"PageScanner/BaseAddress", f.Scanner().Edit7},
    };
}

const char* const GeometryKey = "Window/Geometry";
const char* const QueueColumnsKey = "Window/QueueColumns";

// The size of the partial file beside `target`; nullopt where there is none.
std::optional<int64_t> PartialSize(const std::string& target) {
    const QFileInfo part(Q(PartialPath(target)));
    if (!part.isFile()) return std::nullopt;
    return part.size();
}

// The reason a failure's tooltip starts with, before the tries it counts.
std::string FailureOfNote(const std::string& note) {
    const size_t tries = note.rfind(" (");
    return tries == std::string::npos || note.back() != ')' ? note : note.substr(0, tries);
}

// Must know the same control types as SetValue and WatchForChanges. Any other type gives an
// invalid value here and is passed over there, so a new kind of control in the table needs a
// branch in all three.
QVariant ValueOf(QWidget* control) {
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
    if (auto* box = qobject_cast<QCheckBox*>(control)) return box->isChecked();
    if (auto* spin = qobject_cast<QSpinBox*>(control)) return spin->value();
    if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) return memo->toPlainText();
    return {};
}

// The INI format hands values back as text, so the conversions do the parsing: "false" and "0"
// clear a check box, and text that is no number sets a spin box to 0, within its range. The
// setters emit the usual change signals, so whatever the form has connected to them runs during a
// restore.
void SetValue(QWidget* control, const QVariant& value) {
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(value.toString());
    } else if (auto* box = qobject_cast<QCheckBox*>(control)) {
        box->setChecked(value.toBool());
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        spin->setValue(value.toInt());
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        combo->setCurrentText(value.toString());
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
        memo->setPlainText(value.toString());
    }
}

// Does nothing when the widget is not a Control, which lets the caller try every type on every
// widget. The timer is also the connection's context, so the connection ends with it and the
// captured reference is not used afterwards.
template <class Control, class Signal>
void WatchControl(QWidget* widget, Signal signal, QTimer& later) {
    if (auto* control = qobject_cast<Control*>(widget))
        QObject::connect(control, signal, &later, [&later] { later.start(); });
}

} // namespace

std::string ConfigFolder() {
    return BaseFolder("XDG_CONFIG_HOME", ".config") + "/quillbatch";
}

std::string StateFolder() {
    return BaseFolder("XDG_STATE_HOME", ".local/state") + "/quillbatch";
}

std::string SettingsFile() {
    return ConfigFolder() + "/quillbatch.conf";
}

std::string KeptQueueFile() {
    return StateFolder() + "/queue";
}

std::string MemoryLockFile() {
    return StateFolder() + "/lock";
}

TWindowMemory::TWindowMemory(TForm1& form, TMode mode) : FForm(&form), FMode(mode) {
    for (QTimer* later : {&FSettingsLater, &FQueueLater}) later->setSingleShot(true);
    FSettingsLater.setInterval(SettingsDelayMs);
    FQueueLater.setInterval(QueueDelayMs);
    connect(&FSettingsLater, &QTimer::timeout, this, [this] { SaveSettings(); });
    connect(&FQueueLater, &QTimer::timeout, this, [this] { SaveQueue(); });
}

TWindowMemory::~TWindowMemory() {
    if (FWatching) Save();
    LetGo();
}

void TWindowMemory::LetGo() {
    FMode = TMode::SettingsOnly;
    if (FLock >= 0) ::close(FLock);
    FLock = -1;
}

bool TWindowMemory::TakeLock() {
    QDir().mkpath(Q(StateFolder()));
    FLock = ::open(MemoryLockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                   S_IRUSR | S_IWUSR);
    // Where not even the lock can be made, the queue cannot be written either: the window
    // remembers as it did before there was a lock.
    if (FLock < 0) return true;
    // Held until the process ends, however it ends.
    if (::flock(FLock, LOCK_EX | LOCK_NB) == 0) return true;
    ::close(FLock);
    FLock = -1;
    return false;
}

void TWindowMemory::Restore() {
    if (FMode == TMode::Remember && !TakeLock()) {
        FMode = TMode::SettingsOnly;
        RestoreSettings();
        FForm->Status().ShowStatus("Another Quillbatch window keeps the queue and the settings: "
                                   "what this one holds is not remembered",
                                   true);
        return;
    }
    RestoreSettings();
    if (FMode == TMode::Remember) {
        RestoreQueue();
        WatchForChanges();
    }
}

void TWindowMemory::Save() {
    SaveSettings();
    SaveQueue();
}

void TWindowMemory::RestoreSettings() {
    if (!QFileInfo::exists(Q(SettingsFile()))) return;
    QSettings settings(Q(SettingsFile()), QSettings::IniFormat);
    for (const auto& [key, control] : KeptControls(*FForm)) {
        const QVariant value = settings.value(QLatin1String(key));
        if (value.isValid()) SetValue(control, value);
    }
    const std::string folder = S(FForm->Configuration().DestinationFolder->text());
    if (!QFileInfo(Q(folder)).isDir()) {
        const std::string here = platform::GetCurrentDir();
        FForm->Configuration().DestinationFolder->setText(Q(here));
        FForm->Status().ShowStatus(
            "The destination folder " + folder + " is gone: files go to " + here, true);
    }
    const QByteArray geometry = settings.value(QLatin1String(GeometryKey)).toByteArray();
    if (!geometry.isEmpty()) FForm->restoreGeometry(geometry);
    const QByteArray columns = settings.value(QLatin1String(QueueColumnsKey)).toByteArray();
    if (!columns.isEmpty()) FForm->Queue().ListBox3->header()->restoreState(columns);
    std::vector<core::TSiteSettings> sites;
    const int count = settings.beginReadArray(QLatin1String(SitesKey));
    for (int index = 0; index < count; ++index) {
        settings.setArrayIndex(index);
        std::string values[std::size(SiteKeys)];
        for (size_t key = 0; key < std::size(SiteKeys); ++key)
            values[key] = S(settings.value(QLatin1String(SiteKeys[key])).toString());
        sites.push_back(
            {values[0], values[1], values[2], core::HeaderLinesOf(values[3]), values[4]});
    }
    settings.endArray();
    if (count > 0) FForm->Sites().SetSites(sites);
}

void TWindowMemory::RestoreQueue() {
    QFile file(Q(KeptQueueFile()));
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    const std::vector<core::TKeptEntry> entries =
        core::ParseKeptQueue(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
    std::vector<std::string> addresses;
    addresses.reserve(entries.size());
    for (const core::TKeptEntry& entry : entries) addresses.push_back(entry.Address);
    TQueueTable& queue = *FForm->Queue().ListBox3;
    queue.SetItems(addresses);
    const std::string folder = FForm->Destination();
    for (size_t row = 0; row < entries.size(); ++row) {
        if (!entries[row].Referer.empty())
            queue.SetItemReferer(static_cast<int>(row), entries[row].Referer);
        const auto mark = MarkNamed(entries[row].Mark);
        if (!mark) continue;
        const int index = static_cast<int>(row);
        // A stopped entry's partial file tells what is left of it now.
        std::optional<int64_t> part;
        if (mark == TOutcomeMark::Aborted || mark == TOutcomeMark::Paused)
            part = PartialSize(core::TargetPath(folder, entries[row].Address));
        queue.SetMark(index, *mark, entries[row].Note, part.has_value(),
                      *mark == TOutcomeMark::Failed ? FailureOfNote(entries[row].Note) : "");
        if (part) queue.Model().SetPartial(index, *part);
    }
    // The file may have been written by someone else, or hold what a queue file brought in.
    FForm->Queue().RefuseForeignEntries();
}

void TWindowMemory::SaveSettings() {
    if (FMode != TMode::Remember || !FForm) return;
    FSettingsLater.stop();
    QDir().mkpath(Q(ConfigFolder()));
    MakeOwnerOnly(SettingsFile());
    QSettings settings(Q(SettingsFile()), QSettings::IniFormat);
    for (const auto& [key, control] : KeptControls(*FForm))
        settings.setValue(QLatin1String(key), ValueOf(control));
    // A password typed into the proxy field is asked for again after a restart rather than
    // kept in a file in the clear.
    settings.setValue(QLatin1String(ProxyKey),
                      Q(ProxyWithoutPassword(S(FForm->Configuration().ProxyAddress->text()))));
    // Nor a password in a Referer: a Referer goes without it anyway.
    for (const auto& [key, field] :
         {std::pair{RefererKey, FForm->Sites().RefererEdit},
          std::pair{SeriesRefererKey, FForm->Sequential().SeriesReferer}})
        settings.setValue(QLatin1String(key), Q(AddressWithoutPassword(S(field->text()))));
    settings.setValue(QLatin1String(GeometryKey), FForm->saveGeometry());
    settings.setValue(QLatin1String(QueueColumnsKey),
                      FForm->Queue().ListBox3->header()->saveState());
    const std::vector<core::TSiteSettings> sites = FForm->Sites().Sites();
    settings.beginWriteArray(QLatin1String(SitesKey), static_cast<int>(sites.size()));
    for (size_t index = 0; index < sites.size(); ++index) {
        settings.setArrayIndex(static_cast<int>(index));
        const core::TSiteSettings& site = sites[index];
        const std::string values[] = {site.Site, AddressWithoutPassword(site.Referer),
                                      site.UserAgent, HeaderCellText(site.Headers),
                                      site.CookiesFile};
        for (size_t key = 0; key < std::size(SiteKeys); ++key)
            settings.setValue(QLatin1String(SiteKeys[key]), Q(values[key]));
    }
    settings.endArray();
    settings.sync();
}

void TWindowMemory::SaveQueue() {
    if (FMode != TMode::Remember || !FForm) return;
    FQueueLater.stop();
    const TQueueTable& queue = *FForm->Queue().ListBox3;
    std::vector<core::TKeptEntry> entries;
    entries.reserve(static_cast<size_t>(queue.Count()));
    for (int row = 0; row < queue.Count(); ++row) {
        core::TKeptEntry entry{queue.Item(row), "", "", queue.ItemReferer(row)};
        if (const auto mark = queue.Mark(row)) {
            if (*mark == TOutcomeMark::Running) {
                // The transfer stops with the window, or the program has stopped already (a
                // crash, a power cut): what it brought stays for the next start.
                const bool kept = PartialSize(FForm->Queue().RowFile(row)).has_value();
                entry.Mark = MarkName(TOutcomeMark::Aborted);
                entry.Note = kept ? "Aborted: partial file kept for resume" : "Aborted";
            } else {
                entry.Mark = MarkName(*mark);
                entry.Note = queue.Tip(row);
            }
        }
        entries.push_back(std::move(entry));
    }
    const std::string text = core::KeptQueueText(entries);
    QDir().mkpath(Q(StateFolder()));
    // Written beside the old file and put in its place whole: a crash or a power cut in the
    // middle leaves the last queue, never half of one. The addresses may hold passwords: the
    // file is the owner's alone from its first moment, and a link planted under its name is
    // replaced, not followed. A queue that cannot be kept now is kept at the next change.
    try {
        platform::ReplaceOwnerOnlyFile(KeptQueueFile(), text);
    } catch (const platform::Exception&) {
    }
}

void TWindowMemory::WatchForChanges() {
    FWatching = true;
    for (const auto& [key, control] : KeptControls(*FForm)) {
        WatchControl<QLineEdit>(control, &QLineEdit::textChanged, FSettingsLater);
        WatchControl<QCheckBox>(control, &QCheckBox::toggled, FSettingsLater);
        WatchControl<QSpinBox>(control, &QSpinBox::valueChanged, FSettingsLater);
        WatchControl<QComboBox>(control, &QComboBox::currentTextChanged, FSettingsLater);
        WatchControl<QPlainTextEdit>(control, &QPlainTextEdit::textChanged, FSettingsLater);
    }
    QTableWidget* sites = FForm->Sites().SitesTable;
    connect(sites, &QTableWidget::itemChanged, &FSettingsLater, [this] { FSettingsLater.start(); });
    connect(sites->model(), &QAbstractItemModel::rowsRemoved, &FSettingsLater,
            [this] { FSettingsLater.start(); });
    connect(sites->model(), &QAbstractItemModel::rowsInserted, &FSettingsLater,
            [this] { FSettingsLater.start(); });
    // The marks and the entries, not the figures a run changes many times a second.
    TQueueModel* queue = &FForm->Queue().ListBox3->Model();
    const auto changed = [this] { FQueueLater.start(); };
    connect(queue, &QAbstractItemModel::rowsInserted, this, changed);
    connect(queue, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(queue, &QAbstractItemModel::modelReset, this, changed);
    connect(queue, &TQueueModel::MarksChanged, this, changed);
    // The queue's columns: their widths, order, the hidden ones and the sorting.
    QHeaderView* columns = FForm->Queue().ListBox3->header();
    const auto later = [this] { FSettingsLater.start(); };
    connect(columns, &QHeaderView::sectionResized, this, later);
    connect(columns, &QHeaderView::sectionMoved, this, later);
    connect(columns, &QHeaderView::sortIndicatorChanged, this, later);
    connect(columns, &QHeaderView::sectionCountChanged, this, later);
}

} // namespace app
