// The entries of the Download Queue as rows of a table: each entry's address (its bytes kept
// as they came), its id, its mark, and what a run tells of it as it goes: its size, how much
// of it has come, its speed and the time left. The rows are in the queue's order, the order
// in which a run fetches them; a view may sort them for the eye without changing it.
//
// What changes during a run changes rows in place, and the views hear of it at most every
// RepaintMs in one batch: a run of ten thousand small files must not have the GUI thread
// redraw the table for every piece that arrives.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/window/outcome_marks.h"
#include "core/download_scheduler.h"
#include "core/progress_line.h"

namespace app {

enum TQueueColumn {
    NameColumn,
    SizeColumn,
    ProgressColumn,
    SpeedColumn,
    RemainingColumn,
    StatusColumn,
    AddressColumn,
    QueueColumnCount,
};

// The share of an entry's file that has come, 0 to 1, for the bar in its row; -1 where there
// is nothing to show.
constexpr int ShareRole = Qt::UserRole + 10;
// What sorting a column compares: sizes and shares as numbers, marks by what they mean.
constexpr int SortKeyRole = Qt::UserRole + 11;

struct TQueueRow {
    core::TEntryId Id = 0;
    std::string Address; // the entry's bytes, as a queue file or the user gave them
    QString Shown;       // the address as shown: its password hidden
    QString Name;        // the file's name as the address gives it
    std::string Referer; // the entry's own; empty for none
    std::optional<TOutcomeMark> Mark;
    QString Tip; // what the mark tells in full
    // Of a failed entry the reason, shown beside the mark's word.
    std::string Reason;
    bool PartialKept = false; // a stopped entry left its partial file
    bool Waiting = false;     // queued in the run that goes on, no transfer has it yet
    int64_t Size = -1;        // the whole file's, once known
    int64_t Received = -1;    // what is there of it, a partial file's too
    int64_t BytesPerSecond = -1;
    int32_t SecondsLeft = -1;
    int Connections = 0; // where one file comes over several, how many
    // Where the file went, as its run told it; empty before.
    std::string File;
    core::TProgressMeasure Measure; // while it runs
};

class TQueueModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // As often as a slot's progress line, at most.
    static constexpr int RepaintMs = 100;

    explicit TQueueModel(QObject* parent);

    // --- The table ---
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // --- The entries ---
    int Count() const { return static_cast<int>(FRows.size()); }
    const TQueueRow& Row(int row) const { return FRows[static_cast<size_t>(row)]; }
    std::optional<int> RowOf(core::TEntryId id) const;
    // New entries at the end, each with a new id, or with the ids given.
    void Append(const std::vector<std::string>& addresses, const std::string& referer = {});
    void Append(const std::vector<core::TRunEntry>& entries);
    // The rows in place of all there are (Load, Undo).
    void SetRows(std::vector<TQueueRow> rows);
    std::vector<TQueueRow> TakeRows();
    // Rows ascending.
    void Remove(const std::vector<int>& rows);
    // The entries in this order, each with its row as it was where it is still there: rows
    // that stay keep their figures, and only what changed is told to the views.
    void ShowEntries(const std::vector<core::TRunEntry>& entries);
    // The rows in a new order: `order[i]` is the row that comes i-th.
    void Reorder(const std::vector<int>& order);
    // A list of addresses shows each with its password as "***"; the rows keep it.
    void SetHidePasswords(bool hide) { FHidePasswords = hide; }
    void SetReferer(int row, const std::string& referer) {
        FRows[static_cast<size_t>(row)].Referer = referer;
    }

    // --- Marks and figures ---
    void SetMark(int row, TOutcomeMark mark, const std::string& tip, bool partialKept = false,
                 const std::string& reason = {});
    void ClearMark(int row);
    // A run begins for these rows: marks, figures and what a last run said go.
    void Forget(const std::vector<int>& rows);
    // A transfer has started the entry; false when it is no row (a page download).
    bool Started(core::TEntryId id);
    void Figures(core::TEntryId id, int64_t expected, int64_t received, uint32_t tick);
    // The connections a running entry's file comes over, as its slot's line tells them.
    void SetConnections(core::TEntryId id, int connections);
    void Finished(const core::TEntryOutcome& outcome, bool partialKept);
    void Paused(core::TEntryId id, const std::string& file, bool partialKept);
    // A partial file of `bytes` waits for the row's entry (kept from an earlier run).
    void SetPartial(int row, int64_t bytes);
    void SetWaiting(core::TEntryId id, bool waiting);
    // No entry waits any more (the abort emptied the run's queue).
    void NoneWaiting();
    // The words of the status column for the row.
    QString StatusText(int row) const;

signals:
    // A mark or its tooltip changed: what the queue keeps between starts has changed.
    void MarksChanged();

private:
    TQueueRow MakeRow(const core::TRunEntry& entry) const;
    void Changed(int row, bool mark = false);
    // What changed goes to the views now; before rows come or go, so the rows it names are
    // the ones that changed.
    void Flush();
    void Reindex() const;
    TQueueRow* Find(core::TEntryId id);

    std::vector<TQueueRow> FRows;
    // Where each entry's row is; rebuilt when rows came or went in the middle.
    mutable std::unordered_map<core::TEntryId, int> FRowOf;
    mutable bool FIndexStale = false;
    bool FHidePasswords = false;
    std::set<int> FChanged;
    bool FMarksChanged = false;
    QTimer FRepaint;
};

} // namespace app
