// The visible queue as a table: one row per entry with its name, size, a bar of how much has
// come, speed, time left, status and address; its columns resized, moved, hidden and sorted
// by the user. Sorting is for the eye: the rows a run takes stay in the queue's order, and the
// queue is put in the order shown only when the user asks for it.
//
// Every row is an entry with an id of its own, given as it comes into the queue, by which a
// run finds it again however the queue has changed meanwhile. Rows are numbered in the
// queue's order throughout; only what the user sees is sorted.
#pragma once

#include <QMenu>
#include <QSortFilterProxyModel>
#include <QTreeView>

#include <optional>
#include <string>
#include <vector>

#include "app/gui_thread/qt_text.h"
#include "app/window/queue_model.h"

namespace app {

class TQueueTable : public QTreeView {
    Q_OBJECT
public:
    explicit TQueueTable(QWidget* parent);

    TQueueModel& Model() const { return *FModel; }

    // --- The entries, by their rows in the queue's order ---
    std::vector<std::string> Items() const;
    std::string Item(int row) const { return FModel->Row(row).Address; }
    int Count() const { return FModel->Count(); }
    int count() const { return Count(); }
    void SetItems(const std::vector<std::string>& items);
    // The items are entries with this Referer of their own (none when empty).
    void AddItems(const std::vector<std::string>& items, const std::string& referer = {}) {
        FModel->Append(items, referer);
    }
    void AddItem(const std::string& item) { AddItems({item}); }
    void clear() { FModel->SetRows({}); }
    core::TEntryId ItemId(int row) const { return FModel->Row(row).Id; }
    // The Referer of the row's entry; empty for none.
    std::string ItemReferer(int row) const { return FModel->Row(row).Referer; }
    void SetItemReferer(int row, const std::string& referer) { FModel->SetReferer(row, referer); }
    core::TRunEntry Entry(int row) const { return {ItemId(row), Item(row), "", ItemReferer(row)}; }
    // The entries, each under the id it had: the queue shown anew, or with them at its end.
    void SetEntries(const std::vector<core::TRunEntry>& entries) { FModel->ShowEntries(entries); }
    void AddEntries(const std::vector<core::TRunEntry>& entries) { FModel->Append(entries); }
    void SetHidePasswords(bool hide) { FModel->SetHidePasswords(hide); }

    // --- What each row shows ---
    std::optional<TOutcomeMark> Mark(int row) const { return FModel->Row(row).Mark; }
    // The mark's details, as its tooltip tells them.
    std::string Tip(int row) const { return S(FModel->Row(row).Tip); }
    // The address as shown, its password hidden.
    QString Shown(int row) const { return FModel->Row(row).Shown; }
    QString Text(int row, int column) const;
    void SetMark(int row, TOutcomeMark mark, const std::string& tip, bool partialKept = false,
                 const std::string& reason = {}) {
        FModel->SetMark(row, mark, tip, partialKept, reason);
    }

    // --- The user's choice, in queue rows ---
    std::vector<int> SelectedRows() const; // ascending
    void SelectRows(const std::vector<int>& rows);
    int CurrentRow() const;
    void SetCurrentRow(int row);
    // Where the row is drawn, across every column shown, in the viewport; and one of its cells.
    QRect RowRect(int row) const;
    QRect CellRect(int row, int column) const;
    void ScrollToRow(int row);
    // The queue row shown at `index` of the view.
    int QueueRow(const QModelIndex& index) const;

    // --- Sorting ---
    bool Sorted() const;
    // Back to the queue's own order.
    void Unsort();
    // The queue rows in the order they are shown.
    std::vector<int> ShownOrder() const;

    // The header's menu: the columns to show, and the queue's own order.
    QMenu* HeaderMenu();

private:
    TQueueModel* FModel;
    QSortFilterProxyModel* FSorted;
    QMenu* FHeaderMenu = nullptr;
};

} // namespace app
