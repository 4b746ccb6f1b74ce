// Shows devscout's task dialogs on a real display for a screen reader to read over AT-SPI
// (atspi_test runs it under Xvfb as an unprivileged user). Sends nothing: the dialogs get a
// made-up record and no command is started. Ends after the given number of milliseconds.
#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <cstring>

#include "devscout/ui/about_dlg.h"
#include "devscout/ui/network_settings_dlg.h"
#include "devscout/ui/password_dlg.h"
#include "devscout/ui/reboot_dlg.h"
#include "devscout/ui/templates.h"
#include "pui/module.h"

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("devscout_atspi_probe"));
    devscout::registerTaskDialogResources(pui::appModule());
    DdDeviceRecord record{};
    record.size = DD_RECORD_SIZE;
    const std::uint8_t mac[6] = {0x00, 0x80, 0xa3, 0x12, 0xab, 0x0c};
    std::memcpy(record.macAddress, mac, 6);
    record.ipAddress = 0x1401a8c0;  // 192.168.1.20
    record.subnetMask = 0x00ffffff;
    std::strcpy(record.modelName, "Hublink QX 8");
    devscout::CNetworkSettingsDlg settings(nullptr);
    settings.setDevice(&record);
    settings.create();
    settings.show();
    devscout::CRebootDlg reboot(nullptr);
    reboot.setDevice(&record);
    reboot.create();
    reboot.show();
    devscout::CPasswordDlg password(nullptr);
    password.create();
    password.show();
    devscout::CAboutDlg about(nullptr);
    about.create();
    about.show();
    QTimer::singleShot(argc > 1 ? std::atoi(argv[1]) : 8000, &app, &QApplication::quit);
    return app.exec();
}
