// The task dialogs of devscout as the main window uses them: what passes in and out is fixed
// here; each dialog's own behaviour lives in its class.
#pragma once

#include <QString>

#include "dd/dd.h"
#include "pui/dialog.h"

namespace pui {
class Module;
}

namespace devscout {

// Adds the task dialogs' templates and strings to the program's module (called once at
// start-up, before any of the dialogs is made).
void registerTaskDialogResources(pui::Module &module);

}  // namespace devscout

// Network settings (DHCP or a static address) of one device. kIdOk from doModal() means the new
// settings were applied and the device accepted the reboot that followed.
class CNetworkSettingsDlg : public pui::Dialog {
public:
    explicit CNetworkSettingsDlg(QWidget *parent);
    // Borrowed: the record must stay valid until doModal() returns.
    void setDevice(const DdDeviceRecord *record) { m_device = record; }

protected:
    const DdDeviceRecord *m_device = nullptr;
};

// Asks whether to reboot one device and reboots it; rebooted() tells whether it did.
class CRebootDlg : public pui::Dialog {
public:
    explicit CRebootDlg(QWidget *parent);
    void setDevice(const DdDeviceRecord *record) { m_device = record; }
    bool rebooted() const { return m_rebooted; }

protected:
    const DdDeviceRecord *m_device = nullptr;
    bool m_rebooted = false;
};

// Waits until one device answers again (or gives up); the result of doModal() is not examined.
class CProgressDlg : public pui::Dialog {
public:
    explicit CProgressDlg(QWidget *parent);
    void setDevice(const DdDeviceRecord *record) { m_device = record; }
    // The line shown in the window ("Status: Updating Settings").
    void setStatusText(const QString &text) { m_statusText = text; }

protected:
    const DdDeviceRecord *m_device = nullptr;
    QString m_statusText;
};

// The About box of the system menu.
class CAboutDlg : public pui::Dialog {
public:
    explicit CAboutDlg(QWidget *parent);
};
