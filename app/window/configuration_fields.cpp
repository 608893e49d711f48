// The Configuration page's fields as the run's settings. Every slot's transfer reads them (and
// so the page download, which runs on slot 1's): the destination folder, the proxy, the CA
// file, the time-out, the speed limit, the wait between requests, the checksum list and the
// options of runs that come back. They are checked as they are typed: a folder that is not there, a
// proxy that is not HOST:PORT, a CA file or checksum list that cannot be read, or a speed that is
// none is marked at once rather than failing the first transfer, and Download offers to create the
// folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "app/gui_thread/dialogs.h"
#include "app/window/configuration_page.h"
#include "app/window/page_host.h"
#include "app/window/status_area.h"
#include "core/connection_settings.h"
#include "core/host_pace.h"
#include "core/rate_text.h"
#include "core/target_path.h"
#include "platform/exceptions.h"

namespace app {

namespace {

// A CA bundle is a few hundred kilobytes at most; the marker lies near its start.
constexpr qint64 CaFileLookBytes = 1 << 20;

// Why the CA file cannot be used; empty when it can (or when none is chosen).
std::string CaFileProblem(const QString& path) {
    if (path.isEmpty()) return "";
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "Cannot read the CA file " + S(path);
    if (!file.read(CaFileLookBytes).contains("-----BEGIN CERTIFICATE-----"))
        return "The CA file " + S(path) + " holds no PEM certificate";
    return "";
}

std::string RateProblem(const QString& text) {
    if (text.isEmpty() || core::ParseRate(S(text))) return "";
    return "Speed limit: \"" + S(text) + "\" is not a speed such as 500k or 2M";
}

std::string WaitProblem(const QString& text) {
    if (text.isEmpty() || core::ParseWaitSeconds(S(text))) return "";
    return "Wait: \"" + S(text) + "\" is not a number of seconds from 0 to " +
           std::to_string(core::MostWaitSeconds) + " such as 2 or 0.5";
}

std::string ChecksumsProblem(const QString& path) {
    return path.isEmpty() ? "" : core::ChecksumListProblem(S(path));
}

} // namespace

core::TRunSettings TConfigurationPage::RunSettings() const {
    core::TRunSettings settings = FGivenSettings;
    settings.DestinationFolder = S(DestinationFolder->text());
    settings.SkipExisting = SkipExistingcb->isChecked();
    settings.AutoRefresh = AutoRefreshcb->isChecked();
    settings.TimeOutSeconds = TimeOutEdit->value();
    settings.Retries = RetriesEdit->value();
    settings.Slots = FilesAtATime->value();
    settings.PerHost = PerHostEdit->value();
    settings.Proxy = S(ProxyAddress->text().trimmed());
    settings.CaFile = S(TrustedCaFile->text().trimmed());
    settings.Newer = Newercb->isChecked();
    settings.ChecksumsFile = S(ChecksumsFile->text().trimmed());
    // A speed that is none is marked on the page, and no run starts with it.
    settings.RateLimit = core::ParseRate(S(RateLimitEdit->text().trimmed())).value_or(0);
    settings.ServerNames = ServerNamescb->isChecked();
    settings.WaitMs = core::ParseWaitSeconds(S(WaitEdit->text().trimmed())).value_or(0);
    settings.RandomWait = RandomWaitcb->isChecked();
    Sites->FillRunSettings(settings);
    return settings;
}

void TConfigurationPage::ShowRunSettings(const core::TRunSettings& settings) {
    FGivenSettings = settings;
    DestinationFolder->setText(Q(settings.DestinationFolder));
    SkipExistingcb->setChecked(settings.SkipExisting);
    AutoRefreshcb->setChecked(settings.AutoRefresh);
    TimeOutEdit->setValue(settings.TimeOutSeconds);
    RetriesEdit->setValue(settings.Retries);
    FilesAtATime->setValue(settings.Slots);
    PerHostEdit->setValue(std::clamp(settings.PerHost, 0, core::MaxSlotCount));
    ProxyAddress->setText(Q(settings.Proxy));
    TrustedCaFile->setText(Q(settings.CaFile));
    Newercb->setChecked(settings.Newer);
    ChecksumsFile->setText(Q(settings.ChecksumsFile));
    // The field keeps the text as typed; a limit given as a number shows as one.
    if (core::ParseRate(S(RateLimitEdit->text().trimmed())).value_or(0) != settings.RateLimit)
        RateLimitEdit->setText(settings.RateLimit > 0 ? Q(std::to_string(settings.RateLimit))
                                                      : QString());
    ServerNamescb->setChecked(settings.ServerNames);
    if (core::ParseWaitSeconds(S(WaitEdit->text().trimmed())).value_or(0) != settings.WaitMs)
        WaitEdit->setText(Q(core::WaitSecondsText(settings.WaitMs)));
    RandomWaitcb->setChecked(settings.RandomWait);
    Sites->ShowRunSettings(settings);
    ApplyRunSettings();
}

void TConfigurationPage::ApplyRunSettings() {
    if (core::TRunSession* session = FHost.Session()) session->ApplySettings(RunSettings());
}

void TConfigurationPage::ConnectSettingsControls() {
    const auto apply = [this] { ApplyRunSettings(); };
    for (QLineEdit* field : {ProxyAddress, TrustedCaFile, RateLimitEdit, WaitEdit, ChecksumsFile}) {
        connect(field, &QLineEdit::textChanged, this, apply);
        connect(field, &QLineEdit::textChanged, this, [this] { CheckConnectionFields(); });
    }
    connect(DestinationFolder, &QLineEdit::textChanged, this, apply);
    for (QSpinBox* field : {TimeOutEdit, RetriesEdit, PerHostEdit})
        connect(field, &QSpinBox::valueChanged, this, apply);
    for (QCheckBox* box : {Newercb, ServerNamescb, SkipExistingcb, AutoRefreshcb, RandomWaitcb})
        connect(box, &QCheckBox::toggled, this, apply);
    Sites->OnChange = apply;
}

void TConfigurationPage::CheckConnectionFields() {
    const std::string proxy = S(ProxyAddress->text().trimmed());
    const std::string proxyError = proxy.empty() ? "" : core::ProxyAddressError(proxy);
    // Worded as the transfers that would use it would fail.
    const std::string proxyProblem = proxyError.empty() ? "" : "Proxy: " + proxyError;
    const std::pair<QLineEdit*, std::string> problems[] = {
        {ProxyAddress, proxyProblem},
        {TrustedCaFile, CaFileProblem(TrustedCaFile->text().trimmed())},
        {RateLimitEdit, RateProblem(RateLimitEdit->text().trimmed())},
        {WaitEdit, WaitProblem(WaitEdit->text().trimmed())},
        {ChecksumsFile, ChecksumsProblem(ChecksumsFile->text().trimmed())},
    };
    std::string problem;
    for (const auto& [field, text] : problems) {
        MarkField(field, !text.empty());
        if (problem.empty()) problem = text;
    }
    if (problem.empty()) {
        FHost.Status().TakeBackNote(FConnectionNote);
    } else {
        FHost.Status().ShowNote(FConnectionNote, problem, true);
    }
}

bool TConfigurationPage::TakeRunSettings() {
    const auto refuse = [this](QLineEdit* field, const std::string& problem) {
        FHost.ShowPage(3);
        field->setFocus();
        ShowError(problem);
        return false;
    };
    const std::string rateProblem = RateProblem(RateLimitEdit->text().trimmed());
    if (!rateProblem.empty()) return refuse(RateLimitEdit, rateProblem);
    const std::string waitProblem = WaitProblem(WaitEdit->text().trimmed());
    if (!waitProblem.empty()) return refuse(WaitEdit, waitProblem);
    const auto refuseSites = [this](const std::string& problem) {
        FHost.ShowPage(4);
        ShowError(problem);
        return false;
    };
    const std::string sitesProblem = Sites->Problem();
    if (!sitesProblem.empty()) return refuseSites(sitesProblem);
    ApplyRunSettings();
    bool ofSites = false;
    const std::string listProblem = FHost.Session()->Prepare(&ofSites);
    if (!listProblem.empty())
        return ofSites ? refuseSites(listProblem) : refuse(ChecksumsFile, listProblem);
    return true;
}

void TConfigurationPage::DestinationFolderChange(QObject*) {
    const QString folder = DestinationFolder->text();
    const bool missing = !QFileInfo(folder).isDir();
    MarkField(DestinationFolder, missing);
    if (missing) {
        FHost.Status().ShowNote(FFolderNote, "Destination folder not found: " + S(folder), true);
    } else {
        FHost.Status().TakeBackNote(FFolderNote);
    }
}

bool TConfigurationPage::DestinationFolderReady() {
    const QString folder = DestinationFolder->text();
    if (QFileInfo(folder).isDir()) return true;
    FHost.ShowPage(3);
    DestinationFolder->setFocus();
    if (folder.trimmed().isEmpty() ||
        Dialogs().MessageBox(TMsgKind::Confirmation, ConfirmCaption,
                             "The destination folder " + S(folder) +
                                 " does not exist.\r\n\r\nCreate it?",
                             TMsgButtons::YesNo, TMsgResult::Yes) != TMsgResult::Yes) {
        return false;
    }
    if (!QDir().mkpath(folder)) {
        ShowError("Cannot create the folder " + S(folder));
        return false;
    }
    DestinationFolderChange(DestinationFolder);
    return true;
}

} // namespace app
