// Reboots one device: the default password first, a typed one once if the device refuses.
#include <QLabel>
#include <QStyle>

#include "devscout/ui/reboot_dlg.h"

#include "devscout/ui/templates.h"
#include "pui/messagebox.h"

namespace devscout {

CRebootDlg::CRebootDlg(QWidget *parent)
    : TaskDialog(taskTemplate(kIddReboot), parent, &taskModule()) {
    labelValue(*this, kIdcRebootModelName);
    labelValue(*this, kIdcRebootMacAddress);
}

CRebootDlg::~CRebootDlg() {
    wipe(m_password);
}

bool CRebootDlg::onInitDialog() {
    // Each showing starts from the default password again, replacing one typed during an earlier
    // run.
    m_password = QString::fromUtf8(defaultDevicePassword());
    m_rebooted = false;
    if (auto *mac = controlAs<QLabel>(kIdcRebootMacAddress)) {
        mac->setText(m_device != nullptr ? macText(m_device->macAddress) : QString());
    }
    if (auto *model = controlAs<QLabel>(kIdcRebootModelName)) {
        model->setText(m_device != nullptr ? deviceText(m_device->modelName) : QString());
    }
    if (auto *icon = controlAs<QLabel>(kIdcWarningIcon)) {
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
        icon->resize(32, 32);
        icon->setAccessibleName(taskString(kIdsWarningIcon));
    }
    return true;
}

void CRebootDlg::onCommand(int id) {
    // Input is still delivered while a command runs, so this check comes first; without it a
    // second click could start another reboot inside the first.
    if (commandWhileBusy(id)) {
        return;
    }
    if (id == kIdcReboot && commandCode() == pui::kBnClicked) {
        reboot();
    } else {
        TaskDialog::onCommand(id);
    }
}

// Ends the dialog with kIdOk on every path, even without a device or after a failure, so callers
// must read rebooted() for the outcome.
void CRebootDlg::reboot() {
    if (m_device == nullptr) {
        endDialog(pui::kIdOk);
        return;
    }
    DeviceSession session(macOf(*m_device));
    // Both attempts share this session, and m_password is passed by reference so that a typed
    // password replaces the default. If the default is refused and the typed one accepted, result
    // is done and m_rebooted becomes true; if both are refused, the second refusal is reported.
    const PasswordRetry sent = runWithPasswordRetry(
        session, m_password,
        [&session](const QString &password) { return session.reboot(password); });
    if (sent.result.done()) {
        m_rebooted = true;
    } else if (!sent.promptCancelled && sent.result.kind != CommandResult::Kind::Cancelled) {
        // A declined prompt ends silently; so does a Cancel during the command.
        reportCommandError(this, CommandAction::Reboot, sent.result, pui::kMbIconStop);
    }
    endDialog(pui::kIdOk);
}

}  // namespace devscout
