// Network settings of one device: DHCP or a checked static configuration, sent with the
// default password first and a typed one once, then an offer to reboot.
#include <QLabel>
#include <QRadioButton>

#include "address_rules.h"
#include "device_command.h"
#include "password_dlg.h"
#include "pui/ipaddress.h"
#include "pui/messagebox.h"
#include "reboot_prompt_dlg.h"
#include "resources.h"
#include "tasks.h"

using namespace devscout;

// The base constructor creates the controls from the registered template, so they can be looked up
// by id here; one that is absent is skipped.
CNetworkSettingsDlg::CNetworkSettingsDlg(QWidget *parent)
    : pui::Dialog(taskTemplate(kIddNetworkSettings), parent, &taskModule()) {
    // Screen readers name each address field after its label.
    const std::pair<int, const char *> names[] = {{kIdcIpAddress, "IP Address"},
                                                  {kIdcSubnetMask, "Subnet Mask"},
                                                  {kIdcGateway, "Default Gateway"},
                                                  {kIdcModelName, "Device"},
                                                  {kIdcMacAddress, "MAC Address"}};
    for (const auto &[id, name] : names) {
        if (QWidget *w = control(id)) {
            w->setAccessibleName(QString::fromLatin1(name));
        }
    }
    // A value typed out of range is answered by the field's own message, under the program's
    // title like every message box of this dialog.
    for (int id : {kIdcIpAddress, kIdcSubnetMask, kIdcGateway}) {
        if (pui::IpAddressEdit *field = addressField(id)) {
            field->setMessageCaption(taskString(kIdsAppTitle));
        }
    }
}

// Covers each way the dialog can end, so the member's password text is overwritten whether it is
// the default or a typed one.
CNetworkSettingsDlg::~CNetworkSettingsDlg() {
    wipe(m_password);
}

pui::IpAddressEdit *CNetworkSettingsDlg::addressField(int id) const {
    return controlAs<pui::IpAddressEdit>(id);
}

bool CNetworkSettingsDlg::onInitDialog() {
    m_password = QString::fromUtf8(defaultDevicePassword());
    // Only a record with dhcpEnabled exactly 1 opens in DHCP mode; a missing device or another
    // value opens in manual mode.
    selectMode(m_device != nullptr && m_device->dhcpEnabled == 1 ? 0 : 1);
    // The keyboard starts on the chosen mode's button, as in a radio group.
    if (QWidget *radio = control(m_mode == 0 ? kIdcDhcp : kIdcManual)) {
        radio->setFocus(Qt::TabFocusReason);
        return false;
    }
    return true;
}

// Mode 0 is DHCP and mode 1 is manual. Each call reloads the addresses from the device record, so
// values typed before a click on either mode button are lost. Without a device the addresses
// become 0 and the labels empty.
void CNetworkSettingsDlg::selectMode(int mode) {
    m_mode = mode;
    const bool manual = mode == 1;
    const std::pair<int, std::uint32_t> fields[] = {
        {kIdcIpAddress, m_device != nullptr ? m_device->ipAddress : 0u},
        {kIdcSubnetMask, m_device != nullptr ? m_device->subnetMask : 0u},
        {kIdcGateway, m_device != nullptr ? m_device->gateway : 0u},
    };
    for (const auto &[id, value] : fields) {
        if (pui::IpAddressEdit *field = addressField(id)) {
            field->setEnabled(manual);
            // The record holds network order, while the field works in host order, the form onOK
            // later reads back.
            field->setAddress(hostOrder(value));
        }
    }
    if (auto *mac = controlAs<QLabel>(kIdcMacAddress)) {
        mac->setText(m_device != nullptr ? macText(m_device->macAddress) : QString());
    }
    if (auto *model = controlAs<QLabel>(kIdcModelName)) {
        model->setText(m_device != nullptr
                           ? deviceText(m_device->modelName, sizeof m_device->modelName)
                           : QString());
    }
    if (auto *dhcp = controlAs<QRadioButton>(kIdcDhcp)) {
        dhcp->setChecked(!manual);
    }
    if (auto *manualButton = controlAs<QRadioButton>(kIdcManual)) {
        manualButton->setChecked(manual);
    }
}

void CNetworkSettingsDlg::onCommand(int id) {
    // Each radio button selects its mode (and reloads the address fields) when clicked; the
    // address fields' change and focus notices need nothing here.
    if (commandCode() != pui::kBnClicked) {
        pui::Dialog::onCommand(id);
    } else if (id == kIdcDhcp) {
        selectMode(0);
    } else if (id == kIdcManual) {
        selectMode(1);
    } else {
        pui::Dialog::onCommand(id);
    }
}

// Needs a non-null m_device, which onOK checks first. Anything but Command::Dhcp is sent as a
// static configuration, so Command::None must not get here. The addresses arrive in host order and
// are ignored for DHCP. The password bytes are rebuilt from m_password on each call, which is how
// a retry picks up the typed password. Returns the library's result, 0 for success.
int CNetworkSettingsDlg::send(DdClient *client, Command command, std::uint32_t ip,
                              std::uint32_t mask, std::uint32_t gateway) {
    PasswordBytes password(m_password);
    if (command == Command::Dhcp) {
        BusyCursor busy;
        return ddSetDhcp(client, m_device->macAddress, 1, password.c_str());
    }
    return ddSetStaticAddress(client, m_device->macAddress, networkOrder(ip), networkOrder(mask),
                              networkOrder(gateway), password.c_str());
}

// Ends with kIdOk only when the reboot command succeeded. The other exits give kIdCancel, even
// after the device has accepted new settings, so a caller can't read kIdCancel as "nothing was
// sent".
void CNetworkSettingsDlg::onOK() {
    if (auto *manual = controlAs<QRadioButton>(kIdcManual)) {
        m_mode = manual->isChecked() ? 1 : 0;
    }
    std::uint32_t ip = 0;
    std::uint32_t mask = 0;
    std::uint32_t gateway = 0;
    if (pui::IpAddressEdit *f = addressField(kIdcIpAddress)) {
        ip = f->address();
    }
    if (pui::IpAddressEdit *f = addressField(kIdcSubnetMask)) {
        mask = f->address();
    }
    if (pui::IpAddressEdit *f = addressField(kIdcGateway)) {
        gateway = f->address();
    }
    if (m_device == nullptr) {
        endDialog(pui::kIdCancel);
        return;
    }

    if (m_mode == 1) {
        const AddressVerdict verdict = checkStaticAddress(ip, mask, gateway);
        if (!verdict.ok()) {
            pui::messageBox(this, taskString(verdict.stringId), taskString(kIdsAppTitle),
                            pui::kMbOk | pui::kMbIconExclamation);
            // The verdict names the field to correct, with the IP address field as the fallback.
            // Returning without endDialog keeps the dialog open and the typed values in place.
            const int fieldId = verdict.focus == AddressField::Gateway      ? kIdcGateway
                                : verdict.focus == AddressField::SubnetMask ? kIdcSubnetMask
                                                                            : kIdcIpAddress;
            if (pui::IpAddressEdit *field = addressField(fieldId)) {
                field->setFieldFocus(0);
            }
            return;
        }
    }

    Command command = Command::None;
    if (m_device->dhcpEnabled == 1) {
        command = m_mode == 1 ? Command::Static : Command::None;
    } else if (m_device->dhcpEnabled == 0) {
        if (m_mode == 0) {
            command = Command::Dhcp;
        } else if (ip != hostOrder(m_device->ipAddress) ||
                   mask != hostOrder(m_device->subnetMask) ||
                   gateway != hostOrder(m_device->gateway)) {
            command = Command::Static;
        }
    }
    // Nothing to change: the dialog closes before a client is opened.
    if (command == Command::None) {
        endDialog(pui::kIdCancel);
        return;
    }

    // One client serves both attempts and the reboot, so an error report reads the last error from
    // the client that ran the failed command.
    DeviceClient client;
    // Any nonzero result leads to the password prompt, whatever the cause of the failure.
    if (send(client.get(), command, ip, mask, gateway) != 0) {
        CPasswordDlg prompt(this);
        if (prompt.doModal() != pui::kIdOk) {
            // No second command was sent, so this still reports the first attempt's error.
            reportCommandError(this, client.get(), pui::kMbIconExclamation);
            endDialog(pui::kIdCancel);
            return;
        }
        wipe(m_password);
        m_password = prompt.takePassword();
        if (send(client.get(), command, ip, mask, gateway) != 0) {
            reportCommandError(this, client.get(), pui::kMbIconExclamation);
            endDialog(pui::kIdCancel);
            return;
        }
    }

    CRebootPromptDlg rebootPrompt(this);
    // The settings are already with the device at this point; declining only skips the reboot.
    if (rebootPrompt.doModal() != pui::kIdOk) {
        endDialog(pui::kIdCancel);
        return;
    }
    // m_password is now the one the settings command succeeded with, so a failed reboot is
    // reported without another prompt.
    PasswordBytes password(m_password);
    if (ddRebootDevice(client.get(), m_device->macAddress, password.c_str()) != 0) {
        reportCommandError(this, client.get(), pui::kMbIconExclamation);
        endDialog(pui::kIdCancel);
        return;
    }
    endDialog(pui::kIdOk);
}
