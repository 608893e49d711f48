// The Configuration page's proxy, CA file and time-out fields, shared with every slot's
// transfer (and so with the page download, which runs on slot 1's), and checked as they are
// typed: a proxy that is not HOST:PORT, or a CA file that cannot be read, is marked at once
// rather than failing the first transfer.
#include <QFile>

#include "app/download/client_transfer.h"
#include "app/download/connection_settings.h"
#include "app/window/form1.h"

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

} // namespace

void TForm1::ConnectConnectionFields() {
    const auto hand = [this] {
        FConnectionSettings->Set({app::S(TrustedCaFile->text().trimmed()),
                                  app::S(ProxyAddress->text().trimmed()), TimeOutEdit->value()});
    };
    hand();
    for (QLineEdit* field : {ProxyAddress, TrustedCaFile}) {
        connect(field, &QLineEdit::textChanged, this, hand);
        connect(field, &QLineEdit::textChanged, this, [this] { CheckConnectionFields(); });
    }
    connect(TimeOutEdit, &QSpinBox::valueChanged, this, hand);
}

void TForm1::CheckConnectionFields() {
    const std::string proxy = app::S(ProxyAddress->text().trimmed());
    const std::string proxyError = proxy.empty() ? "" : app::ProxyAddressError(proxy);
    // Worded as the transfers that would use it would fail.
    const std::string proxyProblem = proxyError.empty() ? "" : "Proxy: " + proxyError;
    const std::string caProblem = CaFileProblem(TrustedCaFile->text().trimmed());
    MarkField(ProxyAddress, !proxyProblem.empty());
    MarkField(TrustedCaFile, !caProblem.empty());
    const std::string problem = !proxyProblem.empty() ? proxyProblem : caProblem;
    if (problem.empty()) {
        TakeBackNote(FConnectionNote);
    } else {
        ShowNote(FConnectionNote, problem, true);
    }
}
