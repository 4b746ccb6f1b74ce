// The rows of the device list: either one placeholder row ("Searching...", "No devices found")
// or device rows, each owning a copy of its device's record, kept in sort order.
//
// A new device goes straight to its sorted place (binary search) and a MAC index answers
// "already listed?", so each arriving record costs O(log n) comparisons instead of a scan of
// every row and a full re-sort. The comparison is a strict order over distinct MACs, so the
// rows are exactly those a full re-sort after each insert would give.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QImage>
#include <QStringList>
#include <memory>
#include <unordered_set>
#include <vector>

#include "dd/dd.h"
#include "devscout/core/device_logic.h"

namespace devscout {

class DeviceListModel : public QAbstractTableModel {
public:
    enum class Placeholder { None, Searching, NothingFound };

    explicit DeviceListModel(QObject *parent = nullptr);
    ~DeviceListModel() override;

    void setColumnTitles(const QStringList &titles);
    void setPlaceholderTexts(const QString &searching, const QString &nothingFound);
    // Row icons in image-list order: device, not configured, searching, nothing found.
    void setRowIcons(std::vector<QIcon> icons);

    // Deletes every row and frees its record.
    void clear();
    // Makes the placeholder the only row (None: an empty list).
    void showPlaceholder(Placeholder placeholder);
    Placeholder placeholder() const { return m_placeholder; }
    QString placeholderText(Placeholder placeholder) const;

    int deviceCount() const { return static_cast<int>(m_rows.size()); }
    // The record of a device row; null for a placeholder row or an index out of range.
    const DdDeviceRecord *record(int row) const;
    bool isListed(const std::uint8_t *mac) const { return m_macs.count(macKey(mac)) != 0; }

    // Adds a device that is not listed yet at its sorted place; its row, or -1 (and nothing
    // changes) when its MAC is listed already. A placeholder row goes first.
    int insertDevice(std::unique_ptr<DdDeviceRecord> record);
    // One record of a search merged into the list: inserts it when its MAC is new and says
    // which row to select afterwards. The device of reselectMac takes the selection (and sets
    // reselected); until then the first row as it was before the insert (or the new row in an
    // empty list) is selected, so the selection shows what a re-sort after each insert shows.
    struct Merge {
        int row = -1;        // the new row, -1 for a device already listed
        int selectRow = -1;  // the row to select, -1: leave the selection as it is
    };
    Merge mergeDevice(std::unique_ptr<DdDeviceRecord> record, const Mac &reselectMac,
                      bool &reselected);

    // Sorts by column and direction; selection and current row follow their devices.
    void sortBy(int column, bool ascending);
    int sortColumn() const { return m_sortColumn; }
    bool sortAscending() const { return m_sortAscending; }

    // Header marks drawn from a picture (no themed sort indicator): ascending, descending.
    void setHeaderArrows(const QImage &ascending, const QImage &descending);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    bool less(const DdDeviceRecord *a, const DdDeviceRecord *b) const;

    std::vector<std::unique_ptr<DdDeviceRecord>> m_rows;
    std::unordered_set<std::uint64_t> m_macs;
    Placeholder m_placeholder = Placeholder::None;
    QStringList m_titles;
    QString m_searchingText;
    QString m_nothingFoundText;
    std::vector<QIcon> m_icons;
    QImage m_arrowUp;
    QImage m_arrowDown;
    int m_sortColumn = 0;
    bool m_sortAscending = true;
};

}  // namespace devscout
