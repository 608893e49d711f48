// The Configuration page's fields that every slot's transfer reads (and so the page download,
// which runs on slot 1's): the proxy, the CA file, the time-out, the speed limit, the checksum
// list and the options of runs that come back. They are checked as they are typed: a proxy
// that is not HOST:PORT, a CA file or checksum list that cannot be read, or a speed that is
// none is marked at once rather than failing the first transfer.
#include <QFile>

#include "app/download/client_transfer.h"
#include "app/download/connection_settings.h"
#include "app/gui_thread/dialogs.h"
#include "app/window/form1.h"
#include "core/rate_text.h"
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
    return path.isEmpty() ? "" : app::ChecksumListProblem(app::S(path));
}

} // namespace

app::TConnectionSettings TForm1::ConnectionSettings() const {
    app::TConnectionSettings settings;
    settings.CaFile = app::S(TrustedCaFile->text().trimmed());
    settings.Proxy = app::S(ProxyAddress->text().trimmed());
    settings.TimeOutSeconds = TimeOutEdit->value();
    // A speed that is none is marked on the page, and no run starts with it.
    settings.RateLimit = core::ParseRate(app::S(RateLimitEdit->text().trimmed())).value_or(0);
    settings.Download.OnlyIfNewer = Newercb->isChecked();
    settings.Download.ServerNames = ServerNamescb->isChecked();
    settings.Download.SkipExisting = SkipExistingcb->isChecked();
    if (!ChecksumsFile->text().trimmed().isEmpty()) settings.Download.Checksums = FChecksums;
    settings.FrontEnd = FFrontEnd;
    return settings;
}

void TForm1::SetFrontEnd(app::TFrontEnd frontEnd) {
    FFrontEnd = frontEnd;
    FConnectionSettings->Set(ConnectionSettings());
}

void TForm1::ConnectConnectionFields() {
    const auto hand = [this] { FConnectionSettings->Set(ConnectionSettings()); };
    hand();
    for (QLineEdit* field : {ProxyAddress, TrustedCaFile, RateLimitEdit, ChecksumsFile}) {
        connect(field, &QLineEdit::textChanged, this, hand);
        connect(field, &QLineEdit::textChanged, this, [this] { CheckConnectionFields(); });
    }
    connect(TimeOutEdit, &QSpinBox::valueChanged, this, hand);
    for (QCheckBox* box : {Newercb, ServerNamescb, SkipExistingcb})
        connect(box, &QCheckBox::toggled, this, hand);
}

void TForm1::CheckConnectionFields() {
    const std::string proxy = app::S(ProxyAddress->text().trimmed());
    const std::string proxyError = proxy.empty() ? "" : app::ProxyAddressError(proxy);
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
        MarkField(field, !text.empty());
        if (problem.empty()) problem = text;
    }
    if (problem.empty()) {
        TakeBackNote(FConnectionNote);
    } else {
        ShowNote(FConnectionNote, problem, true);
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
    // The list as it is now: a nightly job may have written a new one since the last run.
    const QString list = ChecksumsFile->text().trimmed();
    try {
        FChecksums = list.isEmpty() ? nullptr : app::ReadChecksumList(app::S(list));
    } catch (const platform::Exception& error) {
        FChecksums = nullptr;
        return refuse(ChecksumsFile, error.message());
    }
    FConnectionSettings->Set(ConnectionSettings());
    return true;
}

void TForm1::ApplySkipRule() {
    // A file that is there is asked about when newer copies are fetched, skipped or not.
    FScheduler->SetSkipExisting(SkipExistingcb->isChecked() && !Newercb->isChecked());
}
