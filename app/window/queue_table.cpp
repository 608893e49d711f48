#include "app/window/queue_table.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace app {

namespace {

// The columns' widths at the form's size: the name and the status take what the figures
// leave, and the address, last, takes the rest of a wider window.
constexpr int ColumnWidths[QueueColumnCount] = {100, 50, 52, 56, 58, 90, 240};

class TQueueDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Every row as high as the text and the mark need, whether or not it has one.
        size.setHeight(std::max(option.fontMetrics.height(), MarkSize) + 3);
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const double share = index.data(ShareRole).toDouble();
        if (index.column() != ProgressColumn || share < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The row's own background (the selection's too), then the bar within it.
        QStyleOptionViewItem ground = option;
        initStyleOption(&ground, index);
        ground.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : nullptr;
        if (!style) return;
        style->drawControl(QStyle::CE_ItemViewItem, &ground, painter, widget);
        QStyleOptionProgressBar bar;
        bar.rect = option.rect.adjusted(2, 1, -2, -1);
        bar.state = option.state | QStyle::State_Horizontal;
        bar.direction = option.direction;
        bar.palette = option.palette;
        bar.fontMetrics = option.fontMetrics;
        bar.minimum = 0;
        bar.maximum = 1000;
        bar.progress = static_cast<int>(share * 1000);
        bar.text = index.data(Qt::DisplayRole).toString();
        bar.textVisible = true;
        bar.textAlignment = Qt::AlignCenter;
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // A name or an address keeps its start and its end; a status its first words.
        if (index.column() == StatusColumn) option->textElideMode = Qt::ElideRight;
        if (index.column() != NameColumn) return;
        // The text is laid out after the mark's room whether or not there is a mark, so a mark
        // coming or going never moves it.
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->decorationSize = QSize(MarkSize, MarkSize);
    }
};

// Compares what the column's sort key says, and keeps the queue's order among equals, so that
// entries of one status stay in the order they are fetched.
class TQueueSorter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        const QVariant a = left.data(SortKeyRole);
        const QVariant b = right.data(SortKeyRole);
        const QPartialOrdering order = QVariant::compare(a, b);
        if (order == QPartialOrdering::Less) return true;
        if (order == QPartialOrdering::Greater) return false;
        return left.row() < right.row();
    }
};

} // namespace

TQueueTable::TQueueTable(QWidget* parent)
    : QTreeView(parent), FModel(new TQueueModel(this)), FSorted(new TQueueSorter(this)) {
    FSorted->setSourceModel(FModel);
    setModel(FSorted);
    setItemDelegate(new TQueueDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Every row has the same height, which keeps queues of many thousand entries fast.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setIconSize(QSize(MarkSize, MarkSize));
    setTextElideMode(Qt::ElideMiddle);
    QHeaderView* head = header();
    head->setSectionsMovable(true);
    head->setStretchLastSection(true);
    head->setSortIndicatorShown(true);
    // Clicked a third time, a column gives the queue's own order back.
    head->setSortIndicatorClearable(true);
    head->setSortIndicator(-1, Qt::AscendingOrder);
    head->setContextMenuPolicy(Qt::CustomContextMenu);
    for (int column = 0; column < QueueColumnCount; ++column)
        head->resizeSection(column, ColumnWidths[column]);
    setSortingEnabled(true);
    connect(head, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { HeaderMenu()->popup(header()->mapToGlobal(at)); });
}

std::vector<std::string> TQueueTable::Items() const {
    std::vector<std::string> items;
    items.reserve(static_cast<size_t>(Count()));
    for (int row = 0; row < Count(); ++row) items.push_back(Item(row));
    return items;
}

void TQueueTable::SetItems(const std::vector<std::string>& items) {
    clear();
    AddItems(items);
}

QString TQueueTable::Text(int row, int column) const {
    return FModel->data(FModel->index(row, column), Qt::DisplayRole).toString();
}

int TQueueTable::QueueRow(const QModelIndex& index) const {
    if (!index.isValid()) return -1;
    return FSorted->mapToSource(index).row();
}

std::vector<int> TQueueTable::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(QueueRow(index));
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TQueueTable::SelectRows(const std::vector<int>& rows) {
    QItemSelection chosen;
    for (const int row : rows) {
        const QModelIndex first = FSorted->mapFromSource(FModel->index(row, 0));
        chosen.select(first, first.siblingAtColumn(QueueColumnCount - 1));
    }
    selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
}

int TQueueTable::CurrentRow() const {
    return QueueRow(currentIndex());
}

void TQueueTable::SetCurrentRow(int row) {
    setCurrentIndex(FSorted->mapFromSource(FModel->index(row, 0)));
}

QRect TQueueTable::RowRect(int row) const {
    const QModelIndex shown = FSorted->mapFromSource(FModel->index(row, 0));
    QRect rect = visualRect(shown);
    rect.setLeft(0);
    rect.setRight(viewport()->width() - 1);
    return rect;
}

QRect TQueueTable::CellRect(int row, int column) const {
    return visualRect(FSorted->mapFromSource(FModel->index(row, column)));
}

void TQueueTable::ScrollToRow(int row) {
    scrollTo(FSorted->mapFromSource(FModel->index(row, 0)));
}

bool TQueueTable::Sorted() const {
    return header()->sortIndicatorSection() >= 0 &&
           header()->sortIndicatorSection() < QueueColumnCount;
}

void TQueueTable::Unsort() {
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    FSorted->sort(-1);
}

std::vector<int> TQueueTable::ShownOrder() const {
    std::vector<int> order;
    order.reserve(static_cast<size_t>(Count()));
    for (int shown = 0; shown < FSorted->rowCount(); ++shown)
        order.push_back(FSorted->mapToSource(FSorted->index(shown, 0)).row());
    return order;
}

QMenu* TQueueTable::HeaderMenu() {
    if (!FHeaderMenu) {
        FHeaderMenu = new QMenu(this);
        FHeaderMenu->setObjectName(QStringLiteral("QueueColumnsMenu"));
        QAction* own = FHeaderMenu->addAction(QStringLiteral("Queue order"));
        own->setObjectName(QStringLiteral("QueueOrderAction"));
        connect(own, &QAction::triggered, this, [this] { Unsort(); });
        FHeaderMenu->addSeparator();
        // The name always stays: without it a row says nothing.
        for (int column = NameColumn + 1; column < QueueColumnCount; ++column) {
            QAction* shown = FHeaderMenu->addAction(
                FModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
            shown->setCheckable(true);
            connect(shown, &QAction::toggled, this,
                    [this, column](bool on) { setColumnHidden(column, !on); });
        }
        connect(FHeaderMenu, &QMenu::aboutToShow, this, [this] {
            const QList<QAction*> actions = FHeaderMenu->actions();
            for (int column = NameColumn + 1; column < QueueColumnCount; ++column) {
                QAction* shown = actions.at(column + 1);
                const QSignalBlocker quiet(shown);
                shown->setChecked(!isColumnHidden(column));
            }
            actions.front()->setEnabled(Sorted());
        });
    }
    return FHeaderMenu;
}

} // namespace app
