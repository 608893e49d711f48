#include "app/window/queue_model.h"

#include <algorithm>

#include "app/gui_thread/qt_text.h"
#include "core/entry_status.h"
#include "core/run_progress.h"
#include "core/size_text.h"
#include "core/target_path.h"
#include "http/address.h"

namespace app {

namespace {

// Text that is not UTF-8 (an older queue file's single-byte code page) shows as Latin-1, so
// that no byte turns into a replacement character on screen.
QString Shown(const std::string& text) {
    const QString utf8 = Q(text);
    if (S(utf8) == text) return utf8;
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

const char* const Headers[QueueColumnCount] = {"Name",      "Size",   "Progress", "Speed",
                                               "Remaining", "Status", "Address"};

double Share(const TQueueRow& row) {
    if (row.Size <= 0 || row.Received < 0) return -1;
    return std::min(1.0, static_cast<double>(row.Received) / static_cast<double>(row.Size));
}

} // namespace

TQueueModel::TQueueModel(QObject* parent) : QAbstractTableModel(parent) {
    FRepaint.setSingleShot(true);
    FRepaint.setInterval(RepaintMs);
    connect(&FRepaint, &QTimer::timeout, this, [this] { Flush(); });
}

int TQueueModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

int TQueueModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : QueueColumnCount;
}

QVariant TQueueModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= QueueColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole) return QString::fromLatin1(Headers[section]);
    if (role == Qt::TextAlignmentRole && (section == SizeColumn || section == SpeedColumn))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QString TQueueModel::StatusText(int index) const {
    const TQueueRow& row = Row(index);
    if (row.Mark)
        return Q(core::EntryStatusText(StatusOfMark(*row.Mark), row.Reason, row.PartialKept));
    return row.Waiting ? Q(core::EntryStatusText(core::TEntryStatus::Waiting)) : QString();
}

QVariant TQueueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count()) return {};
    const TQueueRow& row = Row(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case NameColumn:
            return row.Name;
        case SizeColumn:
            // Before the server has told it, what a partial file holds.
            if (row.Size >= 0) return Q(core::SizeText(row.Size));
            return row.Received > 0 ? Q(core::SizeText(row.Received)) : QString();
        case ProgressColumn: {
            const double share = Share(row);
            if (share >= 0) return QStringLiteral("%1 %").arg(static_cast<int>(share * 100));
            // A file without an announced length tells what has come.
            return row.Received > 0 && row.Mark == TOutcomeMark::Running
                       ? Q(core::SizeText(row.Received))
                       : QString();
        }
        case SpeedColumn:
            return row.BytesPerSecond >= 0 ? Q(core::SpeedText(row.BytesPerSecond) +
                                               core::ConnectionsText(row.Connections))
                                           : QString();
        case RemainingColumn:
            return Q(core::DurationText(row.SecondsLeft));
        case StatusColumn:
            return StatusText(index.row());
        case AddressColumn:
            return row.Shown;
        }
        return {};
    case Qt::DecorationRole:
        if (column == NameColumn && row.Mark) return OutcomeIcon(*row.Mark);
        return {};
    case Qt::ToolTipRole:
        // The name tells the address, the status its details.
        if (column == NameColumn || column == AddressColumn) return row.Shown;
        // The count of connections beside a speed may not fit the column's default width.
        if (column == SpeedColumn && row.Connections > 1 && row.BytesPerSecond >= 0)
            return data(index, Qt::DisplayRole);
        return row.Tip.isEmpty() ? StatusText(index.row()) : row.Tip;
    case Qt::TextAlignmentRole:
        if (column == SizeColumn || column == SpeedColumn)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case ShareRole:
        return column == ProgressColumn ? Share(row) : -1.0;
    case SortKeyRole:
        switch (column) {
        case SizeColumn:
            return static_cast<qlonglong>(row.Size);
        case ProgressColumn:
            return Share(row);
        case SpeedColumn:
            return static_cast<qlonglong>(row.BytesPerSecond);
        case RemainingColumn:
            return row.SecondsLeft;
        case StatusColumn:
            return row.Mark ? static_cast<int>(*row.Mark) : row.Waiting ? -1 : -2;
        case NameColumn:
            return row.Name.toCaseFolded();
        default:
            return row.Shown;
        }
    case Qt::AccessibleTextRole:
        if (column == NameColumn && row.Mark)
            return row.Name + QStringLiteral(", ") + StatusText(index.row());
        return {};
    default:
        return {};
    }
}

TQueueRow TQueueModel::MakeRow(const core::TRunEntry& entry) const {
    const std::string& address = entry.URL;
    TQueueRow row;
    row.Id = entry.Id;
    row.Address = address;
    row.Referer = entry.Referer;
    row.Shown = Shown(FHidePasswords ? RedactedAddress(address) : address);
    const std::string name = core::FileNameFromURL(address);
    row.Name = name.empty() ? row.Shown : Shown(name);
    return row;
}

std::optional<int> TQueueModel::RowOf(core::TEntryId id) const {
    if (FIndexStale) Reindex();
    const auto found = FRowOf.find(id);
    if (found == FRowOf.end()) return std::nullopt;
    return found->second;
}

void TQueueModel::Reindex() const {
    FRowOf.clear();
    FRowOf.reserve(FRows.size());
    for (size_t row = 0; row < FRows.size(); ++row) FRowOf[FRows[row].Id] = static_cast<int>(row);
    FIndexStale = false;
}

TQueueRow* TQueueModel::Find(core::TEntryId id) {
    const std::optional<int> row = RowOf(id);
    return row ? &FRows[static_cast<size_t>(*row)] : nullptr;
}

void TQueueModel::Append(const std::vector<std::string>& addresses, const std::string& referer) {
    std::vector<core::TRunEntry> entries;
    entries.reserve(addresses.size());
    for (const std::string& address : addresses)
        entries.emplace_back(core::NewEntryId(), address, "", referer);
    Append(entries);
}

void TQueueModel::Append(const std::vector<core::TRunEntry>& entries) {
    if (entries.empty()) return;
    Flush();
    const int first = Count();
    beginInsertRows({}, first, first + static_cast<int>(entries.size()) - 1);
    FRows.reserve(FRows.size() + entries.size());
    for (const core::TRunEntry& entry : entries) {
        FRows.push_back(MakeRow(entry));
        if (!FIndexStale) FRowOf[entry.Id] = Count() - 1;
    }
    endInsertRows();
}

void TQueueModel::SetRows(std::vector<TQueueRow> rows) {
    FChanged.clear();
    beginResetModel();
    FRows = std::move(rows);
    FIndexStale = true;
    endResetModel();
    FMarksChanged = false;
}

std::vector<TQueueRow> TQueueModel::TakeRows() {
    std::vector<TQueueRow> rows = FRows;
    SetRows({});
    return rows;
}

void TQueueModel::Remove(const std::vector<int>& rows) {
    if (rows.empty()) return;
    Flush();
    // From the end, a run of neighbours at a time.
    for (size_t last = rows.size(); last > 0;) {
        size_t first = last - 1;
        while (first > 0 && rows[first - 1] == rows[first] - 1) --first;
        beginRemoveRows({}, rows[first], rows[last - 1]);
        FRows.erase(FRows.begin() + rows[first], FRows.begin() + rows[last - 1] + 1);
        endRemoveRows();
        last = first;
    }
    FIndexStale = true;
}

void TQueueModel::ShowEntries(const std::vector<core::TRunEntry>& entries) {
    Flush();
    std::unordered_map<core::TEntryId, size_t> wanted;
    wanted.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) wanted.emplace(entries[i].Id, i);
    // The rows that go, a run of neighbours at a time.
    std::vector<int> gone;
    for (int row = 0; row < Count(); ++row)
        if (wanted.count(Row(row).Id) == 0) gone.push_back(row);
    Remove(gone);
    // The rows that stay, in their order, must keep it; new ones go where they belong.
    size_t next = 0;
    for (const TQueueRow& row : FRows) {
        const size_t place = wanted[row.Id];
        if (place < next) {
            // Another order: shown anew, as a whole.
            std::vector<TQueueRow> rows;
            rows.reserve(entries.size());
            std::unordered_map<core::TEntryId, TQueueRow*> kept;
            for (TQueueRow& old : FRows) kept[old.Id] = &old;
            for (const core::TRunEntry& entry : entries) {
                const auto found = kept.find(entry.Id);
                if (found == kept.end()) {
                    rows.push_back(MakeRow(entry));
                    continue;
                }
                rows.push_back(std::move(*found->second));
                rows.back().Referer = entry.Referer;
            }
            SetRows(std::move(rows));
            return;
        }
        next = place + 1;
    }
    int row = 0;
    for (size_t i = 0; i < entries.size();) {
        if (row < Count() && FRows[static_cast<size_t>(row)].Id == entries[i].Id) {
            FRows[static_cast<size_t>(row)].Referer = entries[i].Referer;
            ++row;
            ++i;
            continue;
        }
        size_t end = i;
        while (end < entries.size() &&
               (row >= Count() || FRows[static_cast<size_t>(row)].Id != entries[end].Id))
            ++end;
        beginInsertRows({}, row, row + static_cast<int>(end - i) - 1);
        std::vector<TQueueRow> added;
        for (size_t j = i; j < end; ++j) added.push_back(MakeRow(entries[j]));
        FRows.insert(FRows.begin() + row, std::make_move_iterator(added.begin()),
                     std::make_move_iterator(added.end()));
        endInsertRows();
        row += static_cast<int>(end - i);
        i = end;
    }
    FIndexStale = true;
}

void TQueueModel::Reorder(const std::vector<int>& order) {
    std::vector<TQueueRow> rows;
    rows.reserve(order.size());
    for (const int row : order) rows.push_back(std::move(FRows[static_cast<size_t>(row)]));
    SetRows(std::move(rows));
    FMarksChanged = true;
    FRepaint.start();
}

void TQueueModel::Changed(int row, bool mark) {
    FChanged.insert(row);
    FMarksChanged = FMarksChanged || mark;
    if (!FRepaint.isActive()) FRepaint.start();
}

void TQueueModel::Flush() {
    FRepaint.stop();
    // A run of neighbours at a time: a run of small files changes rows one after the other.
    for (auto it = FChanged.begin(); it != FChanged.end();) {
        const int first = *it;
        int last = first;
        for (++it; it != FChanged.end() && *it == last + 1; ++it) last = *it;
        if (last < Count()) emit dataChanged(index(first, 0), index(last, QueueColumnCount - 1));
    }
    FChanged.clear();
    if (std::exchange(FMarksChanged, false)) emit MarksChanged();
}

void TQueueModel::SetMark(int index, TOutcomeMark mark, const std::string& tip, bool partialKept,
                          const std::string& reason) {
    TQueueRow& row = FRows[static_cast<size_t>(index)];
    row.Mark = mark;
    row.Tip = Q(tip);
    row.PartialKept = partialKept;
    row.Reason = reason;
    Changed(index, true);
}

void TQueueModel::ClearMark(int index) {
    TQueueRow& row = FRows[static_cast<size_t>(index)];
    row.Mark.reset();
    row.Tip.clear();
    row.Reason.clear();
    row.PartialKept = false;
    Changed(index, true);
}

void TQueueModel::Forget(const std::vector<int>& rows) {
    for (const int index : rows) {
        TQueueRow& row = FRows[static_cast<size_t>(index)];
        const bool marked = row.Mark.has_value();
        if (!marked && !row.Waiting && row.Size < 0 && row.Received < 0) continue;
        // What a stopped entry left stays in view until its next transfer tells more: its
        // size and the share its partial file holds.
        const bool partLeft = row.PartialKept && (row.Mark == TOutcomeMark::Aborted ||
                                                  row.Mark == TOutcomeMark::Paused);
        row.Mark.reset();
        row.Tip.clear();
        row.Reason.clear();
        row.PartialKept = false;
        row.Waiting = false;
        if (!partLeft) row.Size = row.Received = -1;
        row.BytesPerSecond = -1;
        row.Connections = 0;
        row.SecondsLeft = -1;
        row.File.clear();
        Changed(index, marked);
    }
}

bool TQueueModel::Started(core::TEntryId id) {
    const std::optional<int> index = id == 0 ? std::nullopt : RowOf(id);
    if (!index) return false;
    TQueueRow& row = FRows[static_cast<size_t>(*index)];
    row.Mark = TOutcomeMark::Running;
    row.Tip = Q(RunningTip);
    row.Reason.clear();
    row.PartialKept = false;
    row.Waiting = false;
    row.BytesPerSecond = -1;
    row.Connections = 0;
    row.SecondsLeft = -1;
    row.Measure.Restart();
    Changed(*index, true);
    return true;
}

void TQueueModel::Figures(core::TEntryId id, int64_t expected, int64_t received, uint32_t tick) {
    const std::optional<int> index = RowOf(id);
    if (!index) return;
    TQueueRow& row = FRows[static_cast<size_t>(*index)];
    // Figures that come after the entry's end tell nothing new.
    if (row.Mark != TOutcomeMark::Running) return;
    // The measurement starts anew with each body, as the slot's line does.
    core::ProgressOnPacket(row.Measure, expected, received, tick);
    row.Size = expected > 0 ? expected : -1;
    row.Received = received;
    const uint32_t elapsed = tick - row.Measure.StartTick;
    if (elapsed >= core::SettleMs) {
        const double bytesPerSecond =
            static_cast<double>(received - row.Measure.StartReceived) * 1000.0 / elapsed;
        row.BytesPerSecond = core::RoundHalfEven(bytesPerSecond);
        row.SecondsLeft = expected > received && bytesPerSecond > 0
                              ? static_cast<int32_t>(std::min<int64_t>(
                                    core::RoundHalfEven(static_cast<double>(expected - received) /
                                                        bytesPerSecond),
                                    INT32_MAX))
                              : -1;
    }
    Changed(*index);
}

void TQueueModel::SetConnections(core::TEntryId id, int connections) {
    const std::optional<int> index = RowOf(id);
    if (!index) return;
    TQueueRow& row = FRows[static_cast<size_t>(*index)];
    if (row.Mark != TOutcomeMark::Running || row.Connections == connections) return;
    row.Connections = connections;
    Changed(*index);
}

void TQueueModel::Finished(const core::TEntryOutcome& outcome, bool partialKept) {
    const std::optional<int> index = RowOf(outcome.Id);
    if (!index) return;
    TQueueRow& row = FRows[static_cast<size_t>(*index)];
    row.Mark = MarkOf(outcome);
    row.Tip = Q(OutcomeTip(outcome, partialKept));
    row.Reason = outcome.State == core::TEntryState::Failed ? outcome.Reason : std::string();
    row.PartialKept = partialKept;
    row.Waiting = false;
    row.BytesPerSecond = -1;
    row.Connections = 0;
    row.SecondsLeft = -1;
    if (!outcome.TargetPath.empty()) row.File = outcome.TargetPath;
    if (outcome.Ok()) {
        row.Size = row.Received = outcome.Bytes;
    } else if (outcome.State != core::TEntryState::Aborted) {
        // An error page's length is no size of the file.
        row.Size = row.Received = -1;
    }
    Changed(*index, true);
}

void TQueueModel::Paused(core::TEntryId id, const std::string& file, bool partialKept) {
    const std::optional<int> index = RowOf(id);
    if (!index) return;
    TQueueRow& row = FRows[static_cast<size_t>(*index)];
    row.Mark = TOutcomeMark::Paused;
    row.Tip = Q(PausedTip(partialKept));
    row.Reason.clear();
    row.PartialKept = partialKept;
    row.Waiting = false;
    row.BytesPerSecond = -1;
    row.Connections = 0;
    row.SecondsLeft = -1;
    if (!file.empty()) row.File = file;
    Changed(*index, true);
}

void TQueueModel::SetPartial(int index, int64_t bytes) {
    FRows[static_cast<size_t>(index)].Received = bytes;
    Changed(index);
}

void TQueueModel::SetWaiting(core::TEntryId id, bool waiting) {
    TQueueRow* row = Find(id);
    if (!row || row->Waiting == waiting) return;
    row->Waiting = waiting;
    Changed(*RowOf(id));
}

void TQueueModel::NoneWaiting() {
    for (int index = 0; index < Count(); ++index) {
        TQueueRow& row = FRows[static_cast<size_t>(index)];
        if (!row.Waiting) continue;
        row.Waiting = false;
        Changed(index);
    }
}

} // namespace app
