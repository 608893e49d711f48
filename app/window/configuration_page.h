// The "Configuration" page: the destination folder, the options of the runs (the time-out,
// the retries, how many files at a time, the speed limit, the wait between two requests to one
// server, the checksum list, the proxy and the CA file), the advanced mode, and the project's
// name, links and notes.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <string>
#include <vector>

#include "app/window/controls.h"
#include "app/window/sites_page.h"
#include "core/run_settings.h"

namespace app {

class TAnchors;
class TPageHost;

class TConfigurationPage : public TTabSheet {
    Q_OBJECT
public:
    // The page is the fourth of `pages`, and the Sites page the fifth.
    TConfigurationPage(TPageHost& host, QTabWidget* pages);
    // The fields widen with the window; the author's lines keep to the bottom.
    void Anchor(TAnchors& anchors);

    // The connection fields, shown in advanced mode only.
    std::vector<QWidget*> AdvancedConfigurationControls() const;
    void ShowAdvanced(bool advanced);

    void SimpleModecbClick(QObject* Sender);
    void Label14MouseEnter(QObject* Sender);
    void Label14MouseLeave(QObject* Sender);
    void Label15Click(QObject* Sender);
    void Button8Click(QObject* Sender);
    void Button12Click(QObject* Sender);
    void Button13Click(QObject* Sender);
    void Button14Click(QObject* Sender);
    void Button15Click(QObject* Sender);
    // The destination folder typed into: marked while it is not there.
    void DestinationFolderChange(QObject* Sender);

    // What the page's controls say of the next run, on top of the settings it was given.
    core::TRunSettings RunSettings() const;
    // The controls show these settings, and what no control shows holds for the runs.
    void ShowRunSettings(const core::TRunSettings& settings);
    // The session takes what the controls say now.
    void ApplyRunSettings();
    // Checks the speed limit and reads the checksum list anew as a run begins; false, after
    // an error message, when the run must not start.
    bool TakeRunSettings();
    // The destination folder is there, or was made at the user's word; false when the run
    // must not start.
    bool DestinationFolderReady();

    // Who makes the program: the project itself.
    static const std::string AuthorName;
    // Where its source lives and where its newest release is, as the build names them (empty:
    // none), and the page showing them: the homepage line and "Download new version!" only
    // where there is an address for them.
    static std::string BuiltHomepage();
    static std::string BuiltUpdateAddress();
    void ShowProjectAddresses(const std::string& homepage, const std::string& updateAddress);
    const std::string& Homepage() const { return FHomepage; }
    const std::string& UpdateAddress() const { return FUpdateAddress; }

    TLabel* Label10;
    QLineEdit* DestinationFolder;
    QPushButton* Button8; // Browse
    QCheckBox* AutoRefreshcb;
    QCheckBox* SkipExistingcb;
    QCheckBox* SimpleModecb; // advanced mode
    QFrame* Bevel1;
    TLabel* Label9;
    TLabel* Label14; // the author
    TLabel* Label13;
    TLabel* Label15; // the homepage link
    QPushButton* Button15;
    QPlainTextEdit* LicenseInfo;
    QPlainTextEdit* VersionHistory;
    QPushButton* Button12;
    QPushButton* Button14;
    QPushButton* Button13;
    // Advanced mode: how transfers reach their servers.
    TLabel* ProxyLabel;
    QLineEdit* ProxyAddress; // "HOST:PORT"; empty: the environment's proxy variables decide
    TLabel* CaFileLabel;
    QLineEdit* TrustedCaFile; // a further trusted CA certificate file
    // How long a transfer may stay silent, and how often a transient failure is tried again.
    TLabel* TimeOutLabel;
    QSpinBox* TimeOutEdit; // seconds; 0 = no time-out
    TLabel* RetriesLabel;
    QSpinBox* RetriesEdit;
    // Runs that come back: files that are there fetched only when the server's copy is newer,
    // the server's names for the files, one speed limit for all transfers, a checksum list.
    QCheckBox* Newercb;
    QCheckBox* ServerNamescb;
    TLabel* RateLimitLabel;
    QLineEdit* RateLimitEdit; // bytes per second, with k or M; empty: no limit
    TLabel* ChecksumsLabel;
    QLineEdit* ChecksumsFile; // empty: nothing is checked
    // How many transfers run at once, and how many of them one server gets.
    TLabel* FilesAtATimeLabel;
    QSpinBox* FilesAtATime;
    TLabel* PerHostLabel;
    QSpinBox* PerHostEdit; // 0: as many as there are slots
    // The least time between the starts of two requests to one server, and whether each gap is
    // drawn around it.
    TLabel* WaitLabel;
    QLineEdit* WaitEdit; // seconds ("2", "0.5"); empty: no wait
    QCheckBox* RandomWaitcb;
    // What the sites want beyond an address, on a page of its own beside this one.
    TSitesPage* Sites;
    // Addresses copied in other programs join the queue when their names end in one of the
    // endings, which a field below the "..." button holds.
    QCheckBox* AddCopiedcb;
    QPushButton* CopiedEndingsButton;
    QFrame* CopiedEndingsPopup;
    QLineEdit* CopiedEndings;
    void CopiedEndingsButtonClick(QObject* Sender);

protected:
    // The link labels react to the mouse as links do.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateCopiedAddressControls();
    // Hands the settings to the session whenever a control changes, and checks the fields.
    void ConnectSettingsControls();
    void CheckConnectionFields();

    TPageHost& FHost;
    // What no control of the page sets, and where the controls start.
    core::TRunSettings FGivenSettings;
    std::string FConnectionNote;
    std::string FFolderNote;
    std::string FHomepage;
    std::string FUpdateAddress;
};

} // namespace app
