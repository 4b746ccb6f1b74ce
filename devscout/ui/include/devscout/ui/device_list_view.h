// The device list control: a report view over DeviceListModel with single, full-row
// selection that stays visible when the list has no focus.
#pragma once

#include <QTableView>

namespace devscout {

class DeviceListView : public QTableView {
public:
    explicit DeviceListView(QWidget *parent = nullptr);

    // The selected row, or -1 (the first selected row, as the list's "next selected" is).
    int selectedRow() const;
    // Selects and focuses row (-1 clears the selection).
    void selectRow(int row);

    // Type-ahead searches this column (the sorted one).
    void setSearchColumn(int column) { m_searchColumn = column; }
    int searchColumn() const { return m_searchColumn; }
    void keyboardSearch(const QString &search) override;

protected:
    // Home and End: the first and the last row.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void changeEvent(QEvent *event) override;

private:
    // The header draws in the application's style with its own sort mark (up: ascending).
    void applySortMarkStyle();

    int m_searchColumn = 0;
};

}  // namespace devscout
