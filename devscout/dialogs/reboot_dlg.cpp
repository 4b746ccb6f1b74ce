// Reboots one device: the default password first, a typed one once if the device refuses.
#include <QLabel>
#include <QStyle>

#include "device_command.h"
#include "password_dlg.h"
#include "pui/messagebox.h"
#include "resources.h"
#include "tasks.h"

using namespace devscout;

CRebootDlg::CRebootDlg(QWidget *parent)
    : pui::Dialog(taskTemplate(kIddReboot), parent, &taskModule()) {}

// Overwrites whichever password was used last, the default or the typed one.
CRebootDlg::~CRebootDlg() {
    wipe(m_password);
}

bool CRebootDlg::onInitDialog() {
    m_password = QString::fromUtf8(defaultDevicePassword());
    // Reset at each start, so an earlier success can't be taken for this run's result.
    m_rebooted = false;
    if (auto *mac = controlAs<QLabel>(kIdcRebootMacAddress)) {
        mac->setText(m_device != nullptr ? macText(m_device->macAddress) : QString());
    }
    if (auto *model = controlAs<QLabel>(kIdcRebootModelName)) {
        model->setText(m_device != nullptr
                           ? deviceText(m_device->modelName, sizeof m_device->modelName)
                           : QString());
    }
    if (auto *icon = controlAs<QLabel>(kIdcWarningIcon)) {
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
        icon->resize(32, 32);
        icon->setAccessibleName(QStringLiteral("Warning"));
    }
    return true;
}

void CRebootDlg::onCommand(int id) {
    if (id == kIdcReboot && commandCode() == pui::kBnClicked) {
        reboot();
    } else {
        pui::Dialog::onCommand(id);
    }
}

// Closes with kIdOk on each path, so only m_rebooted tells whether the device accepted the
// command. It stays false with no device, after a cancelled prompt and after a second failure.
void CRebootDlg::reboot() {
    if (m_device == nullptr) {
        endDialog(pui::kIdOk);
        return;
    }
    DeviceClient client;
    int result = 0;
    {
        // The inner block ends before the prompt opens, which restores the normal cursor and wipes
        // the password bytes while the user types.
        BusyCursor busy;
        PasswordBytes password(m_password);
        result = ddRebootDevice(client.get(), m_device->macAddress, password.c_str());
    }
    if (result == 0) {
        m_rebooted = true;
    } else {
        // Any failure of the first attempt brings up the prompt. Cancelling it closes the dialog
        // without an error message.
        CPasswordDlg prompt(this);
        if (prompt.doModal() == pui::kIdOk) {
            wipe(m_password);
            m_password = prompt.takePassword();
            {
                BusyCursor busy;
                PasswordBytes password(m_password);
                result = ddRebootDevice(client.get(), m_device->macAddress, password.c_str());
            }
            if (result == 0) {
                m_rebooted = true;
            } else {
                // Reports the second attempt; the client is still open, so its last error can be
                // read.
                reportCommandError(this, client.get(), pui::kMbIconStop);
            }
        }
    }
    endDialog(pui::kIdOk);
}
