// The network-interface page: one item per local IPv4 address.
#include <QHeaderView>
#include <QTreeWidget>

#include "netprep/wizard/host_address.h"
#include "netprep/wizard/pages.h"
#include "netprep/wizard/resources.h"
#include "netprep/wizard/wizard.h"
#include "pui/messagebox.h"

namespace netprep {

CSelectNIC::CSelectNIC(CNetprepWizard &sheet) : NetprepPage(sheet, IDD_SELECT_NIC) {
    list()->setAccessibleName(QStringLiteral("Network interfaces"));
}

QTreeWidget *CSelectNIC::list() const {
    return controlAs<QTreeWidget>(IDC_NIC_LIST);
}

// Runs once, on the page's first activation, so the addresses listed are those found at that
// moment; coming back to the page does not read them again.
void CSelectNIC::onInitDialog() {
    QTreeWidget *view = list();
    const QImage strip = module().bitmap(IDB_INTERFACE);
    // The icon is the leftmost 16 pixels of the strip. Without a bitmap the icon is empty and the
    // icon size falls back to 16 by 16.
    const QIcon image(QPixmap::fromImage(strip.copy(0, 0, 16, strip.height())));
    view->setIconSize(QSize(16, strip.isNull() ? 16 : strip.height()));
    view->clear();
    view->setColumnCount(1);
    view->setHeaderLabels({loadString(IDS_NIC_COLUMN)});
    view->headerItem()->setTextAlignment(0, Qt::AlignLeft);
    view->setColumnWidth(0, 300);
    const QByteArray format = loadString(IDS_NIC_ITEM).toUtf8();
    // The addresses have no known count; the first 0 ends the list.
    for (int index = 0;; ++index) {
        const std::uint32_t address = GetHostAddress(index);
        if (address == 0) {
            break;
        }
        auto *item = new QTreeWidgetItem(view);
        item->setText(0, QString::asprintf(format.constData(), index + 1,
                                           static_cast<int>((address >> 24) & 0xFF),
                                           static_cast<int>((address >> 16) & 0xFF),
                                           static_cast<int>((address >> 8) & 0xFF),
                                           static_cast<int>(address & 0xFF)));
        item->setIcon(0, image);
        // The number itself is kept with the item, so onWizardNext() does not have to parse the
        // text.
        item->setData(0, Qt::UserRole, QVariant::fromValue<quint32>(address));
    }
}

// Each time the page is shown the first address is selected again, replacing an earlier choice.
void CSelectNIC::onSetActive() {
    if (QTreeWidgetItem *first = list()->topLevelItem(0)) {
        list()->setCurrentItem(first);
        first->setSelected(true);
    }
}

bool CSelectNIC::onWizardNext() {
    const QList<QTreeWidgetItem *> selected = list()->selectedItems();
    if (selected.isEmpty()) {
        errorBox(loadString(IDS_SELECT_NIC), pui::kMbIconStop, list());
        return false;
    }
    // Replaces the first host address, which the wizard's constructor had set as the default.
    sheet().m_hostAddress = selected.front()->data(0, Qt::UserRole).value<quint32>();
    return true;
}

}  // namespace netprep
