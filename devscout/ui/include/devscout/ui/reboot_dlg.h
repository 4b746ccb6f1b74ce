// "Reboot Device": reboots one device, with the default password first and a typed one once
// after a refusal; rebooted() tells whether it did.
#pragma once

#include <QString>

#include "dd/dd.h"
#include "devscout/ui/task_dialog.h"

namespace devscout {

class CRebootDlg : public TaskDialog {
public:
    explicit CRebootDlg(QWidget *parent);
    ~CRebootDlg() override;
    void setDevice(const DdDeviceRecord *record) { m_device = record; }
    bool rebooted() const { return m_rebooted; }

protected:
    bool onInitDialog() override;
    void onCommand(int id) override;

    const DdDeviceRecord *m_device = nullptr;
    bool m_rebooted = false;

private:
    void reboot();

    QString m_password;
};

}  // namespace devscout
