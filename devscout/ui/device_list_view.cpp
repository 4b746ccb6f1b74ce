#include "devscout/ui/device_list_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPalette>

namespace devscout {

DeviceListView::DeviceListView(QWidget *parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setStretchLastSection(false);
    setIconSize(QSize(16, 16));
    // The selection stays visible without the focus, as the list's "show selection always".
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight,
               p.color(QPalette::Active, QPalette::Highlight).lighter(130));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
}

int DeviceListView::selectedRow() const {
    if (selectionModel() == nullptr) {
        return -1;
    }
    int best = -1;
    for (const QModelIndex &index : selectionModel()->selectedRows()) {
        if (best < 0 || index.row() < best) {
            best = index.row();
        }
    }
    return best;
}

void DeviceListView::selectRow(int row) {
    if (selectionModel() == nullptr || model() == nullptr) {
        return;
    }
    if (row < 0) {
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = model()->index(row, 0);
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QModelIndex DeviceListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // Home and End go to the first and the last device: the rows are selected whole, so a move
    // along the row (the table's own Home and End) would change nothing the user sees.
    if ((action == MoveHome || action == MoveEnd) && model() != nullptr &&
        model()->rowCount() > 0) {
        const int row = action == MoveHome ? 0 : model()->rowCount() - 1;
        return model()->index(row, currentIndex().isValid() ? currentIndex().column() : 0);
    }
    return QTableView::moveCursor(action, modifiers);
}

void DeviceListView::keyboardSearch(const QString &search) {
    // The view's own type-ahead searches the current item's column: move the current item to
    // the searched column first (without touching the selection).
    if (model() == nullptr || model()->rowCount() == 0) {
        return;
    }
    const QModelIndex current = currentIndex();
    const int row = current.isValid() ? current.row() : 0;
    const QModelIndex start = model()->index(row, m_searchColumn);
    if (start.isValid() && start != current) {
        selectionModel()->setCurrentIndex(start, QItemSelectionModel::NoUpdate);
    }
    QTableView::keyboardSearch(search);
}

}  // namespace devscout
