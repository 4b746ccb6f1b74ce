// Network settings (DHCP or a checked static address) of one device, sent with the default
// password first and a typed one once after a refusal, then an offer to reboot.
#pragma once

#include <QString>
#include <cstdint>

#include "dd/dd.h"
#include "devscout/ui/task_dialog.h"

namespace pui {
class IpAddressEdit;
}

namespace devscout {

// kIdOk from doModal() means the new settings were applied and the device accepted the reboot
// that followed.
class CNetworkSettingsDlg : public TaskDialog {
public:
    explicit CNetworkSettingsDlg(QWidget *parent);
    ~CNetworkSettingsDlg() override;
    // Borrowed: the record must stay valid until doModal() returns.
    void setDevice(const DdDeviceRecord *record) { m_device = record; }

    // 0 = DHCP, 1 = manual, -1 before the dialog is initialised.
    int mode() const { return m_mode; }

protected:
    bool onInitDialog() override;
    void onCommand(int id) override;
    void onOK() override;

    const DdDeviceRecord *m_device = nullptr;

private:
    enum class Command { None, Dhcp, Static };
    pui::IpAddressEdit *addressField(int id) const;
    void selectMode(int mode);

    int m_mode = -1;
    QString m_password;
};

}  // namespace devscout
