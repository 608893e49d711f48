// The Configuration page's fields that every slot's transfer reads (and so the page download,
// which runs on slot 1's): the proxy, the CA file, the time-out, the speed limit, the checksum
// list and the options of runs that come back. They are checked as they are typed: a proxy
// that is not HOST:PORT, a CA file or checksum list that cannot be read, or a speed that is
// none is marked at once rather than failing the first transfer.
#include <QFile>

#include "app/gui_thread/dialogs.h"
#include "app/window/form1.h"
#include "core/connection_settings.h"
#include "core/rate_text.h"
#include "core/target_path.h"
#include "platform/exceptions.h"

namespace {

// A CA bundle is a few hundred kilobytes at most; the marker lies near its start.
constexpr qint64 CaFileLookBytes = 1 << 20;

// Why the CA file cannot be used; empty when it can (or when none is chosen).
std::string CaFileProblem(const QString& path) {
    if (path.isEmpty()) return "";
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "Cannot read the CA file " + app::S(path);
    if (!file.read(CaFileLookBytes).contains("-----BEGIN CERTIFICATE-----"))
        return "The CA file " + app::S(path) + " holds no PEM certificate";
    return "";
}

std::string RateProblem(const QString& text) {
    if (text.isEmpty() || core::ParseRate(app::S(text))) return "";
    return "Speed limit: \"" + app::S(text) + "\" is not a speed such as 500k or 2M";
}

std::string ChecksumsProblem(const QString& path) {
    return path.isEmpty() ? "" : core::ChecksumListProblem(app::S(path));
}

} // namespace

core::TRunSettings TForm1::RunSettings() const {
    core::TRunSettings settings = FGivenSettings;
    settings.DestinationFolder = app::S(DestinationFolder->text());
    settings.SkipExisting = SkipExistingcb->isChecked();
    settings.AutoRefresh = AutoRefreshcb->isChecked();
    settings.TimeOutSeconds = TimeOutEdit->value();
    settings.Retries = RetriesEdit->value();
    settings.Slots = FilesAtATime->value();
    settings.Proxy = app::S(ProxyAddress->text().trimmed());
    settings.CaFile = app::S(TrustedCaFile->text().trimmed());
    settings.Newer = Newercb->isChecked();
    settings.ChecksumsFile = app::S(ChecksumsFile->text().trimmed());
    // A speed that is none is marked on the page, and no run starts with it.
    settings.RateLimit = core::ParseRate(app::S(RateLimitEdit->text().trimmed())).value_or(0);
    settings.ServerNames = ServerNamescb->isChecked();
    return settings;
}

void TForm1::ShowRunSettings(const core::TRunSettings& settings) {
    FGivenSettings = settings;
    DestinationFolder->setText(app::Q(settings.DestinationFolder));
    SkipExistingcb->setChecked(settings.SkipExisting);
    AutoRefreshcb->setChecked(settings.AutoRefresh);
    TimeOutEdit->setValue(settings.TimeOutSeconds);
    RetriesEdit->setValue(settings.Retries);
    FilesAtATime->setValue(settings.Slots);
    ProxyAddress->setText(app::Q(settings.Proxy));
    TrustedCaFile->setText(app::Q(settings.CaFile));
    Newercb->setChecked(settings.Newer);
    ChecksumsFile->setText(app::Q(settings.ChecksumsFile));
    // The field keeps the text as typed; a limit given as a number shows as one.
    if (core::ParseRate(app::S(RateLimitEdit->text().trimmed())).value_or(0) != settings.RateLimit)
        RateLimitEdit->setText(settings.RateLimit > 0 ? app::Q(std::to_string(settings.RateLimit))
                                                      : QString());
    ServerNamescb->setChecked(settings.ServerNames);
    ApplyRunSettings();
}

void TForm1::ApplyRunSettings() {
    if (FSession) FSession->ApplySettings(RunSettings());
}

void TForm1::ConnectSettingsControls() {
    const auto apply = [this] { ApplyRunSettings(); };
    for (QLineEdit* field : {ProxyAddress, TrustedCaFile, RateLimitEdit, ChecksumsFile}) {
        connect(field, &QLineEdit::textChanged, this, apply);
        connect(field, &QLineEdit::textChanged, this, [this] { CheckConnectionFields(); });
    }
    connect(DestinationFolder, &QLineEdit::textChanged, this, apply);
    for (QSpinBox* field : {TimeOutEdit, RetriesEdit})
        connect(field, &QSpinBox::valueChanged, this, apply);
    for (QCheckBox* box : {Newercb, ServerNamescb, SkipExistingcb, AutoRefreshcb})
        connect(box, &QCheckBox::toggled, this, apply);
}

void TForm1::CheckConnectionFields() {
    const std::string proxy = app::S(ProxyAddress->text().trimmed());
    const std::string proxyError = proxy.empty() ? "" : core::ProxyAddressError(proxy);
    // Worded as the transfers that would use it would fail.
    const std::string proxyProblem = proxyError.empty() ? "" : "Proxy: " + proxyError;
    const std::pair<QLineEdit*, std::string> problems[] = {
        {ProxyAddress, proxyProblem},
        {TrustedCaFile, CaFileProblem(TrustedCaFile->text().trimmed())},
        {RateLimitEdit, RateProblem(RateLimitEdit->text().trimmed())},
        {ChecksumsFile, ChecksumsProblem(ChecksumsFile->text().trimmed())},
    };
    std::string problem;
    for (const auto& [field, text] : problems) {
        app::MarkField(field, !text.empty());
        if (problem.empty()) problem = text;
    }
    if (problem.empty()) {
        Status().TakeBackNote(FConnectionNote);
    } else {
        Status().ShowNote(FConnectionNote, problem, true);
    }
}

bool TForm1::TakeRunSettings() {
    const auto refuse = [this](QLineEdit* field, const std::string& problem) {
        ShowPage(3);
        field->setFocus();
        app::ShowError(problem);
        return false;
    };
    const std::string rateProblem = RateProblem(RateLimitEdit->text().trimmed());
    if (!rateProblem.empty()) return refuse(RateLimitEdit, rateProblem);
    ApplyRunSettings();
    const std::string listProblem = FSession->Prepare();
    if (!listProblem.empty()) return refuse(ChecksumsFile, listProblem);
    return true;
}
