// The task dialogs of devscout as the main window uses them: what passes in and out is fixed
// here; each dialog's own behaviour lives in its class.
#pragma once

#include <QString>
#include <chrono>
#include <memory>

#include "dd/dd.h"
#include "pui/dialog.h"

namespace pui {
class Module;
class IpAddressEdit;
}  // namespace pui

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
    void selectMode(int mode);
    int send(DdClient *client, Command command, std::uint32_t ip, std::uint32_t mask,
             std::uint32_t gateway);
    pui::IpAddressEdit *addressField(int id) const;

    int m_mode = -1;
    QString m_password;
};

// Asks whether to reboot one device and reboots it; rebooted() tells whether it did.
class CRebootDlg : public pui::Dialog {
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

// Waits until one device answers again (or gives up); the result of doModal() is not examined.
class CProgressDlg : public pui::Dialog {
public:
    explicit CProgressDlg(QWidget *parent);
    ~CProgressDlg() override;
    void setDevice(const DdDeviceRecord *record) { m_device = record; }
    // The line shown in the window ("Status: Updating Settings").
    void setStatusText(const QString &text) { m_statusText = text; }

    // How long the wait lasts before the failure message, and how often a new query starts
    // while earlier ones still wait for their reply. Defaults: 60 s and 250 ms. Tests shorten
    // them; zero restores the default.
    static void setTimingForTesting(std::chrono::milliseconds waitLimit,
                                    std::chrono::milliseconds queryInterval);
    // Waits until the queries that outlived their progress windows have ended (each ends
    // after at most the library's reply wait). Called at program end and by tests.
    static void waitForBackgroundQueries();

    struct Worker;

protected:
    bool onInitDialog() override;
    void onCancel() override;
    void onDestroy() override;
    pui::LResult windowProc(std::uint32_t message, pui::WParam wParam, pui::LParam lParam) override;

    const DdDeviceRecord *m_device = nullptr;
    QString m_statusText;

private:
    void stopWorker();

    std::shared_ptr<Worker> m_worker;
    pui::WParam m_timerId = 0;
    bool m_closing = false;
};

// The About box of the system menu.
class CAboutDlg : public pui::Dialog {
public:
    explicit CAboutDlg(QWidget *parent);

protected:
    bool onInitDialog() override;
    pui::LResult windowProc(std::uint32_t message, pui::WParam wParam, pui::LParam lParam) override;
};
