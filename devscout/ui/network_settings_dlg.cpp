// Network settings of one device: DHCP or a checked static configuration, sent with the
// default password first and a typed one once, then an offer to reboot.
#include <QLabel>
#include <QRadioButton>

#include "devscout/ui/network_settings_dlg.h"

#include "devscout/core/address_messages.h"
#include "devscout/ui/reboot_prompt_dlg.h"
#include "devscout/ui/templates.h"
#include "pui/ipaddress.h"
#include "pui/messagebox.h"

namespace devscout {

CNetworkSettingsDlg::CNetworkSettingsDlg(QWidget *parent)
    : TaskDialog(taskTemplate(kIddNetworkSettings), parent, &taskModule()) {
    // Screen readers name each address field after its label.
    const std::pair<int, const char *> names[] = {{kIdcIpAddress, "IP Address"},
                                                  {kIdcSubnetMask, "Subnet Mask"},
                                                  {kIdcGateway, "Default Gateway"}};
    for (const auto &[id, name] : names) {
        if (QWidget *w = control(id)) {
            w->setAccessibleName(QString::fromLatin1(name));
        }
    }
    for (int id : {kIdcModelName, kIdcMacAddress, kIdcIpAddress, kIdcSubnetMask, kIdcGateway}) {
        labelValue(*this, id);
    }
    // A value typed out of range is answered by the field's own message, under the program's
    // title like every message box of this dialog.
    for (int id : {kIdcIpAddress, kIdcSubnetMask, kIdcGateway}) {
        if (pui::IpAddressEdit *field = addressField(id)) {
            field->setMessageCaption(taskString(kIdsAppTitle));
        }
    }
}

CNetworkSettingsDlg::~CNetworkSettingsDlg() {
    wipe(m_password);
}

pui::IpAddressEdit *CNetworkSettingsDlg::addressField(int id) const {
    return controlAs<pui::IpAddressEdit>(id);
}

bool CNetworkSettingsDlg::onInitDialog() {
    m_password = QString::fromUtf8(defaultDevicePassword());
    selectMode(m_device != nullptr && m_device->dhcpEnabled == 1 ? 0 : 1);
    // The keyboard starts on the chosen mode's button, as in a radio group.
    if (QWidget *radio = control(m_mode == 0 ? kIdcDhcp : kIdcManual)) {
        radio->setFocus(Qt::TabFocusReason);
        return false;
    }
    return true;
}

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
            field->setAddress(hostOrder(value));
        }
    }
    if (auto *mac = controlAs<QLabel>(kIdcMacAddress)) {
        mac->setText(m_device != nullptr ? macText(m_device->macAddress) : QString());
    }
    if (auto *model = controlAs<QLabel>(kIdcModelName)) {
        model->setText(m_device != nullptr ? deviceText(m_device->modelName) : QString());
    }
    if (auto *dhcp = controlAs<QRadioButton>(kIdcDhcp)) {
        dhcp->setChecked(!manual);
    }
    if (auto *manualButton = controlAs<QRadioButton>(kIdcManual)) {
        manualButton->setChecked(manual);
    }
}

void CNetworkSettingsDlg::onCommand(int id) {
    if (commandWhileBusy(id)) {
        return;
    }
    // Each radio button selects its mode (and reloads the address fields) when clicked; the
    // address fields' change and focus notices need nothing here.
    if (commandCode() != pui::kBnClicked) {
        TaskDialog::onCommand(id);
    } else if (id == kIdcDhcp) {
        selectMode(0);
    } else if (id == kIdcManual) {
        selectMode(1);
    } else {
        TaskDialog::onCommand(id);
    }
}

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
        const corvane::AddressVerdict verdict = corvane::checkStaticAddress(ip, mask, gateway);
        if (!verdict.ok()) {
            pui::messageBox(this, taskString(addressMessageId(verdict.problem)),
                            taskString(kIdsAppTitle), pui::kMbOk | pui::kMbIconExclamation);
            using corvane::AddressField;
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
    if (command == Command::None) {
        endDialog(pui::kIdCancel);
        return;
    }

    // One client for the whole sequence: the command, a retry, the reboot.
    DeviceSession session(macOf(*m_device));
    const PasswordRetry sent =
        runWithPasswordRetry(session, m_password, [&](const QString &password) {
            return command == Command::Dhcp ? session.setDhcp(password)
                                            : session.setStaticAddress(ip, mask, gateway, password);
        });
    if (!sent.result.done()) {
        // A declined prompt reports the first attempt's refusal; Cancel during a command
        // reports nothing (the user ended it).
        const CommandResult &failure = sent.promptCancelled ? sent.first : sent.result;
        if (failure.kind != CommandResult::Kind::Cancelled) {
            reportCommandError(this, CommandAction::Settings, failure, pui::kMbIconExclamation);
        }
        endDialog(pui::kIdCancel);
        return;
    }

    CRebootPromptDlg rebootPrompt(this);
    if (rebootPrompt.doModal() != pui::kIdOk) {
        endDialog(pui::kIdCancel);
        return;
    }
    const CommandResult rebooted =
        runCommand(session, [this, &session] { return session.reboot(m_password); });
    if (!rebooted.done()) {
        if (rebooted.kind != CommandResult::Kind::Cancelled) {
            reportCommandError(this, CommandAction::Reboot, rebooted, pui::kMbIconExclamation);
        }
        endDialog(pui::kIdCancel);
        return;
    }
    endDialog(pui::kIdOk);
}

}  // namespace devscout
