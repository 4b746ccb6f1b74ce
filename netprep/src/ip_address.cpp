// The IP page: the unit's address, mask and gateway, shaped by the operation.
#include <arpa/inet.h>

#include <QCheckBox>
#include <QLabel>

#include "corvane/common/unit_rules.h"
#include "netprep/wizard/pages.h"
#include "netprep/wizard/resources.h"
#include "netprep/wizard/wizard.h"
#include "pui/ipaddress.h"
#include "pui/messagebox.h"

namespace netprep {
namespace {

constexpr int kFirstOctetLow = corvane::kUnitFirstOctetLow;
constexpr int kFirstOctetHigh = corvane::kUnitFirstOctetHigh;

struct Shape {
    int title;
    int instruction;
    bool unknownShown;
    bool maskShown;
};

Shape shapeFor(int operation) {
    switch (operation) {
        case OP_ERASE:
            return {IDS_TITLE_ERASE, IDS_TEXT_ERASE, true, false};
        case OP_CHANGE:
            return {IDS_TITLE_CHANGE, IDS_TEXT_CHANGE, false, true};
        case OP_FIRMWARE:
            return {IDS_TITLE_ADDRESS, IDS_TEXT_ADDRESS, false, true};
        case OP_REBOOT:
            return {IDS_TITLE_ADDRESS, IDS_TEXT_ADDRESS, false, false};
        case OP_STORE:
        default:
            return {IDS_TITLE_STORE, IDS_TEXT_STORE, false, true};
    }
}

// An address control's value in network order: 0 when blank.
std::uint32_t networkOrder(const pui::IpAddressEdit *edit) {
    return edit->isBlank() ? 0u : htonl(edit->address());
}

}  // namespace

CIpAddress::CIpAddress(CNetprepWizard &sheet) : NetprepPage(sheet, IDD_IP_ADDRESS) {
    unitAddress()->setAccessibleName(QStringLiteral("IP address"));
    subnetMask()->setAccessibleName(QStringLiteral("Subnet mask"));
    gateway()->setAccessibleName(QStringLiteral("Default gateway"));
    // The labels' mnemonics (Alt+I, Alt+U, Alt+D) lead to their controls.
    for (QLabel *label : form()->findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("&IP address:")) {
            label->setBuddy(unitAddress());
        }
    }
    if (auto *label = controlAs<QLabel>(IDC_MASK_LABEL)) {
        label->setBuddy(subnetMask());
    }
    if (auto *label = controlAs<QLabel>(IDC_GATEWAY_LABEL)) {
        label->setBuddy(gateway());
    }
    connect(unknown(), &QCheckBox::clicked, this, [this] { unknownClicked(); });
    // The first octet of the unit's address and of the gateway is 1-223; the control corrects
    // a value typed outside a field's range (when the field is complete, left, or read by Next)
    // and shows this page's message for it.
    unitAddress()->setFieldRange(0, kFirstOctetLow, kFirstOctetHigh);
    gateway()->setFieldRange(0, kFirstOctetLow, kFirstOctetHigh);
    for (pui::IpAddressEdit *edit : {unitAddress(), subnetMask(), gateway()}) {
        edit->setRangeMessageHandler([this](int, int value, int low, int high) {
            errorBox(QString::asprintf(loadString(IDS_OCTET_RANGE).toUtf8().constData(), value, low,
                                       high),
                     pui::kMbIconExclamation, nullptr);
        });
    }
}

pui::IpAddressEdit *CIpAddress::unitAddress() const {
    return controlAs<pui::IpAddressEdit>(IDC_UNIT_ADDRESS);
}
pui::IpAddressEdit *CIpAddress::subnetMask() const {
    return controlAs<pui::IpAddressEdit>(IDC_SUBNET_MASK);
}
pui::IpAddressEdit *CIpAddress::gateway() const {
    return controlAs<pui::IpAddressEdit>(IDC_GATEWAY);
}
QCheckBox *CIpAddress::unknown() const {
    return controlAs<QCheckBox>(IDC_IP_UNKNOWN);
}
QString CIpAddress::instruction() const {
    return pui::controlText(control(IDC_IP_INSTRUCTION));
}

void CIpAddress::onInitDialog() {
    unitAddress()->clearAddress();
    subnetMask()->setAddress(255, 255, 0, 0);
    gateway()->setAddress(0, 0, 0, 0);
}

void CIpAddress::setMaskAndGatewayVisible(bool visible) {
    for (int id : {IDC_MASK_LABEL, IDC_SUBNET_MASK, IDC_GATEWAY_LABEL, IDC_GATEWAY}) {
        control(id)->setVisible(visible);
    }
}

void CIpAddress::onSetActive() {
    const int operation = sheet().m_nOperation;
    const Shape shape = shapeFor(operation);
    const QString title = loadString(shape.title);
    sheet().setWindowTitle(title);
    setAccessibleName(title);
    pui::setControlText(control(IDC_IP_INSTRUCTION), loadString(shape.instruction));

    if (shape.unknownShown) {
        unknown()->setVisible(true);
        unitAddress()->setEnabled(!unknown()->isChecked());
    } else {
        unknown()->setChecked(false);
        unknown()->setVisible(false);
        unitAddress()->setEnabled(true);
    }
    setMaskAndGatewayVisible(shape.maskShown);
    if (!shape.maskShown) {
        // Hidden, they hold values that pass the checks of Next: a value typed for another
        // operation could otherwise be refused with the focus on a control nobody can see.
        subnetMask()->setAddress(255, 255, 0, 0);
        gateway()->setAddress(0, 0, 0, 0);
    }
}

void CIpAddress::unknownClicked() {
    unitAddress()->setEnabled(!unknown()->isChecked());
}

bool CIpAddress::onWizardNext() {
    // A value still being typed is checked first; when that corrected one, the page stays so
    // that the user sees the corrected value before it is used.
    bool corrected = false;
    for (pui::IpAddressEdit *edit : {unitAddress(), subnetMask(), gateway()}) {
        corrected = edit->applyPendingInput() || corrected;
    }
    if (corrected) {
        return false;
    }
    std::uint32_t address = 0;
    if (!unknown()->isChecked()) {
        if (unitAddress()->fieldCount() != 4) {
            errorBox(loadString(IDS_INVALID_IP), pui::kMbIconStop, unitAddress());
            return false;
        }
        address = networkOrder(unitAddress());
    }
    const int maskFields = subnetMask()->fieldCount();
    if (maskFields != 0 && maskFields != 4) {
        errorBox(loadString(IDS_INVALID_MASK), pui::kMbIconStop, subnetMask());
        return false;
    }
    const int gatewayFields = gateway()->fieldCount();
    if (gatewayFields != 0 && gatewayFields != 4) {
        errorBox(loadString(IDS_INVALID_GATEWAY), pui::kMbIconStop, gateway());
        return false;
    }
    sheet().m_unitAddress = address;
    sheet().m_subnetMask = networkOrder(subnetMask());
    sheet().m_gateway = networkOrder(gateway());
    return true;
}

}  // namespace netprep
