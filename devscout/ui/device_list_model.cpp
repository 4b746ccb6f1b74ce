/*
 * Holds the discovered devices as a sorted table of four columns, or a single placeholder row
 * while there are none to show. m_rows owns the records and stays in the order of m_sortColumn and
 * m_sortAscending; m_macs holds the same devices' addresses, so the two must change together. A
 * new record comes in through insertDevice(), or through mergeDevice() when the caller also needs
 * to know which row to select. sortBy() reorders the rows and carries the view's selection along.
 * A placeholder and device rows are never present at once.
 */
#include "devscout/ui/device_list_model.h"

#include <algorithm>

namespace devscout {

DeviceListModel::DeviceListModel(QObject *parent) : QAbstractTableModel(parent) {}
DeviceListModel::~DeviceListModel() = default;

void DeviceListModel::setColumnTitles(const QStringList &titles) {
    m_titles = titles;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void DeviceListModel::setPlaceholderTexts(const QString &searching, const QString &nothingFound) {
    m_searchingText = searching;
    m_nothingFoundText = nothingFound;
}

// Positions matter: data() takes 0 for a configured device, 1 for one not configured, 2 for
// searching and 3 for nothing found, the order of RowIcon. A shorter list just leaves those rows
// without a picture. No change signal is sent, so rows already on screen are not repainted by this
// call.
void DeviceListModel::setRowIcons(std::vector<QIcon> icons) {
    m_icons = std::move(icons);
}

void DeviceListModel::setHeaderArrows(const QImage &ascending, const QImage &descending) {
    m_arrowUp = ascending;
    m_arrowDown = descending;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

QString DeviceListModel::placeholderText(Placeholder placeholder) const {
    switch (placeholder) {
        case Placeholder::Searching:
            return m_searchingText;
        case Placeholder::NothingFound:
            return m_nothingFoundText;
        case Placeholder::None:
            break;
    }
    return {};
}

void DeviceListModel::clear() {
    beginResetModel();
    m_rows.clear();
    m_macs.clear();
    m_placeholder = Placeholder::None;
    endResetModel();
}

// Swaps the whole content inside a model reset, because device rows may give way to one
// placeholder row. The records are destroyed here, so pointers obtained from record() must not be
// used afterwards.
void DeviceListModel::showPlaceholder(Placeholder placeholder) {
    beginResetModel();
    m_rows.clear();
    m_macs.clear();
    m_placeholder = placeholder;
    endResetModel();
}

// The model keeps ownership. The pointer survives later inserts and sorts, since those move the
// owning pointers and not the records, but it ends with a clear or a new placeholder. A
// placeholder row gives null.
const DdDeviceRecord *DeviceListModel::record(int row) const {
    if (row < 0 || row >= deviceCount()) {
        return nullptr;
    }
    return m_rows[static_cast<std::size_t>(row)].get();
}

bool DeviceListModel::less(const DdDeviceRecord *a, const DdDeviceRecord *b) const {
    return compareDevices(a, b, sortParameter(m_sortColumn, m_sortAscending)) < 0;
}

// Returns the new row, or -1 when the record is null or its MAC address is already listed; the
// listed record is then left as it was.
int DeviceListModel::insertDevice(std::unique_ptr<DdDeviceRecord> record) {
    if (!record || isListed(record->macAddress)) {
        return -1;
    }
    // The placeholder has to go first, in a reset of its own: it counts as one row, which would
    // upset the row numbers announced below.
    if (m_placeholder != Placeholder::None) {
        showPlaceholder(Placeholder::None);
    }
    const DdDeviceRecord *r = record.get();
    // Binary search relies on m_rows being sorted already. With addresses ending in .21 and .25 in
    // rising order, .22 goes to row 1; a record equal to a listed one goes after it.
    auto at =
        std::upper_bound(m_rows.begin(), m_rows.end(), r,
                         [this](const DdDeviceRecord *a, const std::unique_ptr<DdDeviceRecord> &b) {
                             return less(a, b.get());
                         });
    const int row = static_cast<int>(at - m_rows.begin());
    beginInsertRows(QModelIndex(), row, row);
    m_macs.insert(macKey(r->macAddress));
    m_rows.insert(at, std::move(record));
    endInsertRows();
    return row;
}

// Inserts a record and suggests the row to select. The caller keeps reselected across calls: until
// the device with reselectMac has arrived the first row is suggested, and once it has, later
// arrivals no longer move the selection.
DeviceListModel::Merge DeviceListModel::mergeDevice(std::unique_ptr<DdDeviceRecord> record,
                                                    const Mac &reselectMac, bool &reselected) {
    Merge merge;
    if (!record || isListed(record->macAddress)) {
        return merge;
    }
    // Both values must be taken before the insert, which moves the record away and changes the
    // count.
    const bool isReselect = macOf(*record) == reselectMac;
    const bool hadRows = deviceCount() > 0;
    merge.row = insertDevice(std::move(record));
    if (isReselect) {
        merge.selectRow = merge.row;
        reselected = true;
    }
    if (!reselected) {
        // Row 0 before the re-sort: the first row of the list as it was, or the new one.
        merge.selectRow = hadRows ? (merge.row == 0 ? 1 : 0) : merge.row;
    }
    return merge;
}

// Persistent indexes, which hold the view's selection, refer to row numbers, so each is tied to
// its record before the sort and pointed at that record's new row after it.
void DeviceListModel::sortBy(int column, bool ascending) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    m_sortColumn = column;
    m_sortAscending = ascending;
    // Fetched after the signal above, because views and proxies may create persistent indexes in
    // answer to it.
    const QModelIndexList before = persistentIndexList();
    std::vector<const DdDeviceRecord *> records;
    records.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex &index : before) {
        records.push_back(record(index.row()));
    }
    std::sort(m_rows.begin(), m_rows.end(),
              [this](const std::unique_ptr<DdDeviceRecord> &a,
                     const std::unique_ptr<DdDeviceRecord> &b) { return less(a.get(), b.get()); });
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const DdDeviceRecord *r = records[static_cast<std::size_t>(i)];
        // No record stands behind this index, as with the placeholder row, so it stays where it
        // is.
        if (r == nullptr) {
            after.push_back(before[i]);
            continue;
        }
        // The search uses the order just sorted by. It finds the record itself only if no two
        // listed devices compare as equal; a tie could lead to the neighbour's row.
        auto at = std::lower_bound(m_rows.begin(), m_rows.end(), r,
                                   [this](const std::unique_ptr<DdDeviceRecord> &a,
                                          const DdDeviceRecord *b) { return less(a.get(), b); });
        after.push_back(index(static_cast<int>(at - m_rows.begin()), before[i].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    // The header's arrow depends on the sort column and direction, so the titles need repainting
    // too.
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

int DeviceListModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid()) {
        return 0;
    }
    return m_placeholder != Placeholder::None ? 1 : deviceCount();
}

int DeviceListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : 4;
}

// A placeholder has text and icon in column 0 alone, and the other cells stay empty. Device cells
// offer their text as tooltip too, so a name cut off by a narrow column can still be read.
QVariant DeviceListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    const int column = index.column();
    if (m_placeholder != Placeholder::None) {
        if (column != 0) {
            return {};
        }
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            return placeholderText(m_placeholder);
        }
        if (role == Qt::DecorationRole) {
            const std::size_t icon = m_placeholder == Placeholder::Searching ? 2 : 3;
            return icon < m_icons.size() ? QVariant(m_icons[icon]) : QVariant();
        }
        return {};
    }
    const DdDeviceRecord *r = record(index.row());
    if (r == nullptr) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) {
        switch (column) {
            case 0:
                return dottedAddress(r->ipAddress);
            case 1:
                return macText(r->macAddress);
            case 2:
                return deviceText(r->name);
            default:
                return deviceText(r->modelName);
        }
    }
    if (role == Qt::DecorationRole && column == 0) {
        const std::size_t icon = isConfigured(*r) ? 0 : 1;
        return icon < m_icons.size() ? QVariant(m_icons[icon]) : QVariant();
    }
    // Puts into words for screen readers what sighted users get from the icon.
    if (role == Qt::AccessibleDescriptionRole && column == 0 && !isConfigured(*r)) {
        return QStringLiteral("not properly configured");
    }
    return {};
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= 4) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return section < m_titles.size() ? m_titles[section] : QString();
    }
    // The arrow appears just on the sorted column, and not before setHeaderArrows() has supplied
    // the pictures.
    if (role == Qt::DecorationRole && section == m_sortColumn && !m_arrowUp.isNull()) {
        return m_sortAscending ? m_arrowUp : m_arrowDown;
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    return {};
}

// The placeholder row gets these flags too and can be selected, so code acting on a selection must
// expect null from record().
Qt::ItemFlags DeviceListModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

}  // namespace devscout
