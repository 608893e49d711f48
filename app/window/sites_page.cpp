// The Sites page's controls, its part of the run's settings, and the checks of what is typed
// into them: a field or a cell that cannot be used is marked at once, with the reason on the
// status line, rather than failing the first transfer.
#include "app/window/sites_page.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QStyledItemDelegate>

#include "app/window/anchors.h"
#include "app/window/form_layout.h"
#include "app/window/handlers.h"
#include "app/window/keyboard.h"
#include "app/window/page_host.h"
#include "app/window/palette_colours.h"
#include "app/window/status_area.h"
#include "core/site_settings.h"
#include "http/netrc.h"

namespace app {

namespace {

// A cell of the Headers column holds one line per header: it is edited as a small memo, in
// which Enter starts the next line, and shown on one line, the headers side by side.
class THeadersDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex&) const override {
        auto* editor = new QPlainTextEdit(parent);
        editor->setTabChangesFocus(true);
        return editor;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        static_cast<QPlainTextEdit*>(editor)->setPlainText(index.data(Qt::EditRole).toString());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        model->setData(index, static_cast<QPlainTextEdit*>(editor)->toPlainText(), Qt::EditRole);
    }
    // Up to three lines tall, moved up where the table shows fewer below the row: the memo
    // scrolls for more.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex&) const override {
        QRect place = option.rect;
        const int room = editor->parentWidget() ? editor->parentWidget()->height() : 0;
        place.setHeight(
            std::max(place.height(), std::min(3 * option.fontMetrics.height() + 8, room)));
        if (place.bottom() >= room) place.moveBottom(std::max(room - 1, place.height() - 1));
        editor->setGeometry(place);
    }
    QString displayText(const QVariant& value, const QLocale& locale) const override {
        return QStyledItemDelegate::displayText(value, locale)
            .replace(QLatin1Char('\n'), QStringLiteral("  |  "));
    }
};

std::string CookiesFileProblem(const std::string& path) {
    if (path.empty()) return "";
    const QFileInfo file(Q(path));
    if (!file.isFile() || !file.isReadable()) return "Cannot read the cookies file " + path;
    return "";
}

} // namespace

std::string HeaderCellText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

TSitesPage::TSitesPage(TPageHost& host, QTabWidget* pages) : FHost(host) {
    setObjectName(QStringLiteral("TabSheet5"));
    pages->addTab(this, QStringLiteral("Sites"));
    RefererLabel = MakeLabel(this, "RefererLabel", "Referer", 8, 12, 68, 13);
    RefererEdit = MakeEdit(this, "RefererEdit", "", 80, 8, 337, 21,
                           "The page every request comes from, for entries that have none of "
                           "their own (a scanned page's entries have the page)");
    UserAgentLabel = MakeLabel(this, "UserAgentLabel", "User-Agent", 8, 36, 68, 13);
    UserAgentEdit = MakeEdit(this, "UserAgentEdit", "", 80, 32, 337, 21,
                             "The program the servers are told of; empty: Quillbatch and its "
                             "version");
    UserAgentEdit->setPlaceholderText(Q(core::DefaultUserAgent()));
    CookiesFileLabel = MakeLabel(this, "CookiesFileLabel", "Cookies file", 8, 60, 68, 13);
    CookiesFile = MakeEdit(this, "CookiesFile", "", 80, 56, 337, 21,
                           "A cookies.txt file, as a browser's export writes it: each of its "
                           "cookies goes to its own site");
    HeadersLabel = MakeLabel(this, "HeadersLabel", "Headers", 8, 84, 68, 13);
    HeadersEdit = Place(new QPlainTextEdit(this), "HeadersEdit", 80, 80, 337, 37);
    HeadersEdit->setToolTip(
        QStringLiteral("Lines every request carries, one \"Name: value\" a line; an empty value "
                       "leaves the program's own line of that name out"));
    HeadersEdit->setTabChangesFocus(true);
    HeadersEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    Netrccb = MakeCheckBox(this, "Netrccb", "Logins from ~/.netrc", 80, 121, 129, 17, false,
                           "Each host named in your .netrc file gets its login (the file must "
                           "be yours alone)");
    Http2cb = MakeCheckBox(this, "Http2cb", "Use HTTP/2 where the server offers it", 212, 121, 213,
                           17, true,
                           "An https server that offers HTTP/2 is asked over it, many files at "
                           "once on one connection; otherwise HTTP/1.1 everywhere");
    SitesTable = Place(new QTableWidget(0, 5, this), "SitesTable", 8, 142, 409, 54);
    SitesTable->setHorizontalHeaderLabels(
        {QStringLiteral("Host or domain"), QStringLiteral("Referer"), QStringLiteral("User-Agent"),
         QStringLiteral("Headers"), QStringLiteral("Cookies file")});
    SitesTable->setToolTip(QStringLiteral(
        "What a site wants of every entry of its hosts: a domain covers the hosts below it"));
    SitesTable->verticalHeader()->hide();
    SitesTable->verticalHeader()->setDefaultSectionSize(18);
    SitesTable->horizontalHeader()->setStretchLastSection(true);
    SitesTable->horizontalHeader()->setMinimumSectionSize(40);
    SitesTable->setColumnWidth(SiteColumn, 90);
    SitesTable->setColumnWidth(RefererColumn, 90);
    SitesTable->setColumnWidth(UserAgentColumn, 70);
    SitesTable->setColumnWidth(HeadersColumn, 70);
    SitesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab goes on to the buttons; the arrow keys go from cell to cell.
    SitesTable->setTabKeyNavigation(false);
    SitesTable->setItemDelegateForColumn(HeadersColumn, new THeadersDelegate(SitesTable));
    AddSiteButton = MakeButton(this, "AddSiteButton", "&Add site", 8, 199, 65, 21);
    RemoveSiteButton = MakeButton(this, "RemoveSiteButton", "&Remove site", 80, 199, 73, 21);
    StreamsLabel =
        MakeLabel(this, "StreamsLabel", "Requests in flight per connection", 180, 203, 178, 13);
    StreamsEdit = Place(new QSpinBox(this), "StreamsEdit", 360, 199, 57, 21);
    StreamsEdit->setRange(1, core::MostStreamsPerConnection);
    StreamsEdit->setValue(core::DefaultStreamsPerConnection);
    StreamsEdit->setToolTip(QStringLiteral(
        "How many requests one HTTP/2 connection carries at once; the server's own limit holds "
        "below it"));
    NameForScreenReaders({
        {RefererEdit, "Referer"},
        {UserAgentEdit, "User-Agent"},
        {CookiesFile, "Cookies file"},
        {HeadersEdit, "Headers"},
        {SitesTable, "Sites"},
        {StreamsEdit, "Requests in flight per connection"},
    });

    const auto changed = [this] {
        CheckFields();
        if (OnChange) OnChange();
    };
    for (QLineEdit* field : {RefererEdit, UserAgentEdit, CookiesFile})
        connect(field, &QLineEdit::textChanged, this, changed);
    connect(HeadersEdit, &QPlainTextEdit::textChanged, this, changed);
    connect(Netrccb, &QCheckBox::toggled, this, changed);
    connect(Http2cb, &QCheckBox::toggled, this, changed);
    connect(StreamsEdit, &QSpinBox::valueChanged, this, changed);
    connect(SitesTable, &QTableWidget::itemChanged, this, changed);
    connect(SitesTable->model(), &QAbstractItemModel::rowsRemoved, this, changed);
    Bind(this, AddSiteButton, &QPushButton::clicked, &TSitesPage::AddSiteButtonClick);
    Bind(this, RemoveSiteButton, &QPushButton::clicked, &TSitesPage::RemoveSiteButtonClick);
}

void TSitesPage::Anchor(TAnchors& anchors) {
    const unsigned wide = akLeft | akTop | akRight;
    const std::pair<QWidget*, unsigned> edges[] = {
        {RefererEdit, wide},
        {UserAgentEdit, wide},
        {CookiesFile, wide},
        {HeadersEdit, wide},
        {SitesTable, akLeft | akTop | akRight | akBottom},
        {AddSiteButton, akLeft | akBottom},
        {RemoveSiteButton, akLeft | akBottom},
        {StreamsLabel, akRight | akBottom},
        {StreamsEdit, akRight | akBottom},
    };
    for (const auto& [control, anchor] : edges) anchors.Anchor(control, anchor);
}

std::string TSitesPage::CellText(int row, int column) const {
    const QTableWidgetItem* item = SitesTable->item(row, column);
    return item ? S(item->text().trimmed()) : std::string();
}

std::vector<core::TSiteSettings> TSitesPage::Sites() const {
    std::vector<core::TSiteSettings> sites;
    for (int row = 0; row < SitesTable->rowCount(); ++row) {
        core::TSiteSettings site{
            CellText(row, SiteColumn), CellText(row, RefererColumn), CellText(row, UserAgentColumn),
            core::HeaderLinesOf(CellText(row, HeadersColumn)), CellText(row, CookiesColumn)};
        // A row left empty is no site.
        if (site == core::TSiteSettings{}) continue;
        sites.push_back(std::move(site));
    }
    return sites;
}

void TSitesPage::SetSites(const std::vector<core::TSiteSettings>& sites) {
    {
        const QSignalBlocker quiet(SitesTable);
        SitesTable->setRowCount(0);
        for (const core::TSiteSettings& site : sites) {
            const int row = SitesTable->rowCount();
            SitesTable->insertRow(row);
            const std::string cells[] = {site.Site, site.Referer, site.UserAgent,
                                         HeaderCellText(site.Headers), site.CookiesFile};
            for (int column = 0; column < 5; ++column)
                SitesTable->setItem(row, column, new QTableWidgetItem(Q(cells[column])));
        }
    }
    CheckFields();
    if (OnChange) OnChange();
}

void TSitesPage::AddSiteButtonClick(QObject*) {
    const int row = SitesTable->rowCount();
    {
        const QSignalBlocker quiet(SitesTable);
        SitesTable->insertRow(row);
        for (int column = 0; column < 5; ++column)
            SitesTable->setItem(row, column, new QTableWidgetItem());
    }
    SitesTable->setCurrentCell(row, SiteColumn);
    SitesTable->setFocus();
    SitesTable->editItem(SitesTable->item(row, SiteColumn));
}

void TSitesPage::RemoveSiteButtonClick(QObject*) {
    const int row = SitesTable->currentRow();
    if (row >= 0) SitesTable->removeRow(row);
}

void TSitesPage::FillRunSettings(core::TRunSettings& settings) const {
    settings.Referer = S(RefererEdit->text().trimmed());
    settings.UserAgent = S(UserAgentEdit->text().trimmed());
    settings.Headers = core::HeaderLinesOf(S(HeadersEdit->toPlainText()));
    settings.CookiesFile = S(CookiesFile->text().trimmed());
    // A logins file that the command line named stays the one the box stands for.
    settings.NetrcFile = !Netrccb->isChecked() ? ""
                         : FNetrcFile.empty()  ? DefaultNetrcFile()
                                               : FNetrcFile;
    settings.Sites = Sites();
    settings.Http2 = Http2cb->isChecked();
    settings.StreamsPerConnection = StreamsEdit->value();
}

void TSitesPage::ShowRunSettings(const core::TRunSettings& settings) {
    RefererEdit->setText(Q(settings.Referer));
    // The program's own name shows as the field's hint.
    UserAgentEdit->setText(settings.UserAgent == core::DefaultUserAgent() ? QString()
                                                                          : Q(settings.UserAgent));
    if (core::HeaderLinesOf(S(HeadersEdit->toPlainText())) != settings.Headers)
        HeadersEdit->setPlainText(Q(HeaderCellText(settings.Headers)));
    CookiesFile->setText(Q(settings.CookiesFile));
    FNetrcFile = settings.NetrcFile;
    Netrccb->setChecked(!settings.NetrcFile.empty());
    if (Sites() != settings.Sites) SetSites(settings.Sites);
    Http2cb->setChecked(settings.Http2);
    StreamsEdit->setValue(settings.StreamsPerConnection);
}

std::string TSitesPage::Problem() const {
    const std::string fields[] = {
        core::RefererProblem(S(RefererEdit->text().trimmed())),
        core::UserAgentProblem(S(UserAgentEdit->text().trimmed())),
        core::HeaderLinesProblem(core::HeaderLinesOf(S(HeadersEdit->toPlainText()))),
        CookiesFileProblem(S(CookiesFile->text().trimmed())),
    };
    for (const std::string& problem : fields)
        if (!problem.empty()) return problem;
    for (const core::TSiteSettings& site : Sites()) {
        const std::string problems[] = {
            core::SiteNameProblem(site.Site), core::RefererProblem(site.Referer),
            core::UserAgentProblem(site.UserAgent), core::HeaderLinesProblem(site.Headers),
            CookiesFileProblem(site.CookiesFile)};
        for (const std::string& problem : problems)
            if (!problem.empty()) return "Site " + site.Site + ": " + problem;
    }
    return "";
}

void TSitesPage::CheckFields() {
    MarkField(RefererEdit, !core::RefererProblem(S(RefererEdit->text().trimmed())).empty());
    MarkField(UserAgentEdit, !core::UserAgentProblem(S(UserAgentEdit->text().trimmed())).empty());
    MarkField(CookiesFile, !CookiesFileProblem(S(CookiesFile->text().trimmed())).empty());
    MarkField(
        HeadersEdit,
        !core::HeaderLinesProblem(core::HeaderLinesOf(S(HeadersEdit->toPlainText()))).empty());
    {
        // The cells that cannot be used show their text in red, with the reason as tooltip.
        const QSignalBlocker quiet(SitesTable);
        for (int row = 0; row < SitesTable->rowCount(); ++row) {
            // A row left empty is no site, and not yet wrong.
            bool used = false;
            for (int column = 0; column < 5; ++column)
                used = used || !CellText(row, column).empty();
            for (int column = 0; column < 5; ++column) {
                QTableWidgetItem* item = SitesTable->item(row, column);
                if (!item) continue;
                const std::string text = CellText(row, column);
                std::string problem;
                switch (column) {
                case SiteColumn:
                    problem = used ? core::SiteNameProblem(text) : "";
                    break;
                case RefererColumn:
                    problem = core::RefererProblem(text);
                    break;
                case UserAgentColumn:
                    problem = core::UserAgentProblem(text);
                    break;
                case HeadersColumn:
                    problem = core::HeaderLinesProblem(core::HeaderLinesOf(text));
                    break;
                default:
                    problem = CookiesFileProblem(text);
                }
                item->setToolTip(Q(problem));
                item->setData(Qt::ForegroundRole,
                              problem.empty() ? QVariant()
                                              : QVariant(ErrorColour(palette(), QPalette::Base)));
            }
        }
    }
    const std::string problem = Problem();
    if (problem.empty()) {
        FHost.Status().TakeBackNote(FNote);
    } else {
        FHost.Status().ShowNote(FNote, problem, true);
    }
}

} // namespace app
