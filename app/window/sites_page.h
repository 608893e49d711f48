// The "Sites" page, beside the Configuration page whose settings it completes: what every
// request carries (the Referer of entries that have none of their own, the User-Agent, lines
// of the user's own), the browser's cookies file, the logins of ~/.netrc, and a table of sites
// (a host or a domain) with a Referer, a User-Agent, lines and a cookies file of their own.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

#include <functional>
#include <string>
#include <vector>

#include "app/window/controls.h"
#include "core/run_settings.h"

namespace app {

class TAnchors;
class TPageHost;

class TSitesPage : public TTabSheet {
    Q_OBJECT
public:
    // The columns of the site table.
    enum TColumn { SiteColumn, RefererColumn, UserAgentColumn, HeadersColumn, CookiesColumn };

    // The page is the fifth of `pages`.
    TSitesPage(TPageHost& host, QTabWidget* pages);
    // The fields widen with the window, the table grows every way.
    void Anchor(TAnchors& anchors);

    // The page's part of the run's settings.
    void FillRunSettings(core::TRunSettings& settings) const;
    void ShowRunSettings(const core::TRunSettings& settings);
    // The first reason why a field or a site cannot be used; "" when all can.
    std::string Problem() const;
    // A field or a cell of the table has changed.
    std::function<void()> OnChange;

    std::vector<core::TSiteSettings> Sites() const;
    void SetSites(const std::vector<core::TSiteSettings>& sites);

    void AddSiteButtonClick(QObject* Sender);
    void RemoveSiteButtonClick(QObject* Sender);

    TLabel* RefererLabel;
    QLineEdit* RefererEdit;
    TLabel* UserAgentLabel;
    QLineEdit* UserAgentEdit; // empty: the program's name and version
    TLabel* CookiesFileLabel;
    QLineEdit* CookiesFile;
    TLabel* HeadersLabel;
    QPlainTextEdit* HeadersEdit; // one "Name: value" a line
    QCheckBox* Netrccb;          // the logins of ~/.netrc
    // How the https servers are spoken to: HTTP/2 where one offers it, with this many requests
    // at once on its one connection.
    QCheckBox* Http2cb;
    QTableWidget* SitesTable;
    QPushButton* AddSiteButton;
    QPushButton* RemoveSiteButton;
    TLabel* StreamsLabel;
    QSpinBox* StreamsEdit;

private:
    // Marks the fields and cells that cannot be used, with the first reason on the status line.
    void CheckFields();
    std::string CellText(int row, int column) const;

    TPageHost& FHost;
    std::string FNote;
    // The logins file the box stands for, when the settings named one; else ~/.netrc.
    std::string FNetrcFile;
};

// The lines of a cell of the Headers column: one header a line.
std::string HeaderCellText(const std::vector<std::string>& lines);

} // namespace app
