#include "devscout/ui/device_list_view.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPalette>
#include <QProxyStyle>

namespace devscout {

namespace {

// The header's style: the desktop's, except that the sort mark is the generic up arrow for an
// ascending sort and the down arrow for a descending one. Styles disagree about Qt's own sort
// indicator (Fusion points it down for ascending, the Windows style up); the plain arrows mean
// the same in every style.
class SortMarkStyle : public QProxyStyle {
public:
    explicit SortMarkStyle(const QString &key) : QProxyStyle(key) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override {
        const auto *header = qobject_cast<const QHeaderView *>(widget);
        if (element == PE_IndicatorHeaderArrow && header != nullptr) {
            baseStyle()->drawPrimitive(header->sortIndicatorOrder() == Qt::AscendingOrder
                                           ? PE_IndicatorArrowUp
                                           : PE_IndicatorArrowDown,
                                       option, painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

}  // namespace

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
    applySortMarkStyle();
    // The selection stays visible without the focus, as the list's "show selection always".
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight,
               p.color(QPalette::Active, QPalette::Highlight).lighter(130));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
}

void DeviceListView::applySortMarkStyle() {
    QHeaderView *header = horizontalHeader();
    QStyle *previous = header->style();
    auto *style = new SortMarkStyle(QApplication::style()->name());
    style->setParent(header);
    header->setStyle(style);
    if (previous->parent() == header) {  // the one made here before
        previous->deleteLater();
    }
}

void DeviceListView::changeEvent(QEvent *event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::StyleChange) {
        applySortMarkStyle();  // the desktop's style changed: the header follows it
    }
}

int DeviceListView::selectedRow() const {
    if (selectionModel() == nullptr) {
        return -1;
    }
    int best = -1;
    for (const QModelIndex &index : selectionModel()->selectedRows()) {
        // The lowest row wins, whatever order the selection model reports them in; -1 stands until
        // a row is seen.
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
        // A negative row clears the selection but leaves the current index where it was.
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = model()->index(row, 0);
    // Rows widens the selection to the full row. selectedRows() reports only rows that are
    // selected in full, so without the flag selectedRow() would still return -1.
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
    // With no current item the search starts from the first row.
    const int row = current.isValid() ? current.row() : 0;
    const QModelIndex start = model()->index(row, m_searchColumn);
    if (start.isValid() && start != current) {
        selectionModel()->setCurrentIndex(start, QItemSelectionModel::NoUpdate);
    }
    QTableView::keyboardSearch(search);
}

}  // namespace devscout
